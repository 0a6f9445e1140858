// The Import audio tab: choose a file, choose whether it is kept in the history, transcribe, cancel.
// Busy or unavailable buttons stay in the tab order (aria-disabled, their clicks ignored); when
// the import ends and Cancel import goes away with the focus on it, the focus moves to Transcribe
// file. While the microphone records, a line says why Browse and Transcribe are unavailable.
import { useLayoutEffect, useRef } from "react";
import { importFileName } from "./consoleLabels";

export const IMPORT_WHILE_RECORDING = "Recording from the microphone. Stop recording to import a file.";

export interface ImportPanelProps {
  importPath: string;
  importPrivateMode: boolean;
  isImporting: boolean;
  isImportCancelling: boolean;
  isRecording?: boolean;
  browseImportDisabled: boolean;
  importButtonDisabled: boolean;
  onBrowseImportAudio: () => Promise<unknown> | void;
  onImportAudio: () => Promise<unknown> | void;
  onCancelImportAudio: () => Promise<unknown> | void;
  onImportPrivateModeChange: (privateMode: boolean) => void;
}

const DISABLED = "disabled:cursor-not-allowed disabled:opacity-50 aria-disabled:cursor-not-allowed aria-disabled:opacity-50";

function run(handler: () => Promise<unknown> | void, unavailable = false) {
  if (!unavailable) void Promise.resolve(handler()).catch(() => {});
}

export function ImportPanel(props: ImportPanelProps) {
  const { importPath, importPrivateMode, isImporting, isImportCancelling, browseImportDisabled, importButtonDisabled } = props;
  const fileName = importFileName(importPath);
  const transcribeButton = useRef<HTMLButtonElement>(null);
  const wasImporting = useRef(isImporting);
  const reasonId = props.isRecording ? "import-unavailable-reason" : undefined;

  useLayoutEffect(() => {
    const focus = document.activeElement;
    if (wasImporting.current && !isImporting && (focus === null || focus === document.body)) transcribeButton.current?.focus();
    wasImporting.current = isImporting;
  }, [isImporting]);

  return (
    <div role="tabpanel" id="primary-panel-import" aria-labelledby="primary-tab-import" className="flex flex-col gap-4">
      <div className="space-y-1">
        <h2 className="text-2xl text-[var(--p-navy)]">Import audio</h2>
        <p className="max-w-2xl text-sm text-[var(--p-text-light)]">Choose a local audio file.</p>
        {reasonId ? (
          <p id={reasonId} role="status" className="max-w-2xl text-sm font-medium text-rose-700">
            {IMPORT_WHILE_RECORDING}
          </p>
        ) : null}
      </div>
      <div className="flex flex-col gap-3 sm:flex-row sm:items-center">
        <button
          type="button"
          className={`shrink-0 rounded-xl border border-[var(--p-warm)] bg-[var(--p-linen)] px-4 py-2 text-sm text-[var(--p-text)] transition-colors duration-[250ms] hover:border-[var(--p-navy)] hover:text-[var(--p-navy)] focus-visible:outline focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-[var(--p-navy)] ${DISABLED}`}
          aria-disabled={browseImportDisabled || undefined}
          aria-describedby={reasonId}
          onClick={() => run(props.onBrowseImportAudio, browseImportDisabled)}
        >
          Browse audio files
        </button>
        <div
          dir="auto"
          className="min-w-0 flex-1 overflow-hidden rounded-xl [overflow-wrap:anywhere] border border-[var(--p-warm)] bg-[var(--p-linen)] px-4 py-2 text-sm text-[var(--p-text)]"
          title={fileName ?? undefined}
          data-testid="import-file-name"
        >
          {fileName ?? "No file selected"}
        </div>
      </div>
      <div className="flex flex-col gap-3 lg:flex-row lg:items-center lg:justify-between">
        <label className="inline-flex items-center gap-2 text-sm text-[var(--p-text)]">
          <input
            type="checkbox"
            className="h-4 w-4 accent-[var(--p-navy)]"
            checked={importPrivateMode}
            disabled={isImporting}
            onChange={(event) => props.onImportPrivateModeChange(event.currentTarget.checked)}
          />
          Private mode
        </label>
        <div className="flex flex-wrap gap-3">
          <button
            type="button"
            ref={transcribeButton}
            className={`min-w-[min(12rem,100%)] max-w-full rounded-full bg-[var(--p-navy)] px-5 py-2.5 font-medium text-sm text-white transition-all duration-[350ms] hover:bg-[var(--p-navy-mid)] focus-visible:outline focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-[var(--p-navy)] ${DISABLED}`}
            aria-disabled={importButtonDisabled || undefined}
            aria-describedby={reasonId}
            onClick={() => run(props.onImportAudio, importButtonDisabled)}
          >
            {isImporting ? "Transcribing…" : "Transcribe file"}
          </button>
          {isImporting ? (
            <button
              type="button"
              className={`min-w-[min(10rem,100%)] max-w-full rounded-full border border-rose-300 bg-rose-50 px-5 py-2.5 font-medium text-sm text-rose-700 transition-colors duration-[250ms] hover:bg-rose-100 focus-visible:outline focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-rose-700 ${DISABLED}`}
              aria-disabled={isImportCancelling || undefined}
              onClick={() => run(props.onCancelImportAudio, isImportCancelling)}
            >
              {isImportCancelling ? "Cancelling…" : "Cancel import"}
            </button>
          ) : null}
        </div>
      </div>
    </div>
  );
}
