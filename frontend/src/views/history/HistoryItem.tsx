// One history row: source, duration and age, the shortened transcript, Copy and Delete. Its
// buttons are named by the row's own text ("Copy" or "Copied", then the transcript), so a screen
// reader can tell one row's Copy from the next. A row draws again only when its entry changes.
import { memo, useId, useMemo, useState } from "react";
import type { HistoryEntry } from "../../bridge/types";
import { isoTime } from "../format/clockTime";
import { formatDuration, formatRelativeTime, sourceTypeLabel, truncateText } from "./historyFormat";

export interface HistoryItemProps {
  entry: HistoryEntry;
  onCopyEntry: (entry: HistoryEntry) => Promise<boolean>;
  onDeleteEntry: (id: number) => Promise<unknown>;
  // Told before a deletion is sent, so the list can place the focus once the row has gone.
  onDeleteStarted?: (id: number) => void;
}

const COPIED_BADGE_MS = 2000;

export const HistoryItem = memo(function HistoryItem({ entry, onCopyEntry, onDeleteEntry, onDeleteStarted }: HistoryItemProps) {
  const [copied, setCopied] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const id = useId();
  // Worked out when the row is drawn and again only when its time changes; no timer redraws it.
  const age = useMemo(() => formatRelativeTime(entry.createdAt), [entry.createdAt]);
  const source = typeof entry.sourceName === "string" && entry.sourceName !== "" ? entry.sourceName : sourceTypeLabel(entry.sourceType);
  const showDuration = typeof entry.durationMs === "number" && entry.durationMs !== 0;

  const copy = async () => {
    let done = false;
    try {
      done = await onCopyEntry(entry);
    } catch {
      done = false;
    }
    if (!done) return;
    setCopied(true);
    window.setTimeout(() => setCopied(false), COPIED_BADGE_MS);
  };

  const remove = async () => {
    // Busy but still focusable: a second press while the deletion runs does nothing.
    if (deleting) return;
    setDeleting(true);
    onDeleteStarted?.(entry.id);
    try {
      await onDeleteEntry(entry.id);
    } catch {
      // The holder reports its own failures; the row only gives its button back.
    } finally {
      setDeleting(false);
    }
  };

  return (
    <li
      className="flex items-start justify-between gap-4 rounded-2xl border border-[var(--p-warm)] bg-[var(--p-cream)] px-4 py-3 transition-colors duration-[350ms] hover:border-[var(--p-gold-light)]"
      data-entry-id={entry.id}
    >
      <div className="min-w-0 flex-1">
        <p className="mb-2 flex flex-wrap items-center gap-x-3 gap-y-1 text-xs text-[var(--p-text-dim)]">
          <span dir="auto" className="min-w-0 [overflow-wrap:anywhere]">
            {source}
          </span>
          {showDuration ? <span className="tabular-nums">{formatDuration(entry.durationMs as number)}</span> : null}
          <time dateTime={isoTime(entry.createdAt)}>{age}</time>
        </p>
        <p id={`${id}-text`} dir="auto" className="text-sm leading-relaxed text-[var(--p-text)] [overflow-wrap:anywhere]">
          {truncateText(entry.text)}
        </p>
      </div>
      <div className="flex shrink-0 gap-2">
        <button
          type="button"
          id={`${id}-copy`}
          aria-labelledby={`${id}-copy ${id}-text`}
          className="btn-parch-ghost rounded-full px-3 py-1.5 font-medium text-xs focus-visible:outline focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-[var(--p-navy)]"
          data-action="copy"
          onClick={() => void copy()}
        >
          {copied ? (
            <>
              <span aria-hidden="true" className="mr-1">
                ✓
              </span>
              Copied
            </>
          ) : (
            "Copy"
          )}
        </button>
        <button
          type="button"
          id={`${id}-delete`}
          aria-labelledby={`${id}-delete ${id}-text`}
          aria-disabled={deleting || undefined}
          className="rounded-full border border-[var(--p-warm)] bg-[var(--p-linen)] px-3 py-1.5 font-medium text-xs text-rose-700 transition-colors hover:border-rose-300 hover:bg-rose-50 focus-visible:outline focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-rose-700 aria-disabled:cursor-not-allowed aria-disabled:opacity-50"
          data-action="delete"
          onClick={() => void remove()}
        >
          {deleting ? "Deleting…" : "Delete"}
        </button>
      </div>
    </li>
  );
});
