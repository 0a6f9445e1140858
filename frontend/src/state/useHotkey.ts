// Keeps the page's copy of the hotkey state, follows "hotkey-status", and runs the capture mode:
// while it is on, the native capture flag is set (a press of the shortcut does nothing) and every
// keydown of the window is swallowed and read as a new combination, until one is captured. Then
// the capture pauses: keys reach the page again, so the keyboard can reach "Save hotkey", and only
// Escape is still taken (its keyup cancels). A modifier held alone keeps the capture waiting for
// its key; Tab, Shift+Tab and Shift-only combinations are refused with their reason.
import { useCallback, useEffect, useRef, useState } from "react";
import * as native from "../bridge/commands";
import {
  HOTKEY_TEXTS,
  applySaveAnswer,
  applyStatusAnswer,
  applyStatusEvent,
  MODIFIER_KEY_CODES,
  comboFromKeyEvent,
  globalShortcutProblem,
  hasModifier,
  initialHotkeyInfo,
  type HotkeyDraft,
  type HotkeyInfo,
} from "./hotkey";
import { createSubscriptionSet } from "./subscriptions";

export interface HotkeyHolder {
  hotkeyInfo: HotkeyInfo;
  isCapturingHotkey: boolean;
  hotkeyDraft: HotkeyDraft | null;
  hotkeyError: string;
  startHotkeyCapture: () => void;
  cancelHotkeyCapture: () => void;
  handleHotkeySave: () => Promise<void>;
  markHotkeyTriggered: () => void;
}

function sendCaptureFlag(active: boolean) {
  native.setHotkeyCaptureActive(active).catch((error: unknown) => {
    console.warn("Unable to update hotkey capture state:", error);
  });
}

export function useHotkey(): HotkeyHolder {
  const [hotkeyInfo, setHotkeyInfo] = useState<HotkeyInfo>(initialHotkeyInfo);
  const [isCapturingHotkey, setCapturing] = useState(false);
  const [hotkeyDraft, setDraft] = useState<HotkeyDraft | null>(null);
  const [hotkeyError, setError] = useState("");
  const draftRef = useRef<HotkeyDraft | null>(null);
  const activeRef = useRef(false);

  const updateDraft = (draft: HotkeyDraft | null) => {
    draftRef.current = draft;
    setDraft(draft);
  };

  useEffect(() => {
    activeRef.current = true;
    let live = true;
    const subscriptions = createSubscriptionSet("Failed to remove hotkey status listener");
    native.getHotkeyStatus().then(
      (answer) => {
        if (live) setHotkeyInfo((info) => applyStatusAnswer(info, answer));
      },
      (error: unknown) => console.warn("Unable to retrieve hotkey status:", error),
    );
    subscriptions
      .add(native.onHotkeyStatus((payload) => live && setHotkeyInfo((info) => applyStatusEvent(info, payload))))
      .catch((error: unknown) => console.warn("Unable to listen to hotkey status events:", error));
    return () => {
      live = false;
      activeRef.current = false;
      subscriptions.close();
      sendCaptureFlag(false);
    };
  }, []);

  const startHotkeyCapture = useCallback(() => {
    setCapturing(true);
    updateDraft(null);
    setError("");
    sendCaptureFlag(true);
  }, []);

  const cancelHotkeyCapture = useCallback(() => {
    setCapturing(false);
    updateDraft(null);
    setError("");
    sendCaptureFlag(false);
  }, []);

  const capturePaused = isCapturingHotkey && hotkeyDraft !== null;

  useEffect(() => {
    if (!isCapturingHotkey) return;
    const onKeyDown = (event: KeyboardEvent) => {
      if (capturePaused && event.code !== "Escape") return;
      event.preventDefault();
      event.stopPropagation();
      if (capturePaused) return;
      if (event.repeat) return;
      // A modifier held by itself is the start of a combination: the hint keeps waiting for its key.
      if (MODIFIER_KEY_CODES.includes(event.code)) return setError("");
      // Escape alone leaves on its keyup; with a modifier, at once.
      if (event.code === "Escape" && !hasModifier(event)) return setError("");
      const problem = globalShortcutProblem(event);
      if (problem) return setError(problem);
      if (!hasModifier(event)) return setError(HOTKEY_TEXTS.noModifier);
      if (!event.code) return setError(HOTKEY_TEXTS.unsupportedKey);
      if (event.code === "Escape") {
        setError("");
        return cancelHotkeyCapture();
      }
      const draft = comboFromKeyEvent(event);
      if (!draft) return setError(HOTKEY_TEXTS.unsupportedKey);
      updateDraft(draft);
      setError("");
    };
    const onKeyUp = (event: KeyboardEvent) => {
      if (event.code !== "Escape") return;
      event.preventDefault();
      cancelHotkeyCapture();
    };
    window.addEventListener("keydown", onKeyDown, true);
    window.addEventListener("keyup", onKeyUp, true);
    return () => {
      window.removeEventListener("keydown", onKeyDown, true);
      window.removeEventListener("keyup", onKeyUp, true);
    };
  }, [isCapturingHotkey, capturePaused, cancelHotkeyCapture]);

  const handleHotkeySave = useCallback(async () => {
    const draft = draftRef.current;
    if (!draft) {
      setError(HOTKEY_TEXTS.noDraft);
      return;
    }
    setError("");
    try {
      const answer = await native.setHotkey(draft.combo);
      if (!activeRef.current) return;
      setHotkeyInfo((info) => applySaveAnswer(info, answer, draft));
      cancelHotkeyCapture();
    } catch (error) {
      if (!activeRef.current) return;
      const text = error instanceof Error ? error.message : error === undefined || error === null ? "" : String(error);
      setError(text === "" ? HOTKEY_TEXTS.saveFailed : text);
    }
  }, [cancelHotkeyCapture]);

  const markHotkeyTriggered = useCallback(() => {
    setHotkeyInfo((info) => ({ ...info, lastTriggered: Date.now() }));
  }, []);

  return {
    hotkeyInfo,
    isCapturingHotkey,
    hotkeyDraft,
    hotkeyError,
    startHotkeyCapture,
    cancelHotkeyCapture,
    handleHotkeySave,
    markHotkeyTriggered,
  };
}
