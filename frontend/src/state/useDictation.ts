// The controller between the dictation state and the native side. The record button and the import
// controls send commands and learn the outcome from their results; a dictation driven by the global
// hotkey is learnt only from the events "start-recording", "stop-recording" and "recording-error".
// Progress texts and partial transcripts arrive as events either way. The controller also feeds the
// warm-up status, raises notifications and reports the first dictation milestone.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { captureAnalyticsEvent } from "../analytics";
import * as native from "../bridge/commands";
import { dialog } from "../bridge/native";
import type { PartialTranscript, TranscriptionResult } from "../bridge/types";
import { copyTextToClipboard } from "./clipboard";
import {
  classifyStatusKind,
  dictationReducer,
  initialDictationState,
  isImportCancellation,
  transcriptText,
  type DictationAction,
  type DictationState,
  type StatusKind,
} from "./dictationState";
import type { Notify } from "./notifier";
import { fixedProgressText } from "./progressText";
import { createSubscriptionSet } from "./subscriptions";
import type { WarmupPayload } from "./warmupStatus";

export interface DictationRuntime {
  nowMs(): number;
}

export interface DictationOptions {
  updateWarmupState: (payload: WarmupPayload) => void;
  onHotkeyTriggered?: () => void;
  notify?: Notify;
  runtime?: DictationRuntime;
}

export interface DictationController {
  isRecording: boolean;
  isProcessing: boolean;
  isImporting: boolean;
  isImportCancelling: boolean;
  transcription: string;
  transcriptionSourceLabel: string | null;
  isTranscriptionCopied: boolean;
  // Why the history could not keep the transcript shown; null when it did or was not asked to.
  transcriptionHistoryError: string | null;
  hasTranscription: boolean;
  isTranscriptionError: boolean;
  lastUpdatedAt: number | null;
  isCopying: boolean;
  importPath: string;
  importPrivateMode: boolean;
  handleRecordClick: () => Promise<void>;
  handleImportAudio: () => Promise<void>;
  handleCancelImportAudio: () => Promise<void>;
  handleBrowseImportAudio: () => Promise<void>;
  handleCopyTranscription: () => Promise<boolean>;
  handleClearTranscription: () => void;
  setImportPrivateMode: (enabled: boolean) => void;
}

const SYSTEM_CLOCK: DictationRuntime = { nowMs: () => Date.now() };
const READY_PAYLOAD = { message: "Sherpa model ready.", progress: 100, state: "ready" } as const;
const FIRST_DICTATION = "first_successful_dictation";
const IMPORT_FILTERS = [{ name: "Supported audio", extensions: ["wav", "mp3", "m4a", "aac"] }];

// The text of a rejection, "Unknown error" when it has none.
export function errorText(error: unknown): string {
  const text = error instanceof Error ? error.message : error === undefined || error === null ? "" : String(error);
  return text === "" ? "Unknown error" : text;
}

export interface NormalizedProgress {
  message: string;
  kind: StatusKind;
  warmupPayload: WarmupPayload;
}

// Reads both forms of a "transcription-progress" payload; null for no payload.
export function normalizeProgressPayload(payload: unknown): NormalizedProgress | null {
  if (payload === null || payload === undefined) return null;
  if (typeof payload === "string") return { message: payload, kind: "info", warmupPayload: payload };
  if (typeof payload === "object") {
    const record = payload as Record<string, unknown>;
    const present = (key: string) => record[key] !== undefined && record[key] !== null;
    const message = present("message")
      ? String(record.message)
      : present("text")
        ? String(record.text)
        : JSON.stringify(payload, null, 2);
    const kind = present("kind") ? String(record.kind) : "info";
    return { message, kind, warmupPayload: { message, progress: record.progress, state: record.state } };
  }
  const text = String(payload);
  return { message: text, kind: "info", warmupPayload: text };
}

function hasText(text: string): boolean {
  return text.trim() !== "";
}

