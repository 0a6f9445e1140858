// The download card's middle part, one section per download state.
import type { DownloadViewState } from "../../state/modelDownload";
import type { HandPlacement } from "../../state/useModelDownload";
import { AlertCircleIcon } from "../icons";
import { formatByteProgress, formatSpeed } from "./byteFormat";

type Section = Exclude<DownloadViewState, { type: "complete" }>;

export function Spinner({ size = "h-4 w-4", colour = "border-[var(--p-navy)]" }: { size?: string; colour?: string }) {
  return <span aria-hidden="true" className={`inline-block ${size} shrink-0 animate-spin rounded-full border-2 ${colour} border-t-transparent`} />;
}

function StatusLine({ colour, text }: { colour?: string; text: string }) {
  return (
    <div className="flex items-center gap-2 text-sm text-[var(--p-text)]" role="status">
      <Spinner colour={colour} />
      <span>{text}</span>
    </div>
  );
}

function PulsingBar({ fill }: { fill: string }) {
  return (
    <div className="h-2 w-full overflow-hidden rounded-full bg-[var(--p-warm)]">
      <div className={`h-full w-full animate-pulse rounded-full ${fill}`} />
    </div>
  );
}

const BUTTON_BASE =
  "w-full rounded-lg px-4 py-2.5 font-medium text-sm text-white transition-colors duration-[350ms] focus:outline-none focus:ring-2 focus:ring-offset-2";

export function DownloadSection({
  state,
  onStart,
  onRetry,
  handPlacement,
}: {
  state: Section;
  onStart: () => void;
  onRetry: () => void;
  handPlacement?: HandPlacement;
}) {
  switch (state.type) {
    case "idle":
      return (
        <div className="space-y-4">
          <p className="text-sm text-[var(--p-text)]">
            Quillotrane needs to download speech recognition models (~465 MB) to enable local transcription. This is a
            one-time download that stays on your device forever.
          </p>
          <button type="button" className={`${BUTTON_BASE} bg-[var(--p-navy)] hover:bg-[var(--p-navy-mid)] focus:ring-[var(--p-navy)]`} onClick={onStart}>
            Download Models
          </button>
        </div>
      );
    case "fetching_manifest":
      return <StatusLine text="Checking available models..." />;
    case "checking_local":
      return <StatusLine text="Checking local cache..." />;
    case "downloading": {
      const { progress } = state;
      return (
        <div className="space-y-3">
          <div className="flex items-center justify-between gap-3 text-sm">
            <span id="download-label" className="min-w-0 font-medium text-[var(--p-navy)]">
              {progress.model_name}
            </span>
            <span className="text-[var(--p-text-light)] tabular-nums">{progress.percentage}%</span>
          </div>
          <p className="text-xs text-[var(--p-text-light)]">{progress.file_name}</p>
          <div
            role="progressbar"
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={progress.percentage}
            aria-labelledby="download-label"
            className="h-2 w-full overflow-hidden rounded-full bg-[var(--p-warm)]"
          >
            <div className="h-full rounded-full bg-[var(--p-navy)] transition-[width] duration-300" style={{ width: `${progress.percentage}%` }} />
          </div>
          <div className="flex items-center justify-between text-xs text-[var(--p-text-light)] tabular-nums">
            <span>{formatByteProgress(progress)}</span>
            <span>{formatSpeed(progress.speed_bps)}</span>
          </div>
        </div>
      );
    }
    case "verifying":
      return (
        <div className="space-y-3">
          <StatusLine colour="border-green-600" text={`Verifying ${state.verifyingFile}...`} />
          <PulsingBar fill="bg-green-500" />
        </div>
      );
    case "extracting":
      return (
        <div className="space-y-3">
          <StatusLine colour="border-amber-600" text={`Extracting ${state.extractingFile}...`} />
          <PulsingBar fill="bg-amber-500" />
          <p className="text-xs text-[var(--p-text-light)]">This may take a moment...</p>
        </div>
      );
    case "error":
      return (
        <div className="space-y-4">
          <ErrorBox title="Download failed" error={state.error} />
          <button type="button" className={`${BUTTON_BASE} bg-red-600 hover:bg-red-700 focus:ring-red-500`} onClick={onRetry}>
            Retry Download
          </button>
          {handPlacement ? <HandPlacementSection placement={handPlacement} /> : null}
        </div>
      );
  }
}

