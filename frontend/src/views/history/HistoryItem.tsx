// One history row: source, duration and age, the shortened transcript, Copy and Delete.
import { useMemo, useState } from "react";
import type { HistoryEntry } from "../../bridge/types";
import { isoTime } from "../format/clockTime";
import { formatDuration, formatRelativeTime, sourceTypeLabel, truncateText } from "./historyFormat";

export interface HistoryItemProps {
  entry: HistoryEntry;
  onCopy: () => Promise<boolean>;
  onDelete: () => Promise<unknown>;
}

const COPIED_BADGE_MS = 2000;

export function HistoryItem({ entry, onCopy, onDelete }: HistoryItemProps) {
  const [copied, setCopied] = useState(false);
  const [deleting, setDeleting] = useState(false);
  // Worked out when the row is drawn and again only when its time changes; no timer redraws it.
  const age = useMemo(() => formatRelativeTime(entry.createdAt), [entry.createdAt]);
  const source = typeof entry.sourceName === "string" && entry.sourceName !== "" ? entry.sourceName : sourceTypeLabel(entry.sourceType);
  const showDuration = typeof entry.durationMs === "number" && entry.durationMs !== 0;

  const copy = async () => {
    let done = false;
    try {
      done = await onCopy();
    } catch {
      done = false;
    }
    if (!done) return;
    setCopied(true);
    window.setTimeout(() => setCopied(false), COPIED_BADGE_MS);
  };

  const remove = async () => {
    setDeleting(true);
    try {
      await onDelete();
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
          <span>{source}</span>
          {showDuration ? <span className="tabular-nums">{formatDuration(entry.durationMs as number)}</span> : null}
          <time dateTime={isoTime(entry.createdAt)}>{age}</time>
        </p>
        <p className="text-sm leading-relaxed text-[var(--p-text)]">{truncateText(entry.text)}</p>
      </div>
      <div className="flex shrink-0 gap-2">
        <button
          type="button"
          aria-label="Copy transcription"
          className="btn-parch-ghost rounded-full px-3 py-1.5 font-medium text-xs focus-visible:outline focus-visible:outline-2 focus-visible:outline-[var(--p-warm)]"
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
          aria-label="Delete transcription"
          className="rounded-full border border-[var(--p-warm)] bg-[var(--p-linen)] px-3 py-1.5 font-medium text-xs text-rose-600 transition-colors hover:border-rose-300 hover:bg-rose-50 focus-visible:outline focus-visible:outline-2 focus-visible:outline-rose-400 disabled:opacity-50"
          disabled={deleting}
          onClick={() => void remove()}
        >
          {deleting ? "Deleting…" : "Delete"}
        </button>
      </div>
    </li>
  );
}
