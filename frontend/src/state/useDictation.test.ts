import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeNative, settle, type HeldCall } from "../bridge/testing/fakeNative";
import type { TranscriptionResult } from "../bridge/types";
import { normalizeProgressPayload, useDictation, type DictationOptions } from "./useDictation";

const capture = vi.hoisted(() => vi.fn<(event: string, properties?: unknown) => Promise<boolean>>());
vi.mock("../analytics", () => ({ captureAnalyticsEvent: capture }));

const NOW = 1_750_000_000_000;
const READY = { message: "Sherpa model ready.", progress: 100, state: "ready" };
let fake: FakeNative;
let options: DictationOptions & { updateWarmupState: ReturnType<typeof vi.fn>; notify: ReturnType<typeof vi.fn> };
const flush = () => act(() => settle());

beforeEach(() => {
  capture.mockReset().mockResolvedValue(false);
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
  fake = new FakeNative()
    .install()
    .answer("is_recording", false)
    .answer("get_warmup_report", null)
    .answer("is_sherpa_ready", false);
  options = {
    updateWarmupState: vi.fn(),
    onHotkeyTriggered: vi.fn(),
    notify: vi.fn(),
    runtime: { nowMs: () => NOW },
  };
});

afterEach(() => {
  cleanup();
  fake.uninstall();
  vi.restoreAllMocks();
});

async function mounted() {
  const hook = renderHook(() => useDictation(options));
  await flush();
  return hook;
}

const importResult = (overrides: Partial<TranscriptionResult> = {}): TranscriptionResult => ({
  text: "imported words",
  copiedToClipboard: false,
  savedToHistory: true,
  sourceName: "talk.m4a",
  durationMs: 4000,
  historySaveError: null,
  ...overrides,
});

// The record button's stop as the native side answers it.
const stopResult = (text: string, historySaveError: string | null = null) => ({
  text,
  savedToHistory: historySaveError === null && text.trim() !== "",
  historySaveError,
});

