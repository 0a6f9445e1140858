// How far the speech-model warm-up has come, folded from the native side's progress payloads. An
// explicit state in a payload wins; a plain text is read for the words that name the model or the
// warm-up. No state is final: a later payload can always move it again.
import { fixedProgressText } from "./progressText";

export type WarmupState = "idle" | "warming" | "ready" | "error";

export interface WarmupStatus {
  state: WarmupState;
  message: string;
  progress: number | null;
}

// A text alone, or a record with any of message, state and progress.
export type WarmupPayload = string | { message?: unknown; state?: unknown; progress?: unknown } | null | undefined;

export const initialWarmupStatus: WarmupStatus = {
  state: "idle",
  message: "Sherpa warm-up pending...",
  progress: null,
};

export const warmupSubjectWords = ["sherpa", "model", "warm-up"] as const;
export const warmupBusyWords = ["preparing", "download"] as const;
export const warmupFailureWords = ["failed", "warm-up failed", "error"] as const;

interface WarmupReading {
  message: string | undefined;
  requestedState: unknown;
  incomingProgress: unknown;
}

export function readWarmupPayload(payload: WarmupPayload): WarmupReading {
  if (typeof payload === "string") return { message: payload, requestedState: undefined, incomingProgress: undefined };
  if (payload && typeof payload === "object") {
    return {
      message: typeof payload.message === "string" ? payload.message : undefined,
      requestedState: payload.state,
      incomingProgress: payload.progress,
    };
  }
  return { message: undefined, requestedState: undefined, incomingProgress: undefined };
}

// Rounds to a whole percentage (halves upward) within 0..100; anything but a number gives null.
export function clampPercent(value: unknown): number | null {
  if (typeof value !== "number" || Number.isNaN(value)) return null;
  return Math.min(100, Math.max(0, Math.round(value)));
}

const containsAny = (text: string, words: readonly string[]) => words.some((word) => text.includes(word));

export function inferWarmupState(
  previous: WarmupState,
  message: string | undefined,
  requestedState: unknown,
): WarmupState | null {
  if (typeof requestedState === "string" && requestedState !== "") return requestedState as WarmupState;
  const lowered = (message ?? "").toLowerCase();
  if (!containsAny(lowered, warmupSubjectWords)) return null;
  if (containsAny(lowered, warmupBusyWords)) return "warming";
  if (lowered.includes("ready") && previous !== "warming") return "ready";
  if (containsAny(lowered, warmupFailureWords)) return "error";
  return null;
}

export function resolveWarmupProgress(state: WarmupState, incomingProgress: unknown): number | null {
  if (state === "error") return null;
  if (state === "ready") return 100;
  return clampPercent(incomingProgress);
}

export function mergeWarmupStatus(previous: WarmupStatus, payload: WarmupPayload): WarmupStatus {
  const { message, requestedState, incomingProgress } = readWarmupPayload(payload);
  const result: WarmupStatus = { ...previous };
  if (message) result.message = message;
  // The words are read from the fixed part of the text only, never from a file name quoted in it.
  const inferred = inferWarmupState(previous.state, message === undefined ? undefined : fixedProgressText(message), requestedState);
  if (inferred) result.state = inferred;
  const progress = resolveWarmupProgress(result.state, incomingProgress);
  if (result.state === "error" || result.state === "ready" || progress !== null) result.progress = progress;
  if (result.state === "idle" && result.progress !== null) result.state = "warming";
  const unchanged =
    result.state === previous.state && result.message === previous.message && result.progress === previous.progress;
  return unchanged ? previous : result;
}
