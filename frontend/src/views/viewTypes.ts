// Shapes the views take from the state holders.
export type WarmupState = "idle" | "warming" | "ready" | "error";

export interface WarmupStatus {
  state: WarmupState;
  message: string;
  progress: number | null;
}

export interface Tab<Id extends string = string> {
  id: Id;
  label: string;
}

export const DEFAULT_HOTKEY_TEXT = "Ctrl + Space";
