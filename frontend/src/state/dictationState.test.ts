// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { TranscriptionResult } from "../bridge/types";
import {
  classifyStatusKind,
  dictationReducer,
  initialDictationState,
  type DictationActivity,
  type DictationState,
  type TranscriptState,
} from "./dictationState";
import { fixedProgressText } from "./progressText";

const NOW = 1_750_000_000_000;
const withActivity = (activity: DictationActivity, extra: Partial<DictationState> = {}): DictationState => ({
  ...initialDictationState,
  activity,
  ...extra,
});
const idle: DictationActivity = { kind: "idle" };
const starting: DictationActivity = { kind: "startingRecording" };
const recording: DictationActivity = { kind: "recording" };
const stopping: DictationActivity = { kind: "stoppingRecording" };
const importing: DictationActivity = { kind: "importing", cancelling: false };
const cancelling: DictationActivity = { kind: "importing", cancelling: true };
const earlier: TranscriptState = {
  kind: "content",
  text: "earlier words",
  sourceLabel: "Microphone",
  copiedToClipboard: true,
  updatedAt: 1,
  historySaveError: null,
};
const failure: TranscriptState = { kind: "error", message: "Error: disk full", updatedAt: 2 };

function result(overrides: Partial<TranscriptionResult> = {}): TranscriptionResult {
  return { text: "imported words", copiedToClipboard: false, savedToHistory: true, sourceName: "talk.m4a", durationMs: 4000, historySaveError: null, ...overrides };
}

describe("dictationReducer: the activity", () => {
  it.each([
    ["idle", idle, { type: "recordingStartRequested" }, starting],
    ["starting", starting, { type: "recordingStarted" }, recording],
    ["importing (hotkey start)", importing, { type: "recordingStarted" }, recording],
    ["idle", idle, { type: "recordingAlreadyActive" }, recording],
    ["starting", starting, { type: "recordingAlreadyActive" }, starting],
    ["importing", importing, { type: "recordingAlreadyActive" }, importing],
    ["recording", recording, { type: "recordingStopRequested" }, stopping],
    ["idle", idle, { type: "importRequested" }, importing],
    ["importing", importing, { type: "importCancelRequested" }, cancelling],
    ["cancelling", cancelling, { type: "importCancelUnavailable" }, importing],
    ["cancelling", cancelling, { type: "importCancelFailed" }, importing],
    ["idle", idle, { type: "importCancelUnavailable" }, idle],
    ["idle", idle, { type: "importCancelFailed" }, idle],
    ["cancelling", cancelling, { type: "importCancelled" }, idle],
    ["starting", starting, { type: "progressResolved", message: "Error: x", kind: "error" }, idle],
    ["stopping", stopping, { type: "progressResolved", message: "Error: x", kind: "error" }, idle],
    ["importing", importing, { type: "progressResolved", message: "Error: x", kind: "error" }, idle],
    ["cancelling", cancelling, { type: "progressResolved", message: "Error: x", kind: "error" }, idle],
    ["recording", recording, { type: "progressResolved", message: "Error: x", kind: "error" }, recording],
  ] as const)("from %s, %o gives the next activity", (_from, activity, action, next) => {
    expect(dictationReducer(withActivity(activity), action).activity).toEqual(next);
  });

  it.each(["success", "progress", "info"])("a progress text of kind %s changes nothing", (kind) => {
    for (const activity of [starting, stopping, importing, recording]) {
      const state = withActivity(activity);
      expect(dictationReducer(state, { type: "progressResolved", message: "x", kind })).toBe(state);
    }
  });

  it("an action that changes nothing gives back the same record", () => {
    const state = withActivity(recording, { transcriptState: earlier, importPath: "/a.wav" });
    expect(dictationReducer(state, { type: "recordingStarted" })).toBe(state);
    expect(dictationReducer(state, { type: "importPathSelected", path: "/a.wav" })).toBe(state);
    expect(dictationReducer(state, { type: "copySucceeded" })).toBe(state);
    expect(dictationReducer(state, { type: "copyFailed" })).toBe(state);
  });

  it("a guarded action that does not apply gives back the same record", () => {
    const state = withActivity(starting);
    expect(dictationReducer(state, { type: "recordingAlreadyActive" })).toBe(state);
    const done = withActivity(idle);
    expect(dictationReducer(done, { type: "importCancelUnavailable" })).toBe(done);
  });

  it("an action outside the table gives back the same record", () => {
    const state = withActivity(recording, { transcriptState: earlier });
    expect(dictationReducer(state, { type: "somethingElse" })).toBe(state);
    expect(dictationReducer(state, { type: "toString" })).toBe(state);
    expect(dictationReducer(state, { type: "__proto__" })).toBe(state);
  });
});

