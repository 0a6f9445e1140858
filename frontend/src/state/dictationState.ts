// The current dictation or import as one record, changed only by dictationReducer. The activity
// moves: idle -> startingRecording -> recording -> stoppingRecording -> idle (record button), any ->
// recording (the hotkey's start event), idle -> importing -> importing(cancelling) -> idle; every
// stop, failure or import outcome ends in idle, except that a recording error leaves a running
// import running. An action outside the table gives back the same record.
import type { TranscriptionResult } from "../bridge/types";

export type DictationActivity =
  | { kind: "idle" }
  | { kind: "startingRecording" }
  | { kind: "recording" }
  | { kind: "stoppingRecording" }
  | { kind: "importing"; cancelling: boolean };

export type TranscriptState =
  | { kind: "empty" }
  | {
      kind: "content";
      text: string;
      sourceLabel: string;
      copiedToClipboard: boolean;
      updatedAt: number;
      // Why the history could not keep this text; null when it did or was not asked to.
      historySaveError: string | null;
    }
  | { kind: "error"; message: string; updatedAt: number };

export type ImportHistoryMode = "save" | "private";

export interface DictationState {
  activity: DictationActivity;
  transcriptState: TranscriptState;
  importPath: string;
  importHistoryMode: ImportHistoryMode;
  isCopying: boolean;
}

export const initialDictationState: DictationState = {
  activity: { kind: "idle" },
  transcriptState: { kind: "empty" },
  importPath: "",
  importHistoryMode: "save",
  isCopying: false,
};

export type StatusKind = "error" | "success" | "progress" | "info" | (string & {});

export type DictationAction =
  | { type: "progressResolved"; message: string; kind: StatusKind }
  | { type: "partialTranscriptionReceived"; text: string; nowMs: number }
  | { type: "recordingAlreadyActive" }
  | { type: "recordingStartRequested" }
  | { type: "recordingStarted" }
  | { type: "recordingStartFailed"; errorMessage: string; nowMs: number }
  | { type: "recordingStopRequested" }
  | { type: "recordingStopped"; text: string; nowMs: number; historySaveError?: string | null }
  | { type: "recordingStopFailed"; errorMessage: string; nowMs: number }
  | { type: "recordingErrored"; errorMessage: string; nowMs: number }
  | { type: "importPathSelected"; path: string }
  | { type: "importPrivateModeSet"; enabled: boolean }
  | { type: "importRequested" }
  | { type: "importSucceeded"; result: TranscriptionResult; nowMs: number }
  | { type: "importFailed"; errorMessage: string; nowMs: number }
  | { type: "importCancelled" }
  | { type: "importCancelRequested" }
  | { type: "importCancelUnavailable" }
  | { type: "importCancelFailed" }
  | { type: "copyRequested" }
  | { type: "copySucceeded" }
  | { type: "copyFailed" }
  | { type: "transcriptionCleared" };

type GroupReducer = (state: DictationState, action: DictationAction) => DictationState;

const IDLE: DictationActivity = { kind: "idle" };
const EMPTY_TEXT_PLACEHOLDER = "No transcription available";

// A blank text is never marked copied: the native side leaves the clipboard as it was.
function content(
  text: string,
  sourceLabel: string,
  copiedToClipboard: boolean,
  updatedAt: number,
  historySaveError: string | null = null,
): TranscriptState {
  const shown = text === "" ? EMPTY_TEXT_PLACEHOLDER : text;
  const copied = copiedToClipboard && text.trim() !== "";
  return { kind: "content", text: shown, sourceLabel, copiedToClipboard: copied, updatedAt, historySaveError };
}

function failed(state: DictationState, errorMessage: string, nowMs: number): DictationState {
  return { ...state, activity: IDLE, transcriptState: { kind: "error", message: `Error: ${errorMessage}`, updatedAt: nowMs } };
}

function progressReducer(state: DictationState, action: DictationAction): DictationState {
  switch (action.type) {
    case "progressResolved":
      if (action.kind !== "error" || state.activity.kind === "recording" || state.activity.kind === "idle") return state;
      return { ...state, activity: IDLE };
    case "partialTranscriptionReceived":
      return { ...state, transcriptState: content(action.text, "Microphone", false, action.nowMs) };
    default:
      return state;
  }
}

function recordingReducer(state: DictationState, action: DictationAction): DictationState {
  switch (action.type) {
    case "recordingAlreadyActive":
      return state.activity.kind === "idle" ? { ...state, activity: { kind: "recording" } } : state;
    case "recordingStartRequested":
      return { ...state, activity: { kind: "startingRecording" } };
    case "recordingStarted":
      return { ...state, activity: { kind: "recording" } };
    case "recordingStopRequested":
      return { ...state, activity: { kind: "stoppingRecording" } };
    case "recordingStopped":
      return {
        ...state,
        activity: IDLE,
        transcriptState: content(action.text, "Microphone", true, action.nowMs, action.historySaveError ?? null),
      };
    case "recordingStartFailed":
    case "recordingStopFailed":
      return failed(state, action.errorMessage, action.nowMs);
    case "recordingErrored":
      // A hotkey press refused while an import runs: the import goes on and stays cancellable.
      if (state.activity.kind === "importing") return { ...failed(state, action.errorMessage, action.nowMs), activity: state.activity };
      return failed(state, action.errorMessage, action.nowMs);
    default:
      return state;
  }
}

