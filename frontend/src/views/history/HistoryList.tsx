// The History tab: the search box, the load and empty states, and one row per entry.
import type { HistoryEntry } from "../../bridge/types";
import { CrossIcon } from "../icons";
import { HistoryItem } from "./HistoryItem";

export interface HistoryListProps {
  entries: HistoryEntry[];
  isLoading: boolean;
  error: string | null;
  searchQuery: string;
  onSearchChange: (query: string) => void;
  onCopyEntry: (entry: HistoryEntry) => Promise<boolean>;
  onDeleteEntry: (id: number) => Promise<boolean>;
}

export function HistoryList(props: HistoryListProps) {
  const { entries, isLoading, error, searchQuery, onSearchChange } = props;
  return (
    <div className="flex flex-col gap-3">
      <div className="relative">
        <input
          type="text"
          value={searchQuery}
          placeholder="Search history…"
          aria-label="Search transcriptions"
          className="w-full rounded-xl border border-[var(--p-warm)] bg-[var(--p-cream)] px-4 py-2.5 text-sm text-[var(--p-text)] placeholder:text-[var(--p-text-dim)] focus:border-[var(--p-navy)] focus:outline-none focus:ring-2 focus:ring-[var(--p-navy)]/20"
          onChange={(event) => onSearchChange(event.currentTarget.value)}
        />
        {searchQuery !== "" ? (
          <button
            type="button"
            aria-label="Clear search"
            className="absolute top-1/2 right-3 -translate-y-1/2 text-[var(--p-text-dim)] hover:text-[var(--p-text)] focus-visible:outline focus-visible:outline-2 focus-visible:outline-[var(--p-navy)]"
            onClick={() => onSearchChange("")}
          >
            <CrossIcon className="h-4 w-4" title="Clear search" />
          </button>
        ) : null}
      </div>
      {isLoading && entries.length === 0 ? (
        <p className="py-8 text-center text-sm text-[var(--p-text-dim)]">Loading history…</p>
      ) : null}
      {error ? (
        <div role="alert" className="rounded-2xl border border-rose-200 bg-rose-50 p-4 text-sm text-rose-700">
          Failed to load history: {error}
        </div>
      ) : null}
      {!isLoading && !error && entries.length === 0 ? (
        <div className="rounded-2xl border border-dashed border-[var(--p-warm)] bg-[var(--p-cream)] p-5 text-sm text-[var(--p-text-light)]">
          {searchQuery !== "" ? "No matches for that search." : "Transcription history will appear here."}
        </div>
      ) : null}
      {entries.length > 0 ? (
        <ul className="space-y-3" aria-label="Transcription history">
          {entries.map((entry) => (
            <HistoryItem
              key={entry.id}
              entry={entry}
              onCopy={() => props.onCopyEntry(entry)}
              onDelete={() => props.onDeleteEntry(entry.id)}
            />
          ))}
        </ul>
      ) : null}
    </div>
  );
}
