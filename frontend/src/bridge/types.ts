// The native side's commands, events and payloads, as the page sees them. Payload shapes follow the
// JSON the native side sends, key for key.

export type ProgressState = "warming" | "ready" | "error";

export interface ProgressUpdate {
  message: string;
  progress: number | null;
  state: ProgressState;
}

export interface PartialTranscript {
  text: string;
  is_final: boolean;
  aggregate: string;
}

export interface MicLevel {
  level: number;
  peak: number;
}

export interface HotkeyStatus {
  ok: boolean;
  message: string;
  accelerator: string | null;
}

export interface HistoryEntry {
  id: number;
  text: string;
  createdAt: number;
  sourceType: "microphone" | "imported_file";
  sourceName: string | null;
  durationMs: number | null;
}

export interface ImportTranscriptionOptions {
  autoCopy?: boolean;
  historyMode?: "save" | "private";
}

export interface TranscriptionResult {
  text: string;
  copiedToClipboard: boolean;
  savedToHistory: boolean;
  sourceName: string;
  durationMs: number;
  // Why the history could not keep a text it was asked to keep; null when it kept it or was not asked.
  historySaveError: string | null;
}

// The record button's stop: the text (on the clipboard already) and whether the history kept it.
export interface RecordingStopResult {
  text: string;
  savedToHistory: boolean;
  historySaveError: string | null;
}

// Why a running microphone check ended: the page's stop, a recording or an import taking the microphone.
export interface MicCheckStopped {
  reason: "stopped" | "recording" | "import";
}

export interface SettingsUpdate {
  autostartEnabled?: boolean | null;
  notificationsSilenced?: boolean | null;
  onboardingCompleted?: boolean | null;
}

export interface SettingsResponse {
  autostartEnabled: boolean;
  notificationsSilenced: boolean;
  onboardingCompleted: boolean;
  logPath: string | null;
}

export interface DownloadProgress {
  model_name: string;
  file_name: string;
  bytes_downloaded: number;
  total_bytes: number;
  percentage: number;
  speed_bps: number;
}

export type DownloadState =
  | { type: "FetchingManifest" }
  | { type: "CheckingLocal" }
  | { type: "Downloading"; data: DownloadProgress }
  | { type: "Verifying"; data: { file_name: string } }
  | { type: "Extracting"; data: { file_name: string } }
  | { type: "Complete" }
  | { type: "Error"; data: string };

type NoArgs = Record<string, never>;

// Each program command with its named arguments and what it resolves with.
export interface Commands {
  start_recording: { args: NoArgs; reply: string };
  stop_recording: { args: NoArgs; reply: RecordingStopResult };
  is_recording: { args: NoArgs; reply: boolean };
  is_sherpa_ready: { args: NoArgs; reply: boolean };
  get_warmup_report: { args: NoArgs; reply: ProgressUpdate | null };
  transcribe_imported_audio: {
    args: { path: string; options?: ImportTranscriptionOptions };
    reply: TranscriptionResult;
  };
  cancel_imported_audio_transcription: { args: NoArgs; reply: boolean };
  start_mic_check: { args: NoArgs; reply: null };
  stop_mic_check: { args: NoArgs; reply: null };
  get_hotkey_status: { args: NoArgs; reply: HotkeyStatus };
  set_hotkey: { args: { combo: string }; reply: HotkeyStatus };
  set_hotkey_capture_active: { args: { active: boolean }; reply: null };
  get_transcription_history: { args: { limit?: number | null }; reply: HistoryEntry[] };
  search_transcription_history: { args: { query: string }; reply: HistoryEntry[] };
  delete_transcription_entry: { args: { id: number }; reply: null };
  get_settings: { args: NoArgs; reply: SettingsResponse };
  update_settings: { args: { updates: SettingsUpdate }; reply: SettingsResponse };
  get_autostart_status: { args: NoArgs; reply: boolean };
  models_need_download: { args: NoArgs; reply: boolean };
  download_models: { args: NoArgs; reply: null };
  get_models_folder: { args: NoArgs; reply: string };
  open_models_folder: { args: NoArgs; reply: null };
  check_models_again: { args: NoArgs; reply: boolean };
}

export type CommandName = keyof Commands;
export type Args<N extends CommandName> = Commands[N]["args"];
export type Reply<N extends CommandName> = Commands[N]["reply"];

// Each native event with its payload.
export interface Events {
  "transcription-progress": ProgressUpdate | string;
  "transcription-partial": PartialTranscript;
  "start-recording": null;
  "stop-recording": string;
  "recording-error": string;
  "history-updated": null;
  "mic-level": MicLevel;
  "mic-check-stopped": MicCheckStopped;
  "hotkey-status": HotkeyStatus;
  "models-need-download": null;
  "model-download-state": DownloadState;
}

export type EventName = keyof Events;
export type Payload<E extends EventName> = Events[E];
