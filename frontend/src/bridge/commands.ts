// One typed function for every program command and one subscription function for every native
// event, so the holders in state/ name what they do instead of spelling wire names. Each command
// rejects with the native side's error text; each subscription resolves with its end.
import { invoke, listen, type Unlisten } from "./native";
import type {
  DownloadState,
  HistoryEntry,
  HotkeyStatus,
  ImportTranscriptionOptions,
  MicCheckStopped,
  MicLevel,
  PartialTranscript,
  ProgressUpdate,
  RecordingStopResult,
  SettingsResponse,
  SettingsUpdate,
  TranscriptionResult,
} from "./types";

// -- Application shell: settings and launch at login.
export const getSettings = (): Promise<SettingsResponse> => invoke("get_settings");
export const updateSettings = (updates: SettingsUpdate): Promise<SettingsResponse> =>
  invoke("update_settings", { updates });
export const getAutostartStatus = (): Promise<boolean> => invoke("get_autostart_status");

// -- Speech engine.
export const isSherpaReady = (): Promise<boolean> => invoke("is_sherpa_ready");
// The warm-up's last report, null before the first: reports sent before the page subscribed.
export const getWarmupReport = (): Promise<ProgressUpdate | null> => invoke("get_warmup_report");

// -- Dictation, import and the microphone check.
export const startRecording = (): Promise<string> => invoke("start_recording");
export const stopRecording = (): Promise<RecordingStopResult> => invoke("stop_recording");
export const isRecording = (): Promise<boolean> => invoke("is_recording");
export const transcribeImportedAudio = (
  path: string,
  options?: ImportTranscriptionOptions,
): Promise<TranscriptionResult> =>
  invoke("transcribe_imported_audio", options === undefined ? { path } : { path, options });
export const cancelImportedAudioTranscription = (): Promise<boolean> =>
  invoke("cancel_imported_audio_transcription");
export const startMicCheck = (): Promise<null> => invoke("start_mic_check");
export const stopMicCheck = (): Promise<null> => invoke("stop_mic_check");

// -- Global hotkey.
export const getHotkeyStatus = (): Promise<HotkeyStatus> => invoke("get_hotkey_status");
export const setHotkey = (combo: string): Promise<HotkeyStatus> => invoke("set_hotkey", { combo });
export const setHotkeyCaptureActive = (active: boolean): Promise<null> =>
  invoke("set_hotkey_capture_active", { active });

// -- Transcription history.
export const getTranscriptionHistory = (limit?: number | null): Promise<HistoryEntry[]> =>
  invoke("get_transcription_history", limit === undefined ? {} : { limit });
export const searchTranscriptionHistory = (query: string): Promise<HistoryEntry[]> =>
  invoke("search_transcription_history", { query });
export const deleteTranscriptionEntry = (id: number): Promise<null> => invoke("delete_transcription_entry", { id });

// -- Model download.
export const modelsNeedDownload = (): Promise<boolean> => invoke("models_need_download");
export const downloadModels = (): Promise<null> => invoke("download_models");
// Models placed by hand: the folder they go in, opened in the file manager, and a search that finds
// them (unpacking an archive and warming up) and answers as modelsNeedDownload does.
export const getModelsFolder = (): Promise<string> => invoke("get_models_folder");
export const openModelsFolder = (): Promise<null> => invoke("open_models_folder");
export const checkModelsAgain = (): Promise<boolean> => invoke("check_models_again");

// -- Events. The handlers get the payload as the native side sent it; the holders still check its
// shape, since a payload is only JSON.
type Handler<T> = (payload: T) => void;

export const onTranscriptionProgress = (handler: Handler<ProgressUpdate | string>): Promise<Unlisten> =>
  listen("transcription-progress", handler);
export const onTranscriptionPartial = (handler: Handler<PartialTranscript>): Promise<Unlisten> =>
  listen("transcription-partial", handler);
export const onStartRecording = (handler: Handler<null>): Promise<Unlisten> => listen("start-recording", handler);
export const onStopRecording = (handler: Handler<string>): Promise<Unlisten> => listen("stop-recording", handler);
export const onRecordingError = (handler: Handler<string>): Promise<Unlisten> => listen("recording-error", handler);
export const onHistoryUpdated = (handler: Handler<null>): Promise<Unlisten> => listen("history-updated", handler);
export const onMicLevel = (handler: Handler<MicLevel>): Promise<Unlisten> => listen("mic-level", handler);
export const onMicCheckStopped = (handler: Handler<MicCheckStopped>): Promise<Unlisten> =>
  listen("mic-check-stopped", handler);
export const onHotkeyStatus = (handler: Handler<HotkeyStatus>): Promise<Unlisten> => listen("hotkey-status", handler);
export const onModelsNeedDownload = (handler: Handler<null>): Promise<Unlisten> =>
  listen("models-need-download", handler);
export const onModelDownloadState = (handler: Handler<DownloadState>): Promise<Unlisten> =>
  listen("model-download-state", handler);

export type { Unlisten };
