// The scripted demonstration: its texts, its timeline and the state each beat leads to.
import type { HistoryEntry } from "../../bridge/types";
import type { WarmupStatus } from "../viewTypes";

export type DemoBeat = "warming" | "ready" | "recording" | "streaming" | "processing" | "complete" | "done";

export interface DemoHistoryEntry {
  id: number;
  text: string;
  createdAt: number;
}

export interface DemoState {
  beat: DemoBeat;
  warmupStatus: WarmupStatus;
  isRecording: boolean;
  isProcessing: boolean;
  transcription: string;
  isTranscriptionCopied: boolean;
  hasTranscription: boolean;
  lastUpdatedAt: number | null;
  historyEntries: DemoHistoryEntry[];
}

export const DEMO_FINAL_TEXT =
  "Drafting a client follow-up. Quillotrane captures the note locally, copies it to the clipboard automatically, and keeps the workflow moving without sending audio to the cloud.";

export const DEMO_STREAMING_TEXTS = [
  "Drafting a client follow-up.",
  "Drafting a client follow-up. Quillotrane captures the note locally,",
  "Drafting a client follow-up. Quillotrane captures the note locally, copies it to the clipboard automatically,",
  DEMO_FINAL_TEXT,
];

export const DEMO_TIMELINE = {
  warmupProgress: 1200,
  ready: 2800,
  recording: 4600,
  streamingStart: 6900,
  streamingStep: 1600,
  processing: 14000,
  complete: 16300,
  done: 17800,
};

// Taken once, when the script loads.
const LOADED_AT = Date.now();

export const DEMO_SAMPLE_ENTRIES: DemoHistoryEntry[] = [
  { id: 2, text: "Reminder: confirm the revised onboarding copy before Friday's release review.", createdAt: LOADED_AT - 1_080_000 },
  {
    id: 1,
    text: "Documented the support workflow for offline dictation rollout and internal training.",
    createdAt: LOADED_AT - 2_520_000,
  },
];

export const initialDemoState: DemoState = {
  beat: "warming",
  warmupStatus: { state: "warming", message: "Preparing Sherpa model...", progress: 18 },
  isRecording: false,
  isProcessing: false,
  transcription: "",
  isTranscriptionCopied: false,
  hasTranscription: false,
  lastUpdatedAt: null,
  historyEntries: DEMO_SAMPLE_ENTRIES,
};

// One step of the timeline: when it fires, and how it changes the state (given the moment it fires).
export interface DemoStep {
  at: number;
  apply: (state: DemoState, now: number) => DemoState;
}

export const DEMO_STEPS: DemoStep[] = [
  {
    at: DEMO_TIMELINE.warmupProgress,
    apply: (state) => ({ ...state, warmupStatus: { state: "warming", message: "Warming Sherpa model...", progress: 67 } }),
  },
  {
    at: DEMO_TIMELINE.ready,
    apply: (state) => ({ ...state, beat: "ready", warmupStatus: { state: "ready", message: "Sherpa model ready.", progress: 100 } }),
  },
  { at: DEMO_TIMELINE.recording, apply: (state) => ({ ...state, beat: "recording", isRecording: true }) },
  ...DEMO_STREAMING_TEXTS.map<DemoStep>((text, n) => ({
    at: DEMO_TIMELINE.streamingStart + n * DEMO_TIMELINE.streamingStep,
    apply: (state, now) => ({ ...state, beat: "streaming", transcription: text, isTranscriptionCopied: false, lastUpdatedAt: now }),
  })),
  { at: DEMO_TIMELINE.processing, apply: (state) => ({ ...state, beat: "processing", isRecording: false, isProcessing: true }) },
  {
    at: DEMO_TIMELINE.complete,
    apply: (state, now) => ({
      ...state,
      beat: "complete",
      isProcessing: false,
      transcription: DEMO_FINAL_TEXT,
      isTranscriptionCopied: true,
      hasTranscription: true,
      lastUpdatedAt: now,
      historyEntries: [{ id: 3, text: DEMO_FINAL_TEXT, createdAt: now }, ...state.historyEntries],
    }),
  },
  { at: DEMO_TIMELINE.done, apply: (state) => ({ ...state, beat: "done" }) },
];

// The demo's entries as the history list takes them: microphone entries without a duration.
export function asHistoryEntries(entries: DemoHistoryEntry[]): HistoryEntry[] {
  return entries.map((entry) => ({ ...entry, sourceType: "microphone", sourceName: null, durationMs: null }));
}
