// Shapes the views share.
export type { WarmupState, WarmupStatus } from "../state/warmupStatus";
export { DEFAULT_HOTKEY_LABEL as DEFAULT_HOTKEY_TEXT } from "../state/hotkey";

export interface Tab<Id extends string = string> {
  id: Id;
  label: string;
}
