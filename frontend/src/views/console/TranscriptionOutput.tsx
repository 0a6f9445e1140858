// The transcript under both console tabs, with where it came from, when, whether the history could
// not keep it, and Copy and Clear.
import { formatClockTime } from "../format/clockTime";

export interface TranscriptionOutputProps {
  transcription: string;
  transcriptionSourceLabel: string | null;
  hasTranscription: boolean;
  isTranscriptionCopied: boolean;
  // Why the history could not keep the transcript; absent or null when it did or was not asked to.
  transcriptionHistoryError?: string | null;
  lastUpdatedAt: number | null;
  isCopying: boolean;
  showCopied: boolean;
  setShowCopied: (shown: boolean) => void;
  onCopyTranscription: () => Promise<boolean>;
  onClearTranscription: () => void;
}

const COPIED_BADGE_MS = 2000;

function copyLabel(showCopied: boolean, isCopying: boolean) {
  if (showCopied)
    return (
      <>
        <span aria-hidden="true" className="mr-1">
          ✓
        </span>
        Copied
      </>
    );
  return isCopying ? "Copying…" : "Copy";
}

export function TranscriptionOutput(props: TranscriptionOutputProps) {
  const { transcription, transcriptionSourceLabel, hasTranscription, isTranscriptionCopied, lastUpdatedAt } = props;
  const meta: string[] = [];
  if (transcriptionSourceLabel) meta.push(transcriptionSourceLabel);
  if (hasTranscription && lastUpdatedAt !== null) meta.push(`Updated ${formatClockTime(lastUpdatedAt)}`);
  if (hasTranscription && isTranscriptionCopied) meta.push("Copied to clipboard");

  const copy = async () => {
    try {
      if (!(await props.onCopyTranscription())) return;
    } catch {
      return;
    }
    props.setShowCopied(true);
    window.setTimeout(() => props.setShowCopied(false), COPIED_BADGE_MS);
  };

  return (
    <div className="rounded-2xl border border-[var(--p-warm)] bg-[var(--p-cream)] p-4">
      <div className="mb-3 flex flex-col gap-2 sm:flex-row sm:items-center sm:justify-between">
        <p className="flex flex-wrap gap-x-3 gap-y-1 text-xs text-[var(--p-text-dim)]" data-testid="transcription-meta">
          {meta.map((item) => (
            <span key={item}>{item}</span>
          ))}
        </p>
        <div className="flex gap-2">
          <button
            type="button"
            className="rounded-full bg-[var(--p-navy)] px-4 py-1.5 font-medium text-sm text-white shadow-sm transition-all duration-[350ms] hover:bg-[var(--p-navy-mid)] focus-visible:outline focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-[var(--p-navy)] disabled:cursor-not-allowed disabled:opacity-50"
            disabled={!hasTranscription || props.isCopying}
            onClick={() => void copy()}
          >
            {copyLabel(props.showCopied, props.isCopying)}
          </button>
          {hasTranscription ? (
            <button
              type="button"
              aria-label="Clear transcription text"
              className="btn-parch-ghost rounded-full px-4 py-1.5 font-medium text-sm focus-visible:outline focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-[var(--p-warm)]"
              onClick={() => props.onClearTranscription()}
            >
              Clear
            </button>
          ) : null}
        </div>
      </div>
      {hasTranscription && props.transcriptionHistoryError ? (
        <p role="status" data-testid="history-save-error" className="mb-3 text-rose-700 text-xs">
          Not saved to history: {props.transcriptionHistoryError}
        </p>
      ) : null}
      <div
        role="region"
        aria-label="Transcription output"
        aria-live="polite"
        aria-relevant="additions text"
        tabIndex={0}
        className="min-h-[200px] rounded-xl border border-dashed border-[var(--p-warm)] bg-[var(--p-linen)] p-4 text-base text-[var(--p-text)] focus-visible:outline focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-[var(--p-navy)]"
      >
        {transcription ? transcription : <span className="text-[var(--p-text-dim)]">Finish recording or import a file to see text here.</span>}
      </div>
    </div>
  );
}
