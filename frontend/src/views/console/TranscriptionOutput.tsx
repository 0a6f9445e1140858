// The transcript under both console tabs, with where it came from, when, whether the history could
// not keep it, and Copy and Clear.
//
// The text scrolls within its own box and follows new words while the user has not scrolled up. A
// screen reader hears only the words each update adds (a hidden live region), not the whole text
// again. Copy is for transcripts, not for error texts; it stays focusable while unavailable
// (aria-disabled). Clear takes itself away, so it hands the focus to the text box.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { formatClockTime } from "../format/clockTime";
import { newTranscriptText } from "./consoleLabels";

export interface TranscriptionOutputProps {
  transcription: string;
  transcriptionSourceLabel: string | null;
  hasTranscription: boolean;
  // The text shown is an error, which Copy does not offer.
  isTranscriptionError?: boolean;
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
// How near the end (in pixels) still counts as following the text.
const FOLLOW_SLACK_PX = 16;

// The words each change of the transcript adds, for the live region.
function useAddedWords(transcription: string): string {
  const [added, setAdded] = useState("");
  const previous = useRef(transcription);
  useEffect(() => {
    setAdded(newTranscriptText(previous.current, transcription));
    previous.current = transcription;
  }, [transcription]);
  return added;
}

// Keeps the box scrolled to its end as text arrives, unless the user scrolled away from the end.
function useFollowEnd(transcription: string) {
  const box = useRef<HTMLDivElement>(null);
  const following = useRef(true);
  useLayoutEffect(() => {
    const element = box.current;
    if (element && following.current) element.scrollTop = element.scrollHeight;
  }, [transcription]);
  const onScroll = () => {
    const element = box.current;
    if (element) following.current = element.scrollTop + element.clientHeight >= element.scrollHeight - FOLLOW_SLACK_PX;
  };
  return { box, onScroll };
}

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
  const copyUnavailable = !hasTranscription || props.isTranscriptionError === true || props.isCopying;
  const added = useAddedWords(transcription);
  const { box, onScroll } = useFollowEnd(transcription);
  const meta: string[] = [];
  if (transcriptionSourceLabel) meta.push(transcriptionSourceLabel);
  if (hasTranscription && lastUpdatedAt !== null) meta.push(`Updated ${formatClockTime(lastUpdatedAt)}`);
  if (hasTranscription && isTranscriptionCopied) meta.push("Copied to clipboard");

  const copy = async () => {
    if (copyUnavailable) return;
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
            className="rounded-full bg-[var(--p-navy)] px-4 py-1.5 font-medium text-sm text-white shadow-sm transition-all duration-[350ms] hover:bg-[var(--p-navy-mid)] focus-visible:outline focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-[var(--p-navy)] aria-disabled:cursor-not-allowed aria-disabled:opacity-50"
            aria-disabled={copyUnavailable || undefined}
            onClick={() => void copy()}
          >
            {copyLabel(props.showCopied, props.isCopying)}
          </button>
          {hasTranscription ? (
            <button
              type="button"
              aria-label="Clear transcription text"
              className="btn-parch-ghost rounded-full px-4 py-1.5 font-medium text-sm focus-visible:outline focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-[var(--p-navy)]"
              onClick={() => {
                props.onClearTranscription();
                box.current?.focus();
              }}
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
        ref={box}
        role="region"
        aria-label="Transcription output"
        tabIndex={0}
        dir="auto"
        className="min-h-[200px] max-h-[min(28rem,60vh)] overflow-y-auto rounded-xl border border-dashed border-[var(--p-warm)] bg-[var(--p-linen)] p-4 text-base text-[var(--p-text)] [overflow-wrap:anywhere] focus-visible:outline focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-[var(--p-navy)]"
        onScroll={onScroll}
      >
        {transcription ? transcription : <span className="text-[var(--p-text-dim)]">Finish recording or import a file to see text here.</span>}
      </div>
      <p className="sr-only" aria-live="polite" data-testid="transcription-announcer">
        {added}
      </p>
    </div>
  );
}
