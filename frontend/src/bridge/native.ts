// The only module that touches window.__QUILL_IPC__, the bridge that the native side injects into
// the page. Everything else calls the native side through the typed functions below.
import type { Args, CommandName, EventName, Payload, Reply } from "./types";

export type Unlisten = () => Promise<void>;

interface QuillIpc {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
}

declare global {
  interface Window {
    __QUILL_IPC__?: QuillIpc;
  }
}

// The main window's label: the only window, and the one the permission set grants.
const MAIN_WINDOW = "main";

function ipc(): QuillIpc {
  const bridge = window.__QUILL_IPC__;
  if (!bridge) throw new Error("The native bridge is not available");
  return bridge;
}

// Rejections carry the native side's text as is; anything else is turned into its message, so every
// failure reaches callers as a plain string.
function asText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

async function call<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  try {
    return (await ipc().invoke(cmd, args)) as T;
  } catch (error) {
    throw asText(error);
  }
}

// Calls a program command with its named arguments; rejects with the command's error text.
export function invoke<N extends CommandName>(
  name: N,
  ...args: Args<N> extends Record<string, never> ? [] : [Args<N>]
): Promise<Reply<N>> {
  return call<Reply<N>>(name, args[0]);
}

// Subscribes to a native event; resolves with the function that ends the subscription.
export async function listen<E extends EventName>(
  event: E,
  handler: (payload: Payload<E>) => void,
): Promise<Unlisten> {
  try {
    return await ipc().listen(event, (payload) => handler(payload as Payload<E>));
  } catch (error) {
    throw asText(error);
  }
}

export const appWindow = {
  isFocused: () => call<boolean>("plugin:window|is_focused", { label: MAIN_WINDOW }),
  isVisible: () => call<boolean>("plugin:window|is_visible", { label: MAIN_WINDOW }),
};

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  defaultPath?: string;
  multiple?: boolean;
  directory?: boolean;
  filters?: DialogFilter[];
}

export const dialog = {
  // Resolves with the chosen path (a list when `multiple`), or null when the user cancelled.
  open: (options: OpenDialogOptions = {}) => call<string | string[] | null>("plugin:dialog|open", { options }),
};

export const clipboard = {
  writeText: (text: string) => call<null>("plugin:clipboard-manager|write_text", { text }),
};

export type NotificationPermission = "granted" | "denied" | "default";

export interface NotificationOptions {
  title: string;
  body?: string;
}

export const notification = {
  isPermissionGranted: () => call<boolean>("plugin:notification|is_permission_granted"),
  requestPermission: () => call<NotificationPermission>("plugin:notification|request_permission"),
  notify: (options: NotificationOptions) => call<null>("plugin:notification|notify", { options }),
};
