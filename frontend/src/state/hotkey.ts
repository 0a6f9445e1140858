// The page's side of the global shortcut: its record of the native status, and the pure functions
// that turn a key event into a combination text and its label.
export interface HotkeyInfo {
  ok: boolean;
  message: string;
  lastTriggered: number | null;
  accelerator: string;
}

export interface HotkeyDraft {
  combo: string;
  label: string;
}

export const DEFAULT_HOTKEY_LABEL = "Ctrl + Space";

export const initialHotkeyInfo: HotkeyInfo = {
  ok: true,
  message: "Awaiting hotkey registration...",
  lastTriggered: null,
  accelerator: DEFAULT_HOTKEY_LABEL,
};

export const HOTKEY_MODIFIERS = [
  { flag: "ctrlKey", label: "Ctrl", token: "CTRL" },
  { flag: "altKey", label: "Alt", token: "ALT" },
  { flag: "shiftKey", label: "Shift", token: "SHIFT" },
  { flag: "metaKey", label: "Super", token: "SUPER" },
] as const;

export const MODIFIER_KEY_CODES: readonly string[] = [
  "ControlLeft",
  "ControlRight",
  "ShiftLeft",
  "ShiftRight",
  "AltLeft",
  "AltRight",
  "MetaLeft",
  "MetaRight",
];

const KEY_LABELS: Record<string, string> = {
  Minus: "-",
  Equal: "=",
  Backquote: "`",
  BracketLeft: "[",
  BracketRight: "]",
  Semicolon: ";",
  Quote: "'",
  Backslash: "\\",
  Comma: ",",
  Period: ".",
  Slash: "/",
  Space: "Space",
  Enter: "Enter",
  Tab: "Tab",
  Backspace: "Backspace",
  ArrowUp: "Arrow ↑",
  ArrowDown: "Arrow ↓",
  ArrowLeft: "Arrow ←",
  ArrowRight: "Arrow →",
  Escape: "Escape",
};

export function keyCodeLabel(code: string | null | undefined): string {
  if (!code) return "";
  if (code.startsWith("Key")) return code.slice(3).toUpperCase();
  if (code.startsWith("Digit")) return code.slice(5);
  if (code.startsWith("Numpad")) return code === "Numpad" ? "Numpad" : `Num ${code.slice(6)}`;
  return Object.hasOwn(KEY_LABELS, code) ? KEY_LABELS[code] : code;
}

export type HotkeyKeyEvent = Pick<KeyboardEvent, "code" | "ctrlKey" | "altKey" | "shiftKey" | "metaKey">;

export function hasModifier(event: HotkeyKeyEvent): boolean {
  return HOTKEY_MODIFIERS.some(({ flag }) => event[flag]);
}

// The combination held in a key event, or null when none can be taken from it.
export function comboFromKeyEvent(event: HotkeyKeyEvent | null | undefined): HotkeyDraft | null {
  if (!event || !hasModifier(event) || !event.code || MODIFIER_KEY_CODES.includes(event.code)) return null;
  const held = HOTKEY_MODIFIERS.filter(({ flag }) => event[flag]);
  const tokens = [...held.map(({ token }) => token), event.code];
  const labels = [...held.map(({ label }) => label), keyCodeLabel(event.code)];
  return { combo: tokens.join("+"), label: labels.join(" + ") };
}

// Why a combination cannot be the global shortcut, though it can be typed: Tab and Shift+Tab move
// the focus in every program, and a shortcut whose only modifier is Shift would take its key from
// typing everywhere. Null when it can be.
export function globalShortcutProblem(event: HotkeyKeyEvent): string | null {
  const others = event.ctrlKey || event.altKey || event.metaKey;
  if (event.code === "Tab" && !others) return HOTKEY_TEXTS.tab;
  if (event.shiftKey && !others) return HOTKEY_TEXTS.shiftOnly;
  return null;
}

export interface NormalizedHotkeyStatus {
  ok: boolean;
  message: string;
  accelerator?: string;
}

const trimmedText = (value: unknown): string | undefined =>
  typeof value === "string" && value.trim() !== "" ? value.trim() : undefined;

export function normalizeHotkeyStatus(payload: unknown): NormalizedHotkeyStatus {
  const record = (payload && typeof payload === "object" ? payload : {}) as Record<string, unknown>;
  const message = typeof record.message === "string" && record.message !== "" ? record.message : "Ctrl + Space hotkey ready";
  const accelerator = trimmedText(record.accelerator);
  return accelerator === undefined ? { ok: record.ok !== false, message } : { ok: record.ok !== false, message, accelerator };
}

// -- How each source changes the record.

export function applyStatusAnswer(info: HotkeyInfo, answer: unknown): HotkeyInfo {
  if (!answer || typeof answer !== "object") return info;
  const record = answer as Record<string, unknown>;
  const next = { ...info };
  if (record.ok !== undefined && record.ok !== null) next.ok = Boolean(record.ok);
  if (record.message !== undefined && record.message !== null) next.message = String(record.message);
  const accelerator = trimmedText(record.accelerator);
  if (accelerator !== undefined) next.accelerator = accelerator;
  return next;
}

export function applyStatusEvent(info: HotkeyInfo, payload: unknown): HotkeyInfo {
  const status = normalizeHotkeyStatus(payload);
  return { ...info, ok: status.ok, message: status.message, accelerator: status.accelerator ?? info.accelerator };
}

export function applySaveAnswer(info: HotkeyInfo, answer: unknown, draft: HotkeyDraft | null): HotkeyInfo {
  if (!answer || typeof answer !== "object") return info;
  const record = answer as Record<string, unknown>;
  const next = { ...info, ok: record.ok !== false };
  if (typeof record.message === "string" && record.message !== "") next.message = record.message;
  const accelerator = trimmedText(record.accelerator) ?? draft?.label;
  if (accelerator !== undefined) next.accelerator = accelerator;
  return next;
}

export const HOTKEY_TEXTS = {
  noModifier: "Include Ctrl, Alt, Shift, or Super.",
  unsupportedKey: "Unsupported key. Try letters, numbers, arrows, or function keys.",
  noDraft: "Press a key combination first.",
  saveFailed: "Failed to update hotkey",
  tab: "Tab and Shift + Tab move the focus in every program. Choose another key.",
  shiftOnly: "Shift alone would take the key from typing everywhere. Add Ctrl, Alt, or Super.",
  leave: "Press Escape to leave without changing the shortcut.",
} as const;
