import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeNative, settle } from "../bridge/testing/fakeNative";
import type { HistoryEntry } from "../bridge/types";
import { useTranscriptionHistory } from "./useTranscriptionHistory";

const entry = (id: number, text = `entry ${id}`): HistoryEntry => ({
  id,
  text,
  createdAt: 1_750_000_000_000 + id,
  sourceType: "microphone",
  sourceName: null,
  durationMs: null,
});

let fake: FakeNative;
const flush = () => act(() => settle());
const loads = () => fake.calls.filter((c) => c.cmd.includes("transcription_history"));

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => {});
  fake = new FakeNative().install();
});

afterEach(() => {
  cleanup();
  fake.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function mounted() {
  const hook = renderHook(() => useTranscriptionHistory());
  await flush();
  return hook;
}

describe("useTranscriptionHistory", () => {
  it("loads the newest 100 entries at start and follows history-updated", async () => {
    fake.hold("get_transcription_history");
    const { result } = await mounted();
    expect(result.current).toMatchObject({ isLoading: true, entries: [], error: null });
    expect(loads()).toEqual([{ cmd: "get_transcription_history", args: { limit: 100 } }]);
    expect(fake.listenerCount("history-updated")).toBe(1);

    fake.heldCalls("get_transcription_history")[0].resolve([entry(1)]);
    await flush();
    expect(result.current).toMatchObject({ isLoading: false, entries: [entry(1)] });

    fake.emit("history-updated", null);
    await flush();
    expect(loads()).toHaveLength(2);
  });

  it("sends one search 300 ms after the last of several quick keystrokes, for the trimmed text", async () => {
    fake.answer("get_transcription_history", []).answer("search_transcription_history", ({ query }: { query: string }) => [
      entry(5, `found ${query}`),
    ]);
    const { result } = await mounted();
    for (const text of ["h", "he", "  hello world  "]) {
      act(() => result.current.setSearchQuery(text));
      await flush();
      act(() => vi.advanceTimersByTime(200));
    }
    expect(fake.callsOf("search_transcription_history")).toEqual([]);
    act(() => vi.advanceTimersByTime(100));
    await flush();
    expect(fake.callsOf("search_transcription_history")).toEqual([
      { cmd: "search_transcription_history", args: { query: "hello world" } },
    ]);
    expect(result.current.searchQuery).toBe("  hello world  ");
    expect(result.current.entries).toEqual([entry(5, "found hello world")]);
  });

  it("counts the pause from the keystroke itself and sends the search as it ends, before any redraw", async () => {
    fake.answer("get_transcription_history", []).answer("search_transcription_history", []);
    const { result } = await mounted();
    let sentBeforeRedraw = -1;
    // Inside one act() nothing is drawn until it ends: what is sent by then did not wait for a render.
    act(() => {
      result.current.setSearchQuery("note");
      vi.advanceTimersByTime(299);
      expect(fake.callsOf("search_transcription_history")).toEqual([]);
      vi.advanceTimersByTime(1);
      sentBeforeRedraw = fake.callsOf("search_transcription_history").length;
    });
    expect(sentBeforeRedraw).toBe(1);
    await flush();
    expect(fake.callsOf("search_transcription_history")).toHaveLength(1);
  });

  it("a search text of spaces only, or a cleared text, loads the newest 100 again", async () => {
    fake.answer("get_transcription_history", []).answer("search_transcription_history", []);
    const { result } = await mounted();
    act(() => result.current.setSearchQuery("   "));
    await flush();
    act(() => vi.advanceTimersByTime(300));
    await flush();
    expect(fake.commandNames()).toEqual(["get_transcription_history", "get_transcription_history"]);
    expect(fake.calls[1].args).toEqual({ limit: 100 });
  });

  it.each([
    ["the older result first", [0, 1]],
    ["the older result last", [1, 0]],
  ])("shows the load begun last when its results arrive with %s", async (_order, arrival) => {
    fake.hold("search_transcription_history").answer("get_transcription_history", []);
    const { result } = await mounted();
    act(() => result.current.setSearchQuery("first"));
    await flush();
    act(() => vi.advanceTimersByTime(300));
    await flush();
    act(() => result.current.setSearchQuery("second"));
    await flush();
    act(() => vi.advanceTimersByTime(300));
    await flush();
    const [older, newer] = fake.heldCalls("search_transcription_history");
    const answers = [() => older.resolve([entry(1, "first")]), () => newer.resolve([entry(2, "second")])];
    for (const index of arrival) {
      answers[index]();
      await flush();
    }
    expect(result.current.entries).toEqual([entry(2, "second")]);
    expect(result.current.isLoading).toBe(false);
  });

  it("history-updated while typing loads the text so far at once and cancels the pending search", async () => {
    fake.answer("get_transcription_history", []).answer("search_transcription_history", []);
    const { result } = await mounted();
    act(() => result.current.setSearchQuery("meet"));
    await flush();
    fake.emit("history-updated", null);
    await flush();
    expect(fake.callsOf("search_transcription_history")).toEqual([
      { cmd: "search_transcription_history", args: { query: "meet" } },
    ]);
    act(() => vi.advanceTimersByTime(1000));
    await flush();
    expect(fake.callsOf("search_transcription_history")).toHaveLength(1);
  });

  it("a failed load keeps the entries and shows the error until the next load succeeds", async () => {
    fake.answer("get_transcription_history", [entry(1)]);
    const { result } = await mounted();
    fake.reject("get_transcription_history", "Query failed: database is locked");
    fake.emit("history-updated", null);
    await flush();
    expect(result.current).toMatchObject({ entries: [entry(1)], error: "Query failed: database is locked" });
    expect(console.error).toHaveBeenCalledWith("Failed to fetch history:", "Query failed: database is locked");
    fake.answer("get_transcription_history", [entry(2), entry(1)]);
    fake.emit("history-updated", null);
    await flush();
    expect(result.current).toMatchObject({ entries: [entry(2), entry(1)], error: null });
  });

  it("a deletion removes the entry before the reload completes", async () => {
    fake.answer("get_transcription_history", [entry(2), entry(1)]).answer("delete_transcription_entry", null);
    const { result } = await mounted();
    let deleted: boolean | undefined;
    await act(async () => {
      deleted = await result.current.deleteEntry(2);
    });
    expect(deleted).toBe(true);
    expect(result.current.entries).toEqual([entry(1)]);
    expect(fake.callsOf("delete_transcription_entry")).toEqual([{ cmd: "delete_transcription_entry", args: { id: 2 } }]);
  });

  it("a refused deletion reloads the list and gives false; the reload decides what shows", async () => {
    fake.answer("get_transcription_history", [entry(2), entry(1)]).reject("delete_transcription_entry", "Entry with id 2 not found");
    const { result } = await mounted();
    fake.answer("get_transcription_history", [entry(1)]);
    let deleted: boolean | undefined;
    act(() => {
      void result.current.deleteEntry(2).then((value) => (deleted = value));
    });
    await flush();
    await flush();
    expect(deleted).toBe(false);
    expect(result.current.entries).toEqual([entry(1)]);
    expect(console.error).toHaveBeenCalledWith("Failed to delete entry:", "Entry with id 2 not found");
  });

  it("a refused deletion whose reload is overtaken by a newer load still settles", async () => {
    fake.answer("get_transcription_history", [entry(2), entry(1)]).reject("delete_transcription_entry", "Failed to delete: busy");
    const { result } = await mounted();
    fake.hold("get_transcription_history");
    let deleted: boolean | undefined;
    act(() => {
      void result.current.deleteEntry(2).then((value) => (deleted = value));
    });
    await flush();
    fake.emit("history-updated", null);
    await flush();
    const [overtaken, newer] = fake.heldCalls("get_transcription_history");
    newer.resolve([entry(1)]);
    await flush();
    expect(deleted).toBe(false);
    overtaken.resolve([entry(2), entry(1)]);
    await flush();
    expect(result.current.entries).toEqual([entry(1)]);
  });

  it("deleting the last entry ends with an empty list and no load running", async () => {
    fake.answer("get_transcription_history", [entry(1)]).answer("delete_transcription_entry", () => {
      fake.answer("get_transcription_history", []);
      queueMicrotask(() => fake.emit("history-updated", null));
      return null;
    });
    const { result } = await mounted();
    await act(async () => {
      await result.current.deleteEntry(1);
    });
    await flush();
    expect(result.current).toMatchObject({ entries: [], isLoading: false });
  });

  it("copies an entry's text and gives false when no clipboard takes it", async () => {
    fake.answer("get_transcription_history", []).answer("plugin:clipboard-manager|write_text", null);
    const { result } = await mounted();
    await expect(result.current.copyEntry(entry(1, "hello"))).resolves.toBe(true);
    expect(fake.callsOf("plugin:clipboard-manager|write_text")).toEqual([
      { cmd: "plugin:clipboard-manager|write_text", args: { text: "hello" } },
    ]);
    fake.reject("plugin:clipboard-manager|write_text", "Clipboard unavailable");
    vi.stubGlobal("navigator", { clipboard: undefined });
    await expect(result.current.copyEntry(entry(1, "hello"))).resolves.toBe(false);
    vi.unstubAllGlobals();
  });

  it("on unmount cancels the search timer and ends the subscription, also one registered late", async () => {
    fake.answer("get_transcription_history", []).answer("search_transcription_history", []).holdListen("history-updated");
    const { result, unmount } = await mounted();
    act(() => result.current.setSearchQuery("late"));
    await flush();
    unmount();
    fake.completeListens("history-updated");
    await flush();
    act(() => vi.advanceTimersByTime(1000));
    await flush();
    expect(fake.callsOf("search_transcription_history")).toEqual([]);
    expect(fake.listenerCount("history-updated")).toBe(0);
    expect(fake.unlistened).toEqual(["history-updated"]);
  });
});