describe("dictationReducer: the transcript", () => {
  it("a stop with an empty text shows the placeholder, from the microphone, not marked copied", () => {
    const next = dictationReducer(initialDictationState, { type: "recordingStopped", text: "", nowMs: NOW });
    expect(next.activity).toEqual(idle);
    expect(next.transcriptState).toEqual({
      kind: "content",
      text: "No transcription available",
      sourceLabel: "Microphone",
      copiedToClipboard: false,
      updatedAt: NOW,
      historySaveError: null,
    });
  });

  it("a text of blanks only is kept as it is, not marked copied", () => {
    const next = dictationReducer(initialDictationState, { type: "recordingStopped", text: " \n\t ", nowMs: NOW });
    expect(next.transcriptState).toMatchObject({ text: " \n\t ", copiedToClipboard: false });
  });

  it("a blank import is not marked copied even with copying on", () => {
    const next = dictationReducer(withActivity(importing), {
      type: "importSucceeded",
      result: result({ text: "  ", copiedToClipboard: true }),
      nowMs: NOW,
    });
    expect(next.transcriptState).toMatchObject({ copiedToClipboard: false });
  });

  it("a partial replaces the transcript, not marked copied, and leaves the activity", () => {
    const next = dictationReducer(withActivity(recording, { transcriptState: failure }), {
      type: "partialTranscriptionReceived",
      text: "hello there",
      nowMs: NOW,
    });
    expect(next.activity).toEqual(recording);
    expect(next.transcriptState).toEqual({
      kind: "content",
      text: "hello there",
      sourceLabel: "Microphone",
      copiedToClipboard: false,
      updatedAt: NOW,
      historySaveError: null,
    });
  });

  it.each([
    ["recordingStartFailed", [starting, stopping, recording, cancelling]],
    ["recordingStopFailed", [starting, stopping, recording, cancelling]],
    ["recordingErrored", [starting, stopping, recording]],
    ["importFailed", [starting, stopping, recording, cancelling]],
  ] as const)(
    "%s shows the error behind 'Error: ' and ends in idle from %o",
    (type, activities) => {
      for (const activity of activities) {
        const next = dictationReducer(withActivity(activity, { transcriptState: earlier }), {
          type,
          errorMessage: "No microphone input device available.",
          nowMs: NOW,
        });
        expect(next.activity).toEqual(idle);
        expect(next.transcriptState).toEqual({
          kind: "error",
          message: "Error: No microphone input device available.",
          updatedAt: NOW,
        });
      }
    },
  );

  it.each([importing, cancelling])("a recording error leaves a running import %o as it is and shows the error", (activity) => {
    const next = dictationReducer(withActivity(activity, { transcriptState: earlier }), {
      type: "recordingErrored",
      errorMessage: "Imported audio transcription is already running",
      nowMs: NOW,
    });
    expect(next.activity).toEqual(activity);
    expect(next.transcriptState).toEqual({
      kind: "error",
      message: "Error: Imported audio transcription is already running",
      updatedAt: NOW,
    });
  });

  it.each([
    ["the file name and the copied mark of the result", result({ copiedToClipboard: true }), "talk.m4a", true],
    ["'Imported audio' for an empty source name", result({ sourceName: "" }), "Imported audio", false],
  ])("an import shows %s", (_what, importResult, label, copied) => {
    const next = dictationReducer(withActivity(importing), { type: "importSucceeded", result: importResult, nowMs: NOW });
    expect(next.activity).toEqual(idle);
    expect(next.transcriptState).toEqual({
      kind: "content",
      text: "imported words",
      sourceLabel: label,
      copiedToClipboard: copied,
      updatedAt: NOW,
      historySaveError: null,
    });
  });

  it("a stop or an import the history could not keep carries the reason until the transcript changes", () => {
    const locked = "Failed to insert: database is locked";
    const stopped = dictationReducer(withActivity(stopping), { type: "recordingStopped", text: "ab", nowMs: NOW, historySaveError: locked });
    expect(stopped.transcriptState).toMatchObject({ kind: "content", text: "ab", copiedToClipboard: true, historySaveError: locked });
    const full = "Failed to insert: database or disk is full";
    const imported = dictationReducer(withActivity(importing), {
      type: "importSucceeded",
      result: result({ savedToHistory: false, historySaveError: full }),
      nowMs: NOW,
    });
    expect(imported.transcriptState).toMatchObject({ sourceLabel: "talk.m4a", historySaveError: full });
    // A copy of the text does not store it; the next dictation's live text is a new transcript.
    const copied = dictationReducer({ ...stopped, isCopying: true }, { type: "copySucceeded" });
    expect(copied.transcriptState).toMatchObject({ historySaveError: locked });
    const next = dictationReducer(withActivity(recording, { transcriptState: stopped.transcriptState }), {
      type: "partialTranscriptionReceived",
      text: "new words",
      nowMs: NOW + 1,
    });
    expect(next.transcriptState).toMatchObject({ text: "new words", historySaveError: null });
  });

  it("a cancelled import leaves the earlier transcript in place", () => {
    const next = dictationReducer(withActivity(cancelling, { transcriptState: earlier }), { type: "importCancelled" });
    expect(next.transcriptState).toBe(earlier);
  });
});