describe("start-up", () => {
  it("subscribes and asks in order, each step after the previous one", async () => {
    await mounted();
    expect(fake.listenOrder).toEqual([
      "transcription-progress",
      "transcription-partial",
      "start-recording",
      "stop-recording",
      "recording-error",
      "model-download-state",
    ]);
    expect(fake.commandNames()).toEqual(["is_recording", "get_warmup_report", "is_sherpa_ready"]);
  });

  it.each([
    [
      "failed before the page subscribed",
      { message: "Warm-up failed: Model 'parakeet' is incomplete", progress: null, state: "error" },
      false,
      [{ message: "Warm-up failed: Model 'parakeet' is incomplete", progress: null, state: "error" }],
    ],
    [
      "ended ready",
      { message: "Sherpa model ready.", progress: 100, state: "ready" },
      true,
      [{ message: "Sherpa model ready.", progress: 100, state: "ready" }, READY],
    ],
    ["not reported yet", null, false, []],
  ])("learns at start the warm-up's last report when it %s", async (_what, report, ready, handed) => {
    fake.answer("get_warmup_report", report).answer("is_sherpa_ready", ready);
    await mounted();
    expect(options.updateWarmupState.mock.calls.map(([payload]) => payload)).toEqual(handed);
  });

  it("a refused warm-up report question is a warning and the start-up goes on", async () => {
    fake.reject("get_warmup_report", "Command get_warmup_report not found");
    await mounted();
    expect(console.warn).toHaveBeenCalledWith("Unable to read the warm-up report:", "Command get_warmup_report not found");
    expect(fake.listenOrder).toContain("recording-error");
  });

  it("shows a recording the hotkey started before the page was ready, and the hotkey's stop ends it", async () => {
    fake.answer("is_recording", true).answer("is_sherpa_ready", true);
    const { result } = await mounted();
    expect(result.current.isRecording).toBe(true);
    expect(options.updateWarmupState).toHaveBeenCalledWith(READY);

    act(() => fake.emit("stop-recording", "hello from the hotkey"));
    expect(result.current).toMatchObject({
      isRecording: false,
      transcription: "hello from the hotkey",
      transcriptionSourceLabel: "Microphone",
      isTranscriptionCopied: true,
      lastUpdatedAt: NOW,
    });
    expect(options.notify).toHaveBeenCalledWith("Transcription ready", "Copied to clipboard.");
  });

  it("a hotkey stop that heard nothing says it copied nothing", async () => {
    fake.answer("is_recording", true).answer("is_sherpa_ready", true);
    const { result } = await mounted();
    act(() => fake.emit("stop-recording", ""));
    expect(result.current).toMatchObject({ isRecording: false, isTranscriptionCopied: false });
    expect(options.notify).toHaveBeenCalledWith("No transcription", "Nothing was heard; the clipboard was left as it was.");
    expect(options.notify).not.toHaveBeenCalledWith("Transcription ready", "Copied to clipboard.");
  });

  it("a failed question is logged and the sequence goes on; a failed subscription ends it", async () => {
    fake.reject("is_recording", "bridge closed").reject("is_sherpa_ready", "bridge closed");
    fake.refuseListen("start-recording", "Command plugin:event|listen not allowed by ACL");
    const { result } = await mounted();
    expect(console.error).toHaveBeenCalledWith("Error checking recording state:", "bridge closed");
    expect(console.warn).toHaveBeenCalledWith("Unable to verify Sherpa warm-up status:", "bridge closed");
    expect(fake.listenOrder).toEqual(["transcription-progress", "transcription-partial", "start-recording"]);
    // The handlers already in place keep working.
    act(() => fake.emit("transcription-partial", { text: "hi", is_final: false, aggregate: "hi" }));
    expect(result.current.transcription).toBe("hi");
  });

  it("ends on teardown every subscription, also those registered after it, and ignores late answers", async () => {
    fake.holdListen("transcription-partial");
    const { unmount } = await mounted();
    expect(fake.listenOrder).toEqual(["transcription-progress", "transcription-partial"]);
    unmount();
    fake.answer("is_recording", true).answer("is_sherpa_ready", true);
    fake.completeListens();
    await flush();
    expect(fake.listenerCount("transcription-progress")).toBe(0);
    expect(fake.listenerCount("transcription-partial")).toBe(0);
    expect(fake.unlistened.sort()).toEqual(["transcription-partial", "transcription-progress"]);
    expect(fake.commandNames()).toEqual([]);
    expect(options.updateWarmupState).not.toHaveBeenCalled();
  });

  it("a removal that fails is a warning and the other removals still happen", async () => {
    fake.failUnlisten("transcription-progress", "gone");
    const { unmount } = await mounted();
    unmount();
    await flush();
    expect(console.warn).toHaveBeenCalledWith("Failed to remove listener", "gone");
    expect(fake.unlistened).toHaveLength(6);
  });
});

