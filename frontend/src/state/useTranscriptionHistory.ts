// The page's one owner of the history list: loads the newest 100 entries at start, reloads on
// "history-updated", searches 300 ms after the last change of the search text, deletes and copies
// entries. The commands a reducer step queues are carried out once each, at once: the pause runs
// from the keystroke and the search leaves when it ends, neither waiting for the page to be drawn.
import { useCallback, useEffect, useRef, useState } from "react";
import * as native from "../bridge/commands";
import type { HistoryEntry } from "../bridge/types";
import { copyTextToClipboard } from "./clipboard";
import {
  HISTORY_PAGE_LIMIT,
  historyReducer,
  initialHistoryViewState,
  type HistoryAction,
  type HistoryCommand,
  type HistoryViewState,
} from "./historyState";
import { createSubscriptionSet } from "./subscriptions";

export interface TranscriptionHistory {
  entries: HistoryEntry[];
  isLoading: boolean;
  error: string | null;
  searchQuery: string;
  setSearchQuery: (query: string) => void;
  copyEntry: (entry: HistoryEntry) => Promise<boolean>;
  deleteEntry: (id: number) => Promise<boolean>;
  refreshHistory: () => Promise<void>;
}

// Loads the entries for a search text: the newest 100 for a blank text, else the search results.
export function fetchHistoryEntries(query: string): Promise<HistoryEntry[]> {
  const trimmed = query.trim();
  return trimmed === "" ? native.getTranscriptionHistory(HISTORY_PAGE_LIMIT) : native.searchTranscriptionHistory(trimmed);
}

interface Waiter {
  resolve(): void;
  reject(error: Error): void;
}

export function useTranscriptionHistory(): TranscriptionHistory {
  const [state, setState] = useState<HistoryViewState>(initialHistoryViewState);
  const stateRef = useRef(state);
  const activeRef = useRef(false);
  const searchTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const waiters = useRef(new Map<number, Waiter>());

  const settleWaiters = (completedId: number, error: string | null) => {
    // A load that was overtaken by a newer one is never applied, so a refresh waiting for it
    // settles with the outcome of the load applied instead.
    for (const [id, waiter] of waiters.current) {
      if (id > completedId) continue;
      waiters.current.delete(id);
      if (error === null) waiter.resolve();
      else waiter.reject(new Error(error));
    }
  };

  const apply = useCallback((action: HistoryAction) => {
    if (!activeRef.current) return;
    const previous = stateRef.current;
    const next = historyReducer(previous, action);
    if (next === previous) return;
    const commands = next.pendingCommands !== previous.pendingCommands ? next.pendingCommands : [];
    const handled = commands.length > 0 ? historyReducer(next, { type: "commandsHandled" }) : next;
    stateRef.current = handled;
    setState(handled);
    if (next.lastCompletedRequestId !== null && next.lastCompletedRequestId !== previous.lastCompletedRequestId) {
      settleWaiters(next.lastCompletedRequestId, next.lastCompletedRequestError);
    }
    // None of them calls apply before it returns: a load answers later, a timer fires later.
    commands.forEach(carryOut);
  }, []);

  const clearTimer = () => {
    if (searchTimer.current !== null) clearTimeout(searchTimer.current);
    searchTimer.current = null;
  };

  const carryOut = (command: HistoryCommand) => {
    switch (command.type) {
      case "clearSearchDebounce":
        clearTimer();
        return;
      case "scheduleSearchDebounce":
        clearTimer();
        searchTimer.current = setTimeout(() => {
          searchTimer.current = null;
          apply({ type: "searchDebounceElapsed" });
        }, command.delayMs);
        return;
      case "fetchHistory":
        fetchHistoryEntries(command.query).then(
          (entries) => apply({ type: "fetchSucceeded", requestId: command.requestId, entries }),
          (error: unknown) => {
            console.error("Failed to fetch history:", error);
            const errorMessage = error instanceof Error ? error.message : String(error);
            apply({ type: "fetchFailed", requestId: command.requestId, errorMessage });
          },
        );
        return;
    }
  };

  useEffect(() => {
    activeRef.current = true;
    const subscriptions = createSubscriptionSet("Failed to remove listener");
    apply({ type: "initialize" });
    subscriptions
      .add(native.onHistoryUpdated(() => apply({ type: "historyUpdated" })))
      .catch((error: unknown) => console.warn("Unable to listen to history updates:", error));
    return () => {
      activeRef.current = false;
      clearTimer();
      waiters.current.clear();
      subscriptions.close();
    };
  }, [apply]);

  const setSearchQuery = useCallback((query: string) => apply({ type: "searchQueryChanged", query }), [apply]);

  const refreshHistory = useCallback((): Promise<void> => {
    if (!activeRef.current) return Promise.resolve();
    apply({ type: "refreshRequested" });
    const requestId = stateRef.current.activeRequestId;
    return new Promise<void>((resolve, reject) => {
      if (requestId !== null) waiters.current.set(requestId, { resolve, reject });
      else resolve();
    });
  }, [apply]);

  const deleteEntry = useCallback(
    async (id: number) => {
      try {
        await native.deleteTranscriptionEntry(id);
        apply({ type: "entryDeleted", id });
        return true;
      } catch (error) {
        console.error("Failed to delete entry:", error);
        try {
          await refreshHistory();
        } catch {
          // The reload's failure shows as the list's error.
        }
        return false;
      }
    },
    [apply, refreshHistory],
  );

  const copyEntry = useCallback(async (entry: HistoryEntry) => {
    try {
      return await copyTextToClipboard(entry.text);
    } catch (error) {
      console.error("Failed to copy entry:", error);
      return false;
    }
  }, []);

  return {
    entries: state.entries,
    isLoading: state.isLoading,
    error: state.error,
    searchQuery: state.searchQuery,
    setSearchQuery,
    copyEntry,
    deleteEntry,
    refreshHistory,
  };
}