// The text of a stop's answer and why the history did not keep it, if it did not.
export function readStopResult(reply: unknown): { text: string; historySaveError: string | null } {
  if (typeof reply === "string") return { text: reply, historySaveError: null };
  const record = (reply ?? {}) as Partial<Record<"text" | "historySaveError", unknown>>;
  return {
    text: typeof record.text === "string" ? record.text : "",
    historySaveError: typeof record.historySaveError === "string" && record.historySaveError !== "" ? record.historySaveError : null,
  };
}

// The body of the notification that an import finished: where its text went.
export function importHistoryNotice(result: TranscriptionResult, historyMode: "save" | "private"): string {
  if (result.savedToHistory) return "Saved to history.";
  if (result.historySaveError) return `Not saved to history: ${result.historySaveError}`;
  return historyMode === "private" ? "Private mode skipped history." : "No text to save to history.";
}

export function useDictation(options: DictationOptions): DictationController {
  const [state, setState] = useState<DictationState>(initialDictationState);
  // The state as the handlers see it between renders: two clicks before a redraw still see the
  // first click's action.
  const stateRef = useRef(state);
  const optionsRef = useRef(options);
  optionsRef.current = options;
  const activeRef = useRef(false);
  const milestones = useRef(new Set<string>());

  const now = () => (optionsRef.current.runtime ?? SYSTEM_CLOCK).nowMs();
  const notify = (title: string, body: string) => optionsRef.current.notify?.(title, body);

  const dispatch = useCallback((action: DictationAction) => {
    if (!activeRef.current) return;
    const next = dictationReducer(stateRef.current, action);
    if (next === stateRef.current) return;
    stateRef.current = next;
    setState(next);
  }, []);

  // Asks whether the recognizer exists and, when it does, marks the warm-up ready. Run at start and
  // again after each recording or import and each completed model download, since either may have
  // created the recognizer after the start-up warm-up had failed.
  const refreshSherpaReady = useCallback(async (isLive: () => boolean) => {
    try {
      if ((await native.isSherpaReady()) && isLive()) optionsRef.current.updateWarmupState(READY_PAYLOAD);
    } catch (error) {
      console.warn("Unable to verify Sherpa warm-up status:", error);
    }
  }, []);
  const refreshAfterOutcome = () => void refreshSherpaReady(() => activeRef.current);

  // Hands the warm-up status the warm-up's last report, which the native side keeps: reports sent
  // before the page subscribed (a warm-up that failed at once) are never seen as events.
  const readWarmupReport = useCallback(async (isLive: () => boolean) => {
    try {
      const report = await native.getWarmupReport();
      if (report && isLive()) optionsRef.current.updateWarmupState(report);
    } catch (error) {
      console.warn("Unable to read the warm-up report:", error);
    }
  }, []);

  // Asks whether the microphone records and, when it does, shows the recording. Run at start and
  // after every stop outcome: a hotkey press while a stop is transcribed starts a new recording, and
  // the older stop's outcome must not leave the page showing idle over it.
  const syncRecordingState = useCallback(
    async (isLive: () => boolean) => {
      try {
        if ((await native.isRecording()) && isLive()) dispatch({ type: "recordingAlreadyActive" });
      } catch (error) {
        if (isLive()) console.error("Error checking recording state:", error);
      }
    },
    [dispatch],
  );
  const afterStopOutcome = () => {
    void syncRecordingState(() => activeRef.current);
    refreshAfterOutcome();
  };

  const reportMilestone = useCallback((name: string, properties: Record<string, unknown>) => {
    if (milestones.current.has(name)) return;
    milestones.current.add(name);
    void captureAnalyticsEvent(name, properties).then((accepted) => {
      if (!accepted) milestones.current.delete(name);
    });
  }, []);

  useEffect(() => {
    activeRef.current = true;
    const subscriptions = createSubscriptionSet("Failed to remove listener");
    const live = () => !subscriptions.closed;

    const onProgress = (payload: unknown) => {
      if (!live()) return;
      const progress = normalizeProgressPayload(payload);
      if (!progress || progress.message === "") return;
      const kind = classifyStatusKind(fixedProgressText(progress.message), progress.kind);
      dispatch({ type: "progressResolved", message: progress.message, kind });
      optionsRef.current.updateWarmupState(progress.warmupPayload);
    };

    const onPartial = (payload: unknown) => {
      if (!live()) return;
      const partial = (payload ?? {}) as Partial<PartialTranscript>;
      const text = partial.aggregate ?? partial.text ?? "";
      if (typeof text !== "string" || !hasText(text)) return;
      dispatch({ type: "partialTranscriptionReceived", text, nowMs: now() });
      if (partial.is_final === true) reportMilestone(FIRST_DICTATION, { source: "streaming" });
    };

    const onHotkeyStart = () => {
      if (!live()) return;
      dispatch({ type: "recordingStarted" });
      optionsRef.current.onHotkeyTriggered?.();
      notify("Recording started", "Listening for speech...");
    };

    const onHotkeyStop = (payload: unknown) => {
      if (!live()) return;
      const text = typeof payload === "string" ? payload : "";
      dispatch({ type: "recordingStopped", text, nowMs: now() });
      // A blank transcript is not copied: the clipboard keeps what the user had there.
      if (hasText(text)) notify("Transcription ready", "Copied to clipboard.");
      else notify("No transcription", "Nothing was heard; the clipboard was left as it was.");
      afterStopOutcome();
    };

    const onRecordingError = (payload: unknown) => {
      if (!live()) return;
      const error = payload === null || payload === undefined || payload === "" ? "Unknown error" : String(payload);
      dispatch({ type: "recordingErrored", errorMessage: error, nowMs: now() });
      notify("Recording error", error);
      afterStopOutcome();
    };

    const onDownloadState = (payload: unknown) => {
      if (live() && (payload as { type?: unknown } | null)?.type === "Complete") void refreshSherpaReady(live);
    };

    // Each step waits for the one before; after a teardown no further step is taken.
    const steps: Array<() => Promise<void>> = [
      () => subscriptions.add(native.onTranscriptionProgress(onProgress)),
      () => subscriptions.add(native.onTranscriptionPartial(onPartial)),
      () => syncRecordingState(live),
      () => readWarmupReport(live),
      () => refreshSherpaReady(live),
      () => subscriptions.add(native.onStartRecording(onHotkeyStart)),
      () => subscriptions.add(native.onStopRecording(onHotkeyStop)),
      () => subscriptions.add(native.onRecordingError(onRecordingError)),
      () => subscriptions.add(native.onModelDownloadState(onDownloadState)),
    ];
    const start = async () => {
      for (const step of steps) {
        if (!live()) return;
        await step();
      }
    };
    start().catch((error: unknown) => console.warn("Unable to listen to dictation events:", error));

    return () => {
      activeRef.current = false;
      subscriptions.close();
    };
    // The start-up runs once per mount; the handlers read the options through the ref.
  }, []);

  const derived = useMemo(() => {
    const { activity, transcriptState } = state;
    const transcription = transcriptText(transcriptState);
    return {
      isRecording: activity.kind === "recording" || activity.kind === "stoppingRecording",
      isProcessing:
        activity.kind === "startingRecording" || activity.kind === "stoppingRecording" || activity.kind === "importing",
      isImporting: activity.kind === "importing",
      isImportCancelling: activity.kind === "importing" && activity.cancelling,
      transcription,
      transcriptionSourceLabel: transcriptState.kind === "content" ? transcriptState.sourceLabel : null,
      isTranscriptionCopied: transcriptState.kind === "content" && transcriptState.copiedToClipboard,
      transcriptionHistoryError: transcriptState.kind === "content" ? transcriptState.historySaveError : null,
      hasTranscription: hasText(transcription),
      isTranscriptionError: transcriptState.kind === "error",
      lastUpdatedAt: transcriptState.kind === "empty" ? null : transcriptState.updatedAt,
      isCopying: state.isCopying,
      importPath: state.importPath,
      importPrivateMode: state.importHistoryMode === "private",
    };
  }, [state]);

  const current = () => {
    const { activity } = stateRef.current;
    return {
      activity,
      isRecording: activity.kind === "recording" || activity.kind === "stoppingRecording",
      isProcessing:
        activity.kind === "startingRecording" || activity.kind === "stoppingRecording" || activity.kind === "importing",
    };
  };

  const handleRecordClick = useCallback(async () => {
    const { isProcessing, isRecording } = current();
    if (isProcessing) return;
    if (isRecording) {
      dispatch({ type: "recordingStopRequested" });
      try {
        const { text, historySaveError } = readStopResult(await native.stopRecording());
        dispatch({ type: "recordingStopped", text, historySaveError, nowMs: now() });
      } catch (error) {
        const message = errorText(error);
        dispatch({ type: "recordingStopFailed", errorMessage: message, nowMs: now() });
        notify("Transcription error", message);
      }
      afterStopOutcome();
      return;
    }
    dispatch({ type: "recordingStartRequested" });
    try {
      await native.startRecording();
      dispatch({ type: "recordingStarted" });
      notify("Recording started", "Listening for speech...");
    } catch (error) {
      const message = errorText(error);
      dispatch({ type: "recordingStartFailed", errorMessage: message, nowMs: now() });
      notify("Recording error", message);
    }
  }, []);

  const handleImportAudio = useCallback(async () => {
    const { isProcessing, isRecording } = current();
    if (isProcessing || isRecording) return;
    const path = stateRef.current.importPath.trim();
    if (path === "") return;
    const historyMode = stateRef.current.importHistoryMode;
    dispatch({ type: "importRequested" });
    try {
      const result: TranscriptionResult = await native.transcribeImportedAudio(path, { autoCopy: false, historyMode });
      dispatch({ type: "importSucceeded", result, nowMs: now() });
      notify("Imported transcription ready", importHistoryNotice(result, historyMode));
    } catch (error) {
      const message = errorText(error);
      if (isImportCancellation(message)) {
        dispatch({ type: "importCancelled" });
        notify("Import cancelled", "The imported transcription was stopped.");
      } else {
        dispatch({ type: "importFailed", errorMessage: message, nowMs: now() });
        notify("Import error", message);
      }
    }
    refreshAfterOutcome();
  }, []);

  const handleCancelImportAudio = useCallback(async () => {
    const { activity } = current();
    if (activity.kind !== "importing" || activity.cancelling) return;
    dispatch({ type: "importCancelRequested" });
    try {
      const cancelled = await native.cancelImportedAudioTranscription();
      if (cancelled === false) dispatch({ type: "importCancelUnavailable" });
    } catch (error) {
      dispatch({ type: "importCancelFailed" });
      notify("Cancel import error", errorText(error));
    }
  }, []);

  const handleBrowseImportAudio = useCallback(async () => {
    try {
      const chosen = await dialog.open({ directory: false, multiple: false, filters: IMPORT_FILTERS });
      if (typeof chosen === "string") dispatch({ type: "importPathSelected", path: chosen });
    } catch (error) {
      const text = error === undefined || error === null ? "" : error instanceof Error ? error.message : String(error);
      notify("Import picker error", text === "" ? "Unable to open file picker" : text);
    }
  }, []);

  const handleCopyTranscription = useCallback(async () => {
    // An error text is not a transcript: Copy never puts it on the clipboard.
    if (stateRef.current.transcriptState.kind !== "content") return false;
    const transcription = transcriptText(stateRef.current.transcriptState);
    if (!hasText(transcription) || stateRef.current.isCopying) return false;
    dispatch({ type: "copyRequested" });
    try {
      if (await copyTextToClipboard(transcription)) {
        dispatch({ type: "copySucceeded" });
        return true;
      }
    } catch {
      // Reported below as a failed copy; the copy button shows no error.
    }
    dispatch({ type: "copyFailed" });
    return false;
  }, [dispatch]);

  const handleClearTranscription = useCallback(() => {
    if (hasText(transcriptText(stateRef.current.transcriptState))) dispatch({ type: "transcriptionCleared" });
  }, [dispatch]);

  const setImportPrivateMode = useCallback(
    (enabled: boolean) => dispatch({ type: "importPrivateModeSet", enabled }),
    [dispatch],
  );

  return {
    ...derived,
    handleRecordClick,
    handleImportAudio,
    handleCancelImportAudio,
    handleBrowseImportAudio,
    handleCopyTranscription,
    handleClearTranscription,
    setImportPrivateMode,
  };
}
