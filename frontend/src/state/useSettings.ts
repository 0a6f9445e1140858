// Loads the settings once when the page starts and sends every change to the native side.
// updateSettings never rejects: a failure shows only through `error`.
import { useCallback, useEffect, useRef, useState } from "react";
import * as native from "../bridge/commands";
import type { SettingsUpdate } from "../bridge/types";
import {
  failureText,
  initialSettingsLoadState,
  normalizeSettings,
  withAutostartStatus,
  type Settings,
  type SettingsLoadState,
} from "./settingsState";

export interface SettingsHolder {
  settings: Settings;
  isLoading: boolean;
  error: string;
  updateSettings: (updates: SettingsUpdate) => Promise<void>;
}

export function useSettings(): SettingsHolder {
  const [state, setState] = useState<SettingsLoadState>(initialSettingsLoadState);
  const activeRef = useRef(false);

  useEffect(() => {
    activeRef.current = true;
    let live = true;
    const load = async () => {
      setState((current) => ({ kind: "loading", settings: current.settings }));
      let settings: Settings;
      try {
        settings = normalizeSettings(await native.getSettings());
      } catch (error) {
        if (live) {
          setState((current) => ({
            kind: "error",
            settings: current.settings,
            error: failureText(error, "Unable to load settings"),
          }));
        }
        return;
      }
      if (!live) return;
      const autostart = await native.getAutostartStatus().then(
        (answer) => (typeof answer === "boolean" ? answer : null),
        () => null,
      );
      if (live) setState({ kind: "ready", settings: withAutostartStatus(settings, autostart) });
    };
    void load();
    return () => {
      live = false;
      activeRef.current = false;
    };
  }, []);

  const updateSettings = useCallback(async (updates: SettingsUpdate) => {
    try {
      const result = await native.updateSettings(updates);
      if (activeRef.current) setState({ kind: "ready", settings: normalizeSettings(result) });
    } catch (error) {
      if (activeRef.current) {
        setState((current) => ({
          kind: "error",
          settings: current.settings,
          error: failureText(error, "Unable to update settings"),
        }));
      }
    }
  }, []);

  return {
    settings: state.settings,
    isLoading: state.kind === "loading",
    error: state.kind === "error" ? state.error : "",
    updateSettings,
  };
}