describe("dictationReducer: import choices and copy", () => {
  it("keeps the chosen path and the history mode", () => {
    let state = dictationReducer(initialDictationState, { type: "importPathSelected", path: "/home/ana/talk.m4a" });
    state = dictationReducer(state, { type: "importPrivateModeSet", enabled: true });
    expect(state).toMatchObject({ importPath: "/home/ana/talk.m4a", importHistoryMode: "private" });
    expect(dictationReducer(state, { type: "importPrivateModeSet", enabled: false }).importHistoryMode).toBe("save");
  });

  it.each([
    ["a content transcript is marked copied", { ...earlier, copiedToClipboard: false }, { ...earlier, copiedToClipboard: true }],
    ["an error transcript stays as it was", failure, failure],
    ["an empty transcript stays as it was", { kind: "empty" } as TranscriptState, { kind: "empty" }],
  ])("copySucceeded: %s", (_what, before, after) => {
    const copying = withActivity(idle, { transcriptState: before, isCopying: true });
    const next = dictationReducer(copying, { type: "copySucceeded" });
    expect(next.isCopying).toBe(false);
    expect(next.transcriptState).toEqual(after);
  });

  it("copy requested and failed only move the copying mark; clearing empties an error too", () => {
    const requested = dictationReducer(withActivity(idle, { transcriptState: failure }), { type: "copyRequested" });
    expect(requested.isCopying).toBe(true);
    const failed = dictationReducer(requested, { type: "copyFailed" });
    expect(failed).toMatchObject({ isCopying: false, transcriptState: failure });
    expect(dictationReducer(failed, { type: "transcriptionCleared" }).transcriptState).toEqual({ kind: "empty" });
  });

  it("a handled action leaves the old record untouched", () => {
    const before = withActivity(recording, { transcriptState: earlier });
    const snapshot = structuredClone(before);
    dictationReducer(before, { type: "recordingStopped", text: "new", nowMs: NOW });
    expect(before).toEqual(snapshot);
  });
});

describe("classifyStatusKind", () => {
  it.each([
    ["Transcription complete!", undefined, "success"],
    ["Stopping recording and preparing audio...", undefined, "progress"],
    ["Imported transcription cancelled.", undefined, "info"],
    ["Cancelling imported audio...", "progress", "progress"],
    ["Warm-up failed: no such file", undefined, "error"],
    ["Model failed although ready", undefined, "error"],
    ["Sherpa model ready.", "error", "success"],
    ["Copied to clipboard.", undefined, "success"],
    ["DOWNLOAD FAILED", undefined, "error"],
    ["Preparing imported audio: failed takes.wav", undefined, "error"],
    ["Preparing imported audio: error log.mp3", undefined, "error"],
    ["Warming up", undefined, "progress"],
  ])("%j (fallback %s) gives %s", (message, fallback, kind) => {
    expect(classifyStatusKind(message, fallback)).toBe(kind);
  });

  it("reads an import's progress text without the file name it quotes", () => {
    for (const name of ["failed takes.wav", "error log.mp3", "model notes.m4a", "ready.aac"]) {
      expect(classifyStatusKind(fixedProgressText(`Preparing imported audio: ${name}`))).toBe("progress");
    }
    expect(fixedProgressText("Error: Failed to decode audio")).toBe("Error: Failed to decode audio");
  });
});