describe("progress and partial events", () => {
  it.each([
    ["a text", "Transcription complete!", "Transcription complete!", "Transcription complete!"],
    [
      "a warm-up record",
      { message: "Checking for models...", progress: 0, state: "warming" },
      "Checking for models...",
      { message: "Checking for models...", progress: 0, state: "warming" },
    ],
    [
      "a record with text only",
      { text: "Loading", progress: 3 },
      "Loading",
      { message: "Loading", progress: 3, state: undefined },
    ],
    [
      "a record without message and text",
      { progress: 3 },
      '{\n  "progress": 3\n}',
      { message: '{\n  "progress": 3\n}', progress: 3, state: undefined },
    ],
    ["a number", 42, "42", "42"],
  ])("hands the warm-up status %s", async (_what, payload, message, warmup) => {
    expect(normalizeProgressPayload(payload)?.message).toBe(message);
    await mounted();
    act(() => fake.emit("transcription-progress", payload));
    expect(options.updateWarmupState).toHaveBeenCalledWith(warmup);
  });

  it("ignores a payload that is null or whose message is empty, even with a text", async () => {
    await mounted();
    act(() => {
      fake.emit("transcription-progress", null);
      fake.emit("transcription-progress", { message: "", text: "not used" });
      fake.emit("transcription-progress", "");
    });
    expect(options.updateWarmupState).not.toHaveBeenCalled();
  });

  it("an error progress ends a button stop at once; during a hotkey stop the recording stays", async () => {
    fake.answer("start_recording", "Recording started").hold("stop_recording");
    const { result } = await mounted();
    await act(() => result.current.handleRecordClick());
    act(() => void result.current.handleRecordClick());
    expect(result.current.isProcessing).toBe(true);
    act(() => fake.emit("transcription-progress", "Error: Transcription failed: no audio"));
    expect(result.current).toMatchObject({ isProcessing: false, isRecording: false });
    fake.heldCalls("stop_recording")[0].reject("Transcription failed: no audio");
    await flush();
    expect(result.current.transcription).toBe("Error: Transcription failed: no audio");

    act(() => fake.emit("start-recording", null));
    act(() => fake.emit("transcription-progress", "Error: Transcription failed: no audio"));
    expect(result.current.isRecording).toBe(true);
  });

  it("an import's progress naming a file with 'failed' in it does not end the import", async () => {
    fake.hold("transcribe_imported_audio");
    fake.answer("plugin:dialog|open", "/home/ana/failed takes.wav");
    const { result } = await mounted();
    await act(() => result.current.handleBrowseImportAudio());
    act(() => void result.current.handleImportAudio());
    act(() => fake.emit("transcription-progress", "Preparing imported audio: failed takes.wav"));
    expect(result.current.isImporting).toBe(true);
  });

  it("shows the whole transcript so far, ignores a blank aggregate, and reports the first dictation", async () => {
    const { result } = await mounted();
    act(() => fake.emit("transcription-partial", { text: "world", is_final: true, aggregate: "hello world" }));
    expect(result.current.transcription).toBe("hello world");
    expect(result.current.isTranscriptionCopied).toBe(false);
    act(() => fake.emit("transcription-partial", { text: "more", is_final: true, aggregate: "   " }));
    expect(result.current.transcription).toBe("hello world");
    await flush();
    expect(capture).toHaveBeenCalledTimes(1);
    expect(capture).toHaveBeenCalledWith("first_successful_dictation", { source: "streaming" });
  });

  it("tries the first-dictation milestone again until one is accepted, and never while one is outstanding", async () => {
    await mounted();
    const partial = { text: "a", is_final: true, aggregate: "a" };
    act(() => fake.emit("transcription-partial", partial));
    await flush();
    act(() => fake.emit("transcription-partial", partial));
    await flush();
    expect(capture).toHaveBeenCalledTimes(2);

    let accept: (value: boolean) => void = () => {};
    capture.mockImplementation(() => new Promise<boolean>((resolve) => (accept = resolve)));
    act(() => fake.emit("transcription-partial", partial));
    act(() => fake.emit("transcription-partial", partial));
    expect(capture).toHaveBeenCalledTimes(3);
    accept(true);
    await flush();
    act(() => fake.emit("transcription-partial", partial));
    await flush();
    expect(capture).toHaveBeenCalledTimes(3);
  });
});

