// The user's three settings as the page holds them. The native side is their only store: the page
// reads them once per start and writes every change through the native side, whose answer replaces
// the whole record.
import type { SettingsResponse } from "../bridge/types";

export type Settings = SettingsResponse;

export const defaultSettings: Settings = {
  autostartEnabled: false,
  notificationsSilenced: false,
  onboardingCompleted: false,
  logPath: null,
};

export type SettingsLoadState =
  | { kind: "loading"; settings: Settings }
  | { kind: "ready"; settings: Settings }
  | { kind: "error"; settings: Settings; error: string };

export const initialSettingsLoadState: SettingsLoadState = { kind: "loading", settings: defaultSettings };

// Each field from the result, unless it is absent or null there.
export function normalizeSettings(result: Partial<Record<keyof Settings, unknown>> | null | undefined): Settings {
  const source = result ?? {};
  const pick = <K extends keyof Settings>(key: K): Settings[K] => {
    const value = source[key];
    return value === undefined || value === null ? defaultSettings[key] : (value as Settings[K]);
  };
  return {
    autostartEnabled: pick("autostartEnabled"),
    notificationsSilenced: pick("notificationsSilenced"),
    onboardingCompleted: pick("onboardingCompleted"),
    logPath: pick("logPath"),
  };
}

export function withAutostartStatus(settings: Settings, autostart: boolean | null): Settings {
  return autostart === null ? settings : { ...settings, autostartEnabled: autostart };
}

// The failure text of a rejection, or the fallback when it has none.
export function failureText(error: unknown, fallback: string): string {
  const text = error instanceof Error ? error.message : error === undefined || error === null ? "" : String(error);
  return text === "" ? fallback : text;
}
