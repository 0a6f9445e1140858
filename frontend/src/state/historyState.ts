// The transcription history as the page shows it, changed only by historyReducer. The reducer does
// no side effect itself: it lists the effects an action calls for in `pendingCommands`, and the hook
// carries them out. Every load takes the next request id and only the load begun last is applied.
import type { HistoryEntry } from "../bridge/types";

export const SEARCH_DEBOUNCE_MS = 300;
export const HISTORY_PAGE_LIMIT = 100;

export type HistoryCommand =
  | { type: "clearSearchDebounce" }
  | { type: "scheduleSearchDebounce"; delayMs: number }
  | { type: "fetchHistory"; query: string; requestId: number };

export interface HistoryViewState {
  entries: HistoryEntry[];
  isLoading: boolean;
  error: string | null;
  searchQuery: string;
  activeRequestId: number | null;
  lastCompletedRequestId: number | null;
  lastCompletedRequestError: string | null;
  nextRequestId: number;
  pendingCommands: HistoryCommand[];
}

export const initialHistoryViewState: HistoryViewState = {
  entries: [],
  isLoading: true,
  error: null,
  searchQuery: "",
  activeRequestId: null,
  lastCompletedRequestId: null,
  lastCompletedRequestError: null,
  nextRequestId: 1,
  pendingCommands: [],
};

export type HistoryAction =
  | { type: "initialize" }
  | { type: "refreshRequested" }
  | { type: "historyUpdated" }
  | { type: "searchQueryChanged"; query: string }
  | { type: "searchDebounceElapsed" }
  | { type: "fetchSucceeded"; requestId: number; entries: HistoryEntry[] }
  | { type: "fetchFailed"; requestId: number; errorMessage: string }
  | { type: "entryDeleted"; id: number }
  | { type: "commandsHandled" };

export function beginHistoryFetch(state: HistoryViewState, query: string, clearDebounce: boolean): HistoryViewState {
  const requestId = state.nextRequestId;
  const fetch: HistoryCommand = { type: "fetchHistory", query, requestId };
  return {
    ...state,
    isLoading: true,
    error: null,
    activeRequestId: requestId,
    lastCompletedRequestId: null,
    lastCompletedRequestError: null,
    nextRequestId: requestId + 1,
    pendingCommands: clearDebounce ? [{ type: "clearSearchDebounce" }, fetch] : [fetch],
  };
}

export function historyReducer(state: HistoryViewState, action: HistoryAction | { type: string }): HistoryViewState {
  const known = action as HistoryAction;
  switch (known.type) {
    case "initialize":
    case "refreshRequested":
    case "historyUpdated":
      return beginHistoryFetch(state, state.searchQuery, true);
    case "searchQueryChanged":
      return {
        ...state,
        searchQuery: known.query,
        pendingCommands: [{ type: "clearSearchDebounce" }, { type: "scheduleSearchDebounce", delayMs: SEARCH_DEBOUNCE_MS }],
      };
    case "searchDebounceElapsed":
      return beginHistoryFetch(state, state.searchQuery, false);
    case "fetchSucceeded":
      if (known.requestId !== state.activeRequestId) return state;
      return {
        ...state,
        entries: known.entries,
        isLoading: false,
        error: null,
        activeRequestId: null,
        lastCompletedRequestId: known.requestId,
        lastCompletedRequestError: null,
        pendingCommands: [],
      };
    case "fetchFailed":
      if (known.requestId !== state.activeRequestId) return state;
      return {
        ...state,
        isLoading: false,
        error: known.errorMessage,
        activeRequestId: null,
        lastCompletedRequestId: known.requestId,
        lastCompletedRequestError: known.errorMessage,
        pendingCommands: [],
      };
    case "entryDeleted":
      return { ...state, entries: state.entries.filter((entry) => entry.id !== known.id), pendingCommands: [] };
    case "commandsHandled":
      return state.pendingCommands.length === 0 ? state : { ...state, pendingCommands: [] };
    default:
      return state;
  }
}