describe("record button", () => {
  it.each([
    ["a text, shown as copied", "hello there", "hello there", true],
    ["nothing heard, shown as the placeholder and not copied", "", "No transcription available", false],
  ])("starts and stops with the commands; the stop shows %s, without a notification", async (_what, answer, shown, copied) => {
    fake.answer("start_recording", "Recording started").answer("stop_recording", stopResult(answer));
    const { result } = await mounted();
    await act(() => result.current.handleRecordClick());
    expect(result.current.isRecording).toBe(true);
    expect(options.notify).toHaveBeenCalledWith("Recording started", "Listening for speech...");
    await act(() => result.current.handleRecordClick());
    expect(result.current).toMatchObject({
      isRecording: false,
      transcription: shown,
      isTranscriptionCopied: copied,
      hasTranscription: true,
    });
    expect(options.notify).toHaveBeenCalledTimes(1);
    expect(fake.commandNames()).toEqual([
      "is_recording",
      "get_warmup_report",
      "is_sherpa_ready",
      "start_recording",
      "stop_recording",
      "is_recording",
      "is_sherpa_ready",
    ]);
  });

  it("asks again whether the recognizer is ready after a recording, so a first recording unlocks the button", async () => {
    fake.answer("start_recording", "Recording started").answer("stop_recording", stopResult("hi"));
    const { result } = await mounted();
    expect(options.updateWarmupState).not.toHaveBeenCalled();
    fake.answer("is_sherpa_ready", true);
    await act(() => result.current.handleRecordClick());
    await act(() => result.current.handleRecordClick());
    await flush();
    expect(options.updateWarmupState).toHaveBeenCalledWith(READY);
  });

  it("a stop whose text the history could not keep shows the text as copied and says why it was not saved", async () => {
    const locked = "Failed to insert: database is locked";
    fake.answer("start_recording", "Recording started").answer("stop_recording", stopResult("ab ab", locked));
    const { result } = await mounted();
    await act(() => result.current.handleRecordClick());
    await act(() => result.current.handleRecordClick());
    expect(result.current).toMatchObject({ transcription: "ab ab", isTranscriptionCopied: true, transcriptionHistoryError: locked });
    // The next recording's live text is not the unsaved one.
    fake.answer("stop_recording", stopResult("cd"));
    await act(() => result.current.handleRecordClick());
    act(() => fake.emit("transcription-partial", { text: "cd", is_final: false, aggregate: "cd" }));
    expect(result.current.transcriptionHistoryError).toBeNull();
    await act(() => result.current.handleRecordClick());
    expect(result.current).toMatchObject({ transcription: "cd", transcriptionHistoryError: null });
  });

  it("a refused start shows the error and raises 'Recording error'", async () => {
    fake.reject("start_recording", "");
    const { result } = await mounted();
    await act(() => result.current.handleRecordClick());
    expect(result.current.transcription).toBe("Error: Unknown error");
    expect(options.notify).toHaveBeenCalledWith("Recording error", "Unknown error");
  });

  it("a click while a hotkey stop is transcribed is refused with 'Not recording' until the event brings the text", async () => {
    fake.reject("stop_recording", "Not recording");
    const { result } = await mounted();
    act(() => fake.emit("start-recording", null));
    expect(options.onHotkeyTriggered).toHaveBeenCalledTimes(1);
    await act(() => result.current.handleRecordClick());
    expect(result.current.transcription).toBe("Error: Not recording");
    expect(options.notify).toHaveBeenCalledWith("Transcription error", "Not recording");
    act(() => fake.emit("stop-recording", "the real text"));
    expect(result.current.transcription).toBe("the real text");
  });

  it.each([
    ["resolves", (call: HeldCall) => call.resolve(stopResult("first words")), "first words"],
    ["is rejected", (call: HeldCall) => call.reject("Transcription failed: no audio"), "Error: Transcription failed: no audio"],
  ])(
    "a hotkey start during a button stop still shows recording when the stop %s",
    async (_outcome, settleStop, shown) => {
      fake.answer("start_recording", "Recording started").hold("stop_recording");
      const { result } = await mounted();
      await act(() => result.current.handleRecordClick());
      act(() => void result.current.handleRecordClick());
      act(() => fake.emit("start-recording", null));
      fake.answer("is_recording", true);
      settleStop(fake.heldCalls("stop_recording")[0]);
      await flush();
      expect(result.current).toMatchObject({ isRecording: true, isProcessing: false, transcription: shown });
      // The next click stops the recording the hotkey started.
      fake.release("stop_recording").answer("stop_recording", stopResult("second words")).answer("is_recording", false);
      await act(() => result.current.handleRecordClick());
      expect(result.current).toMatchObject({ isRecording: false, transcription: "second words" });
    },
  );

  it.each([
    ["stop-recording", "hotkey words"],
    ["recording-error", "Transcription timed out after 5 minutes"],
  ] as const)("a hotkey start while a hotkey stop is transcribed still shows recording after its %s", async (event, payload) => {
    const { result } = await mounted();
    act(() => fake.emit("start-recording", null));
    // The second press stops (nothing to see until the outcome), the third starts again.
    act(() => fake.emit("start-recording", null));
    fake.answer("is_recording", true);
    act(() => fake.emit(event, payload));
    await flush();
    expect(fake.callsOf("is_recording")).toHaveLength(2);
    expect(result.current.isRecording).toBe(true);
  });

  it("does nothing while a start is on its way", async () => {
    fake.hold("start_recording");
    const { result } = await mounted();
    act(() => void result.current.handleRecordClick());
    act(() => void result.current.handleRecordClick());
    expect(fake.callsOf("start_recording")).toHaveLength(1);
    expect(fake.callsOf("stop_recording")).toHaveLength(0);
  });

  it("a hotkey error shows the error, or 'Unknown error' for an empty payload", async () => {
    const { result } = await mounted();
    act(() => fake.emit("recording-error", "Transcription timed out after 5 minutes"));
    expect(result.current.transcription).toBe("Error: Transcription timed out after 5 minutes");
    act(() => fake.emit("recording-error", ""));
    expect(result.current.transcription).toBe("Error: Unknown error");
    expect(options.notify).toHaveBeenLastCalledWith("Recording error", "Unknown error");
  });
});