function importReducer(state: DictationState, action: DictationAction): DictationState {
  switch (action.type) {
    case "importPathSelected":
      return { ...state, importPath: action.path };
    case "importPrivateModeSet":
      return { ...state, importHistoryMode: action.enabled ? "private" : "save" };
    case "importRequested":
      return { ...state, activity: { kind: "importing", cancelling: false } };
    case "importSucceeded": {
      const { result } = action;
      const sourceLabel = result.sourceName ? result.sourceName : "Imported audio";
      return {
        ...state,
        activity: IDLE,
        transcriptState: content(result.text, sourceLabel, result.copiedToClipboard, action.nowMs, result.historySaveError ?? null),
      };
    }
    case "importFailed":
      return failed(state, action.errorMessage, action.nowMs);
    case "importCancelled":
      return { ...state, activity: IDLE };
    case "importCancelRequested":
      return { ...state, activity: { kind: "importing", cancelling: true } };
    case "importCancelUnavailable":
    case "importCancelFailed":
      return state.activity.kind === "importing" ? { ...state, activity: { kind: "importing", cancelling: false } } : state;
    default:
      return state;
  }
}

function copyReducer(state: DictationState, action: DictationAction): DictationState {
  switch (action.type) {
    case "copyRequested":
      return { ...state, isCopying: true };
    case "copySucceeded": {
      const transcript = state.transcriptState;
      return {
        ...state,
        isCopying: false,
        transcriptState: transcript.kind === "content" ? { ...transcript, copiedToClipboard: true } : transcript,
      };
    }
    case "copyFailed":
      return { ...state, isCopying: false };
    case "transcriptionCleared":
      return { ...state, transcriptState: { kind: "empty" } };
    default:
      return state;
  }
}

const GROUPS: Record<DictationAction["type"], GroupReducer> = {
  progressResolved: progressReducer,
  partialTranscriptionReceived: progressReducer,
  recordingAlreadyActive: recordingReducer,
  recordingStartRequested: recordingReducer,
  recordingStarted: recordingReducer,
  recordingStartFailed: recordingReducer,
  recordingStopRequested: recordingReducer,
  recordingStopped: recordingReducer,
  recordingStopFailed: recordingReducer,
  recordingErrored: recordingReducer,
  importPathSelected: importReducer,
  importPrivateModeSet: importReducer,
  importRequested: importReducer,
  importSucceeded: importReducer,
  importFailed: importReducer,
  importCancelled: importReducer,
  importCancelRequested: importReducer,
  importCancelUnavailable: importReducer,
  importCancelFailed: importReducer,
  copyRequested: copyReducer,
  copySucceeded: copyReducer,
  copyFailed: copyReducer,
  transcriptionCleared: copyReducer,
};

// Two flat records with the same keys and values.
function sameRecord(a: object, b: object): boolean {
  const left = a as Record<string, unknown>;
  const right = b as Record<string, unknown>;
  const keys = Object.keys(left);
  return keys.length === Object.keys(right).length && keys.every((key) => left[key] === right[key]);
}

function sameState(a: DictationState, b: DictationState): boolean {
  return (
    a.importPath === b.importPath &&
    a.importHistoryMode === b.importHistoryMode &&
    a.isCopying === b.isCopying &&
    sameRecord(a.activity, b.activity) &&
    sameRecord(a.transcriptState, b.transcriptState)
  );
}

export function dictationReducer(state: DictationState, action: DictationAction | { type: string }): DictationState {
  const group = Object.hasOwn(GROUPS, action.type) ? GROUPS[action.type as DictationAction["type"]] : undefined;
  if (!group) return state;
  const next = group(state, action as DictationAction);
  // An action that changes nothing gives back the same record, so no view is drawn again.
  return sameState(state, next) ? state : next;
}

// The text of a transcript as the views show it.
// The native import's text for a cancelled import. Only this text is a cancellation: a failure
// whose text merely holds the word (a file named "cancelled call.m4a") is a failure.
export const IMPORT_CANCELLED_TEXT = "Imported transcription cancelled.";

export function isImportCancellation(message: string): boolean {
  return message.trim().toLowerCase() === IMPORT_CANCELLED_TEXT.toLowerCase();
}

export function transcriptText(transcript: TranscriptState): string {
  if (transcript.kind === "content") return transcript.text;
  if (transcript.kind === "error") return transcript.message;
  return "";
}

const STATUS_TERMS: ReadonlyArray<readonly [StatusKind, readonly string[]]> = [
  ["error", ["error", "failed"]],
  ["success", ["ready", "complete", "copied"]],
  ["progress", ["starting", "preparing", "stopping", "warming"]],
];

// Sorts a progress text by the words in it; the first group with a term in the text decides, even
// against the fallback kind.
export function classifyStatusKind(message: string, fallbackKind: StatusKind = "info"): StatusKind {
  const lowered = message.toLowerCase();
  for (const [kind, terms] of STATUS_TERMS) {
    if (terms.some((term) => lowered.includes(term))) return kind;
  }
  return fallbackKind;
}