const SECONDARY_BUTTON =
  "rounded-lg border border-[var(--p-warm)] px-3 py-2 font-medium text-sm text-[var(--p-text)] transition-colors duration-[350ms] hover:border-[var(--p-gold-light)] hover:text-[var(--p-navy)] focus:outline-none focus:ring-2 focus:ring-[var(--p-warm)] focus:ring-offset-2 disabled:opacity-60";

// Whatever kept the download from working, the files can be fetched elsewhere and put in the
// models folder; "Check Again" finds them there without a restart.
function HandPlacementSection({ placement }: { placement: HandPlacement }) {
  return (
    <div className="space-y-3 border-t border-[var(--p-warm)] pt-4" data-testid="hand-placement">
      <p className="text-sm text-[var(--p-text)]">
        You can also place the model files by hand: put the speech model (its .tar.bz2 archive or its unpacked folder)
        and silero_vad.onnx in the models folder, then check again.
      </p>
      {placement.folder ? (
        <p className="break-all rounded bg-[var(--p-cream)] px-2 py-1 font-mono text-xs text-[var(--p-navy)]" data-testid="models-folder">
          {placement.folder}
        </p>
      ) : null}
      <div className="flex gap-3">
        <button type="button" className={`${SECONDARY_BUTTON} flex-1`} onClick={() => void placement.openFolder()}>
          Open Folder
        </button>
        <button
          type="button"
          className={`${SECONDARY_BUTTON} flex-1`}
          disabled={placement.checking}
          onClick={() => void placement.checkPlaced()}
        >
          {placement.checking ? "Checking..." : "Check Again"}
        </button>
      </div>
      {placement.note ? (
        <p className="text-xs text-[var(--p-text-light)]" role="status">
          {placement.note}
        </p>
      ) : null}
    </div>
  );
}

function ErrorBox({ title, error }: { title: string; error: string }) {
  return (
    <div role="alert" className="flex items-start gap-3 rounded-lg bg-red-50 p-3">
      <AlertCircleIcon className="mt-0.5 h-4 w-4 shrink-0 text-red-500" />
      <div className="min-w-0">
        <p className="font-medium text-sm text-red-800">{title}</p>
        <p className="mt-1 text-xs text-red-700">{error}</p>
      </div>
    </div>
  );
}

// The start-up question failed, so whether the models are present is unknown: ask again, or start
// the download, which fetches only what is missing.
export function ModelCheckFailedSection({
  error,
  onStart,
  onCheckAgain,
}: {
  error: string;
  onStart: () => void;
  onCheckAgain: () => void;
}) {
  return (
    <div className="space-y-4">
      <ErrorBox title="Model check failed" error={error} />
      <div className="flex gap-3">
        <button
          type="button"
          className="w-full rounded-lg border border-[var(--p-warm)] px-4 py-2.5 font-medium text-sm text-[var(--p-text)] transition-colors duration-[350ms] hover:border-[var(--p-gold-light)] hover:text-[var(--p-navy)] focus:outline-none focus:ring-2 focus:ring-[var(--p-warm)] focus:ring-offset-2"
          onClick={onCheckAgain}
        >
          Check Again
        </button>
        <button type="button" className={`${BUTTON_BASE} bg-[var(--p-navy)] hover:bg-[var(--p-navy-mid)] focus:ring-[var(--p-navy)]`} onClick={onStart}>
          Download Models
        </button>
      </div>
    </div>
  );
}
