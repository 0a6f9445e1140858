// The History tab: the search box, the load and empty states, and one row per entry.
//
// A long history is drawn a page at a time: the first PAGE_ROWS rows, and the next page whenever
// the end of the drawn rows comes near the view (scrolled to, or reached with Tab). Every entry
// stays in the list; a keystroke in the search box only ever draws the first page again.
//
// The focus never falls to the page: Clear search gives it to the search box, and a deleted row
// hands it to the row that takes its place (or the one above, or the search box when none is left).
import { type FocusEvent, useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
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

export const PAGE_ROWS = 40;
// How close (in rows) the focus may come to the last drawn row before the next page is drawn.
const FOCUS_MARGIN_ROWS = 10;

function useDrawnRows(searchQuery: string, total: number) {
  const [drawn, setDrawn] = useState({ query: searchQuery, rows: PAGE_ROWS });
  // A new search starts again from its first page.
  const rows = drawn.query === searchQuery ? drawn.rows : PAGE_ROWS;
  const more = useCallback(
    () => setDrawn((last) => ({ query: searchQuery, rows: (last.query === searchQuery ? last.rows : PAGE_ROWS) + PAGE_ROWS })),
    [searchQuery],
  );
  return { rows: Math.min(rows, total), more: rows < total ? more : null };
}

export function HistoryList(props: HistoryListProps) {
  const { entries, isLoading, error, searchQuery, onSearchChange } = props;
  const searchBox = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLUListElement>(null);
  const end = useRef<HTMLDivElement>(null);
  // The row whose deletion was asked for, and where it stood.
  const deleted = useRef<{ id: number; index: number } | null>(null);
  const { rows, more } = useDrawnRows(searchQuery, entries.length);
  const latestEntries = useRef(entries);
  latestEntries.current = entries;

  useEffect(() => {
    const sentinel = end.current;
    if (!more || !sentinel || typeof IntersectionObserver === "undefined") return;
    const observer = new IntersectionObserver((seen) => seen.some((item) => item.isIntersecting) && more(), { rootMargin: "600px" });
    observer.observe(sentinel);
    return () => observer.disconnect();
  }, [more, rows]);

  useLayoutEffect(() => {
    const gone = deleted.current;
    if (!gone || entries.some((entry) => entry.id === gone.id)) return;
    deleted.current = null;
    const focus = document.activeElement;
    // Only where the focus went with the row; a user who moved on keeps their place.
    if (focus !== null && focus !== document.body && document.contains(focus)) return;
    const next = entries[Math.min(gone.index, entries.length - 1)];
    const target = next ? list.current?.querySelector<HTMLElement>(`[data-entry-id="${next.id}"] [data-action="delete"]`) : null;
    (target ?? searchBox.current)?.focus();
  }, [entries]);

  // Stable, so that the rows are not drawn again for it.
  const deleteStarted = useCallback((id: number) => {
    deleted.current = { id, index: latestEntries.current.findIndex((entry) => entry.id === id) };
  }, []);

  const focusMoved = (event: FocusEvent<HTMLUListElement>) => {
    if (!more) return;
    const row = (event.target as HTMLElement).closest("li");
    const index = row ? Array.prototype.indexOf.call(list.current?.children ?? [], row) : -1;
    if (index >= rows - FOCUS_MARGIN_ROWS) more();
  };

  return (
    <div className="flex flex-col gap-3">
      <div className="relative">
        <input
          ref={searchBox}
          type="text"
          dir="auto"
          value={searchQuery}
          placeholder="Search history…"
          aria-label="Search transcriptions"
          className="w-full rounded-xl border border-[var(--p-warm)] bg-[var(--p-cream)] px-4 py-2.5 text-sm text-[var(--p-text)] placeholder:text-[var(--p-text-dim)] focus:border-[var(--p-navy)] focus:outline-none focus:ring-2 focus:ring-[var(--p-navy)]"
          onChange={(event) => onSearchChange(event.currentTarget.value)}
        />
        {searchQuery !== "" ? (
          <button
            type="button"
            aria-label="Clear search"
            className="absolute top-1/2 right-3 -translate-y-1/2 text-[var(--p-text-dim)] hover:text-[var(--p-text)] focus-visible:outline focus-visible:outline-2 focus-visible:outline-[var(--p-navy)]"
            onClick={() => {
              onSearchChange("");
              searchBox.current?.focus();
            }}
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
        <ul ref={list} className="space-y-3" aria-label="Transcription history" onFocus={focusMoved}>
          {entries.slice(0, rows).map((entry) => (
            <HistoryItem
              key={entry.id}
              entry={entry}
              onCopyEntry={props.onCopyEntry}
              onDeleteEntry={props.onDeleteEntry}
              onDeleteStarted={deleteStarted}
            />
          ))}
        </ul>
      ) : null}
      {more ? <div ref={end} aria-hidden="true" data-testid="history-more" /> : null}
    </div>
  );
}
