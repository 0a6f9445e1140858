// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { HistoryEntry } from "../bridge/types";
import { historyReducer, initialHistoryViewState, type HistoryViewState } from "./historyState";

const entry = (id: number, text = `entry ${id}`): HistoryEntry => ({
  id,
  text,
  createdAt: 1_750_000_000_000 + id,
  sourceType: "microphone",
  sourceName: null,
  durationMs: null,
});

const loading = (overrides: Partial<HistoryViewState> = {}): HistoryViewState =>
  historyReducer({ ...initialHistoryViewState, ...overrides }, { type: "initialize" });

describe("historyReducer", () => {
  it.each(["initialize", "refreshRequested", "historyUpdated"] as const)(
    "%s begins a load of the search text with the next id and clears the search timer",
    (type) => {
      const before: HistoryViewState = {
        ...initialHistoryViewState,
        searchQuery: " notes ",
        isLoading: false,
        error: "old failure",
        nextRequestId: 7,
        lastCompletedRequestId: 6,
        lastCompletedRequestError: "old failure",
        entries: [entry(1)],
      };
      expect(historyReducer(before, { type })).toEqual({
        ...before,
        isLoading: true,
        error: null,
        activeRequestId: 7,
        lastCompletedRequestId: null,
        lastCompletedRequestError: null,
        nextRequestId: 8,
        pendingCommands: [{ type: "clearSearchDebounce" }, { type: "fetchHistory", query: " notes ", requestId: 7 }],
      });
    },
  );

  it("a change of the search text only restarts the timer; a running load goes on", () => {
    const running = loading();
    const next = historyReducer(running, { type: "searchQueryChanged", query: "hel" });
    expect(next).toEqual({
      ...running,
      searchQuery: "hel",
      pendingCommands: [{ type: "clearSearchDebounce" }, { type: "scheduleSearchDebounce", delayMs: 300 }],
    });
  });

  it("the elapsed timer loads without clearing itself", () => {
    const typed = historyReducer(initialHistoryViewState, { type: "searchQueryChanged", query: "hel" });
    expect(historyReducer(typed, { type: "searchDebounceElapsed" }).pendingCommands).toEqual([
      { type: "fetchHistory", query: "hel", requestId: 1 },
    ]);
  });

  it("applies only the result of the load begun last, in either order of arrival", () => {
    const first = loading();
    const second = historyReducer(first, { type: "historyUpdated" });
    expect(second.activeRequestId).toBe(2);

    const staleFirst = historyReducer(second, { type: "fetchSucceeded", requestId: 1, entries: [entry(9)] });
    expect(staleFirst).toBe(second);
    const applied = historyReducer(staleFirst, { type: "fetchSucceeded", requestId: 2, entries: [entry(2), entry(1)] });
    expect(applied).toMatchObject({
      entries: [entry(2), entry(1)],
      isLoading: false,
      error: null,
      activeRequestId: null,
      lastCompletedRequestId: 2,
      lastCompletedRequestError: null,
      pendingCommands: [],
    });
    expect(historyReducer(applied, { type: "fetchSucceeded", requestId: 1, entries: [entry(9)] })).toBe(applied);
    expect(historyReducer(applied, { type: "fetchFailed", requestId: 1, errorMessage: "late" })).toBe(applied);
  });

  it("a failed load keeps the entries and sets the error; the next load clears it as it begins", () => {
    const shown = historyReducer(loading(), { type: "fetchSucceeded", requestId: 1, entries: [entry(1)] });
    const again = historyReducer(shown, { type: "refreshRequested" });
    const failed = historyReducer(again, { type: "fetchFailed", requestId: 2, errorMessage: "Query failed: disk I/O error" });
    expect(failed).toMatchObject({
      entries: [entry(1)],
      isLoading: false,
      error: "Query failed: disk I/O error",
      lastCompletedRequestId: 2,
      lastCompletedRequestError: "Query failed: disk I/O error",
    });
    expect(historyReducer(failed, { type: "historyUpdated" })).toMatchObject({ error: null, isLoading: true });
  });

  it("a deleted entry leaves the list at once, whatever else runs", () => {
    const shown = historyReducer(loading(), { type: "fetchSucceeded", requestId: 1, entries: [entry(3), entry(2), entry(1)] });
    const running = historyReducer(shown, { type: "historyUpdated" });
    const deleted = historyReducer(running, { type: "entryDeleted", id: 2 });
    expect(deleted.entries.map((e) => e.id)).toEqual([3, 1]);
    expect(deleted).toMatchObject({ isLoading: true, activeRequestId: 2 });
  });

  it("commandsHandled empties the list, and gives back the same record when it is already empty", () => {
    const queued = loading();
    expect(historyReducer(queued, { type: "commandsHandled" }).pendingCommands).toEqual([]);
    expect(historyReducer(initialHistoryViewState, { type: "commandsHandled" })).toBe(initialHistoryViewState);
    expect(historyReducer(queued, { type: "unknownAction" })).toBe(queued);
  });
});