describe("import", () => {
  async function withPath(path: string) {
    fake.answer("plugin:dialog|open", path);
    const hook = await mounted();
    await act(() => hook.result.current.handleBrowseImportAudio());
    return hook;
  }

  it("opens the picker for the supported audio files and keeps the chosen path", async () => {
    const { result } = await withPath("/home/ana/talk.m4a");
    expect(result.current.importPath).toBe("/home/ana/talk.m4a");
    expect(fake.callsOf("plugin:dialog|open")[0].args).toEqual({
      options: {
        directory: false,
        multiple: false,
        filters: [{ name: "Supported audio", extensions: ["wav", "mp3", "m4a", "aac"] }],
      },
    });
  });

  it("a dismissed picker changes nothing; a failed one notifies", async () => {
    const { result } = await withPath("/a.wav");
    fake.answer("plugin:dialog|open", null);
    await act(() => result.current.handleBrowseImportAudio());
    expect(result.current.importPath).toBe("/a.wav");
    fake.reject("plugin:dialog|open", "");
    await act(() => result.current.handleBrowseImportAudio());
    expect(options.notify).toHaveBeenCalledWith("Import picker error", "Unable to open file picker");
  });

  it("sends the trimmed path with the history mode of the click and never auto-copies", async () => {
    fake.answer("transcribe_imported_audio", importResult({ savedToHistory: false }));
    const { result } = await withPath("  /home/ana/talk.m4a  ");
    act(() => result.current.setImportPrivateMode(true));
    await act(() => result.current.handleImportAudio());
    expect(fake.callsOf("transcribe_imported_audio")[0].args).toEqual({
      path: "/home/ana/talk.m4a",
      options: { autoCopy: false, historyMode: "private" },
    });
    expect(result.current).toMatchObject({ transcription: "imported words", transcriptionSourceLabel: "talk.m4a" });
    expect(options.notify).toHaveBeenCalledWith("Imported transcription ready", "Private mode skipped history.");
  });

  it.each([
    ["a kept text", "save", importResult(), "Saved to history."],
    ["a failed insert", "save", importResult({ savedToHistory: false, historySaveError: "Failed to insert: database or disk is full" }),
      "Not saved to history: Failed to insert: database or disk is full"],
    ["a private import", "private", importResult({ savedToHistory: false }), "Private mode skipped history."],
    ["a blank text", "save", importResult({ text: "", savedToHistory: false }), "No text to save to history."],
  ] as const)("the notification after %s says where the text went", async (_what, mode, answer, body) => {
    fake.answer("transcribe_imported_audio", answer);
    const { result } = await withPath("/home/ana/talk.m4a");
    act(() => result.current.setImportPrivateMode(mode === "private"));
    await act(() => result.current.handleImportAudio());
    expect(options.notify).toHaveBeenCalledWith("Imported transcription ready", body);
    expect(result.current.transcriptionHistoryError).toBe(answer.historySaveError);
  });

  it("a blank path does nothing", async () => {
    const { result } = await withPath("   ");
    await act(() => result.current.handleImportAudio());
    expect(fake.callsOf("transcribe_imported_audio")).toEqual([]);
  });

  it.each(["Imported transcription cancelled.", "IMPORTED TRANSCRIPTION CANCELLED.", " Imported transcription cancelled.\n"])(
    "a rejection with %j is a cancellation that keeps the earlier transcript",
    async (text) => {
      fake.reject("transcribe_imported_audio", text);
      const { result } = await withPath("/a.wav");
      act(() => fake.emit("stop-recording", "earlier"));
      await act(() => result.current.handleImportAudio());
      expect(result.current).toMatchObject({ transcription: "earlier", isImporting: false });
      expect(options.notify).toHaveBeenLastCalledWith("Import cancelled", "The imported transcription was stopped.");
    },
  );

  it.each([
    "Audio data in cancelled call.m4a is corrupt",
    "Unable to open /home/ana/Cancelled/memo.wav",
    "Imported transcription cancelled. Then the disk failed",
  ])("a failure that only holds the word, %j, is shown as an error, not taken for a cancellation", async (text) => {
    fake.reject("transcribe_imported_audio", text);
    const { result } = await withPath("/a.wav");
    await act(() => result.current.handleImportAudio());
    expect(result.current).toMatchObject({ transcription: `Error: ${text}`, isTranscriptionError: true, isImporting: false });
    expect(options.notify).toHaveBeenLastCalledWith("Import error", text);
    // Copy is for transcripts: the error text never goes to the clipboard.
    expect(await act(() => result.current.handleCopyTranscription())).toBe(false);
    expect(fake.callsOf("plugin:clipboard-manager|write_text")).toEqual([]);
  });

  it("another rejection shows the error and raises 'Import error'", async () => {
    fake.reject("transcribe_imported_audio", "Imported audio is too long (130.2 minutes). The current limit is 120 minutes.");
    const { result } = await withPath("/a.wav");
    await act(() => result.current.handleImportAudio());
    expect(result.current.transcription).toBe(
      "Error: Imported audio is too long (130.2 minutes). The current limit is 120 minutes.",
    );
    expect(options.notify).toHaveBeenLastCalledWith(
      "Import error",
      "Imported audio is too long (130.2 minutes). The current limit is 120 minutes.",
    );
  });

  it("cancel: marks cancelling, goes back when nothing ran, and a late 'false' after the result leaves idle", async () => {
    fake.hold("transcribe_imported_audio").hold("cancel_imported_audio_transcription");
    const { result } = await withPath("/a.wav");
    act(() => void result.current.handleImportAudio());
    act(() => void result.current.handleCancelImportAudio());
    expect(result.current.isImportCancelling).toBe(true);
    act(() => void result.current.handleCancelImportAudio());
    expect(fake.callsOf("cancel_imported_audio_transcription")).toHaveLength(1);

    fake.heldCalls("transcribe_imported_audio")[0].resolve(importResult());
    await flush();
    fake.heldCalls("cancel_imported_audio_transcription")[0].resolve(false);
    await flush();
    expect(result.current).toMatchObject({ isImporting: false, isImportCancelling: false, transcription: "imported words" });
  });

  it("a refused cancel clears the mark and notifies", async () => {
    fake.hold("transcribe_imported_audio").reject("cancel_imported_audio_transcription", "busy");
    const { result } = await withPath("/a.wav");
    act(() => void result.current.handleImportAudio());
    await act(() => result.current.handleCancelImportAudio());
    expect(result.current).toMatchObject({ isImporting: true, isImportCancelling: false });
    expect(options.notify).toHaveBeenCalledWith("Cancel import error", "busy");
  });

  it("a hotkey press refused during an import shows its error and leaves the import cancellable", async () => {
    fake.hold("transcribe_imported_audio").answer("cancel_imported_audio_transcription", true);
    const { result } = await withPath("/a.wav");
    act(() => void result.current.handleImportAudio());
    act(() => fake.emit("recording-error", "Imported audio transcription is already running"));
    await flush();
    expect(result.current).toMatchObject({
      isImporting: true,
      isProcessing: true,
      transcription: "Error: Imported audio transcription is already running",
    });
    await act(() => result.current.handleCancelImportAudio());
    expect(fake.callsOf("cancel_imported_audio_transcription")).toHaveLength(1);
    fake.heldCalls("transcribe_imported_audio")[0].reject("Imported transcription cancelled.");
    await flush();
    expect(result.current.isImporting).toBe(false);
    expect(options.notify).toHaveBeenLastCalledWith("Import cancelled", "The imported transcription was stopped.");
  });
});

