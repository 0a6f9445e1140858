// What the recording console derives from its inputs: titles, labels and which controls are off.
import type { WarmupStatus } from "../viewTypes";

export interface ConsoleFlags {
  isRecording: boolean;
  isProcessing: boolean;
  isImporting: boolean;
  importPath: string;
  warmupStatus: WarmupStatus;
}

export interface ConsoleLabels {
  warmupBlocking: boolean;
  warmupProgressLabel: string | null;
  panelTitle: string;
  panelHelper: string | null;
  recordButtonDisabled: boolean;
  recordButtonLabel: string;
  browseImportDisabled: boolean;
  importButtonDisabled: boolean;
}

function panelTitle({ isRecording, warmupStatus }: ConsoleFlags): string {
  if (isRecording) return "Listening for speech";
  switch (warmupStatus.state) {
    case "warming":
      return "Warming up Sherpa";
    case "idle":
      return "Preparing model";
    case "error":
      return "Warm-up failed";
    default:
      return "Ready to capture";
  }
}

function recordButtonLabel(flags: ConsoleFlags, progressLabel: string | null): string {
  if (flags.isProcessing) return flags.isRecording ? "Stopping…" : "Starting…";
  if (flags.isRecording) return "Stop Recording";
  const { state } = flags.warmupStatus;
  if (state === "warming" || state === "idle") return progressLabel ? `Warming up (${progressLabel})` : "Warming up";
  if (state === "error") return "Warm-up failed";
  return "Start Recording";
}

export function consoleLabels(flags: ConsoleFlags): ConsoleLabels {
  const { isRecording, isProcessing, isImporting, warmupStatus } = flags;
  const warmupBlocking = !isRecording && warmupStatus.state !== "ready";
  const warmupProgressLabel = typeof warmupStatus.progress === "number" ? `${warmupStatus.progress}%` : null;
  return {
    warmupBlocking,
    warmupProgressLabel,
    panelTitle: panelTitle(flags),
    panelHelper: warmupStatus.state === "ready" ? null : warmupStatus.message || "Preparing Sherpa model…",
    recordButtonDisabled: isProcessing || warmupBlocking,
    recordButtonLabel: recordButtonLabel(flags, warmupProgressLabel),
    browseImportDisabled: isImporting || isRecording || warmupBlocking,
    importButtonDisabled: isProcessing || isRecording || warmupBlocking || flags.importPath.trim() === "",
  };
}

// The file name of a chosen path, Windows or POSIX separators alike; null when nothing is left.
export function importFileName(path: string): string | null {
  const pieces = path.trim().split(/[\\/]/).filter((piece) => piece !== "");
  return pieces.length > 0 ? pieces[pieces.length - 1] : null;
}

// What a screen reader should hear when the transcript changes from previous to next: the words
// from the first one that differs to the end, rather than the whole text again; a word that was
// continued is heard whole. Nothing when the text went away or did not change.
export function newTranscriptText(previous: string, next: string): string {
  if (next.trim() === "" || next === previous) return "";
  let same = 0;
  while (same < previous.length && same < next.length && previous[same] === next[same]) same += 1;
  const atWordEnd = same === previous.length && (same === 0 || /\s/.test(next[same] ?? ""));
  return next.slice(atWordEnd ? same : wordStart(next, same)).trim();
}

// Where the word that holds position at starts.
function wordStart(text: string, at: number): number {
  let start = at;
  while (start > 0 && !/\s/.test(text[start - 1])) start -= 1;
  return start;
}
