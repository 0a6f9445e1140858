// Covers the window until the speech models are confirmed present: a checking card first, then
// the download with its progress, and nothing once the models are there. While it stands it is
// modal: the guide and the main view beneath cannot be reached.
import { useRef } from "react";
import { DownloadIcon } from "../icons";
import { DownloadSection, ModelCheckFailedSection, Spinner } from "./DownloadSections";
import { useModalLayer } from "./modalLayer";
import type { Notify } from "../../state/notifier";
import { useModelDownload } from "../../state/useModelDownload";

const LAYER = "fixed inset-0 z-50 flex items-center justify-center bg-[var(--p-navy)]/60 backdrop-blur-sm";
const CARD = "mx-4 w-full max-w-md rounded-2xl border border-[var(--p-warm)] bg-[var(--p-linen)] p-6 shadow-2xl";

export function ModelDownloadOverlay({ notify, warmupOutcome }: { notify?: Notify; warmupOutcome?: "ready" | "error" | null }) {
  const { needsDownload, downloadState, isDownloading, modelCheckFailed, startDownload, retryDownload, checkModelsAgain, handPlacement } =
    useModelDownload({ notify, warmupOutcome });
  const layer = useRef<HTMLDivElement>(null);
  const card = useRef<HTMLDivElement>(null);
  const shown = needsDownload !== false && downloadState.type !== "complete";
  useModalLayer(layer, card, shown);

  if (!shown) return null;

  if (needsDownload === null)
    return (
      <div ref={layer} className={LAYER} data-testid="model-check-overlay">
        <div ref={card} tabIndex={-1} className={CARD} role="status" aria-live="polite">
          <div className="flex items-center gap-3">
            <Spinner size="h-6 w-6" />
            <span className="text-sm text-[var(--p-text)]">Checking for speech models...</span>
          </div>
        </div>
      </div>
    );

  return (
    <div ref={layer} className={LAYER} data-testid="model-download-overlay">
      <div ref={card} tabIndex={-1} className={CARD} role="dialog" aria-modal="true" aria-labelledby="model-download-title">
        <div className="mb-4 flex items-center gap-3">
          <span className="flex h-10 w-10 shrink-0 items-center justify-center rounded-full bg-[var(--p-cream)]">
            <DownloadIcon className="h-5 w-5 text-[var(--p-navy)]" />
          </span>
          <div>
            <h2 id="model-download-title" className="text-lg text-[var(--p-navy)]">
              Download Speech Models
            </h2>
            <p className="text-sm text-[var(--p-text-light)]">Required for transcription</p>
          </div>
        </div>
        {modelCheckFailed && downloadState.type === "error" ? (
          <ModelCheckFailedSection
            error={downloadState.error}
            onStart={() => void startDownload()}
            onCheckAgain={() => void checkModelsAgain()}
          />
        ) : (
          <DownloadSection
            state={downloadState}
            onStart={() => void startDownload()}
            onRetry={() => void retryDownload()}
            handPlacement={handPlacement}
          />
        )}
        {isDownloading ? (
          <p className="mt-4 text-center text-xs text-[var(--p-text-dim)]">Please keep the app open during download</p>
        ) : null}
      </div>
    </div>
  );
}