describe("copy and clear", () => {
  it("copies what the transcript shows and marks it copied; a blank transcript or a copy under way gives false", async () => {
    fake.hold("plugin:clipboard-manager|write_text");
    const { result } = await mounted();
    await expect(result.current.handleCopyTranscription()).resolves.toBe(false);
    act(() => fake.emit("transcription-partial", { text: "x", is_final: false, aggregate: "some words" }));
    let first: Promise<boolean> | undefined;
    act(() => {
      first = result.current.handleCopyTranscription();
    });
    expect(result.current.isCopying).toBe(true);
    await expect(result.current.handleCopyTranscription()).resolves.toBe(false);
    fake.heldCalls("plugin:clipboard-manager|write_text")[0].resolve(null);
    await act(async () => {
      await expect(first).resolves.toBe(true);
    });
    expect(result.current).toMatchObject({ isCopying: false, isTranscriptionCopied: true });
    expect(fake.callsOf("plugin:clipboard-manager|write_text")[0].args).toEqual({ text: "some words" });
  });

  it("a failed copy only clears the copying mark", async () => {
    fake.reject("plugin:clipboard-manager|write_text", "no clipboard");
    vi.stubGlobal("navigator", {});
    const { result } = await mounted();
    act(() => fake.emit("recording-error", "boom"));
    let copied: boolean | undefined;
    await act(async () => {
      copied = await result.current.handleCopyTranscription();
    });
    expect(copied).toBe(false);
    expect(result.current).toMatchObject({ isCopying: false, transcription: "Error: boom" });
    vi.unstubAllGlobals();
  });

  it("clear empties a shown transcript and ignores an empty one", async () => {
    const { result } = await mounted();
    act(() => result.current.handleClearTranscription());
    act(() => fake.emit("recording-error", "boom"));
    act(() => result.current.handleClearTranscription());
    expect(result.current).toMatchObject({ transcription: "", hasTranscription: false, lastUpdatedAt: null });
  });
});

describe("model download", () => {
  it("asks again whether the recognizer is ready when a download completes", async () => {
    await mounted();
    fake.answer("is_sherpa_ready", true);
    act(() => fake.emit("model-download-state", { type: "Complete" }));
    await flush();
    expect(options.updateWarmupState).toHaveBeenCalledWith(READY);
  });
});
