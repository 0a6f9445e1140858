// The Import audio tab: choose a file, choose whether it is kept in the history, transcribe, cancel.
import { importFileName } from "./consoleLabels";

export interface ImportPanelProps {
  importPath: string;
  importPrivateMode: boolean;
  isImporting: boolean;
  isImportCancelling: boolean;
  browseImportDisabled: boolean;
  importButtonDisabled: boolean;
  onBrowseImportAudio: () => Promise<unknown> | void;
  onImportAudio: () => Promise<unknown> | void;
  onCancelImportAudio: () => Promise<unknown> | void;
  onImportPrivateModeChange: (privateMode: boolean) => void;
}

const DISABLED = "disabled:cursor-not-allowed disabled:opacity-50";

function run(handler: () => Promise<unknown> | void) {
  void Promise.resolve(handler()).catch(() => {});
}

export function ImportPanel(props: ImportPanelProps) {
  const { importPath, importPrivateMode, isImporting, isImportCancelling, browseImportDisabled, importButtonDisabled } = props;
  const fileName = importFileName(importPath);
  return (
    <div role="tabpanel" id="primary-panel-import" aria-labelledby="primary-tab-import" className="flex flex-col gap-4">
      <div className="space-y-1">
        <h2 className="text-2xl text-[var(--p-navy)]">Import audio</h2>
        <p className="max-w-2xl text-sm text-[var(--p-text-light)]">Choose a local audio file.</p>
      </div>
      <div className="flex flex-col gap-3 sm:flex-row sm:items-center">
        <button
          type="button"
          className={`shrink-0 rounded-xl border border-[var(--p-warm)] bg-[var(--p-linen)] px-4 py-2 text-sm text-[var(--p-text)] transition-colors duration-[250ms] hover:border-[var(--p-navy)] hover:text-[var(--p-navy)] focus-visible:outline focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-[var(--p-navy)] ${DISABLED}`}
          disabled={browseImportDisabled}
          onClick={() => run(props.onBrowseImportAudio)}
        >
          Browse audio files
        </button>
        <div
          className="min-w-0 flex-1 overflow-hidden rounded-xl border border-[var(--p-warm)] bg-[var(--p-linen)] px-4 py-2 text-sm text-[var(--p-text)]"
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
            className={`min-w-[12rem] rounded-full bg-[var(--p-navy)] px-5 py-2.5 font-medium text-sm text-white transition-all duration-[350ms] hover:bg-[var(--p-navy-mid)] focus-visible:outline focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-[var(--p-navy)] ${DISABLED}`}
            disabled={importButtonDisabled}
            onClick={() => run(props.onImportAudio)}
          >
            {isImporting ? "Transcribing…" : "Transcribe file"}
          </button>
          {isImporting ? (
            <button
              type="button"
              className={`min-w-[10rem] rounded-full border border-rose-300 bg-rose-50 px-5 py-2.5 font-medium text-sm text-rose-700 transition-colors duration-[250ms] hover:bg-rose-100 focus-visible:outline focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-rose-400 ${DISABLED}`}
              disabled={isImportCancelling}
              onClick={() => run(props.onCancelImportAudio)}
            >
              {isImportCancelling ? "Cancelling…" : "Cancel import"}
            </button>
          ) : null}
        </div>
      </div>
    </div>
  );
}
