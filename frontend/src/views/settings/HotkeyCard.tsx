// The hotkey card: the shortcut in force, and capturing and saving a new one. The capture lasts
// no longer than the card: going away (leaving the Settings tab) ends it. For the keyboard, the
// focus moves to "Cancel" when the capture starts ("Change hotkey" goes away), to "Save hotkey"
// once a combination is captured, and back to "Change hotkey" when the capture ends, so it never
// falls to the page.
import { useEffect, useRef } from "react";
import { HOTKEY_TEXTS, type HotkeyDraft, type HotkeyInfo } from "../../state/hotkey";
import { CARD_HEADER_CLASSES, cardClasses, type CardTone } from "../format/cardTones";
import { formatClockTime } from "../format/clockTime";
import { DEFAULT_HOTKEY_TEXT } from "../viewTypes";
import { FILLED_BUTTON, GHOST_BUTTON } from "./buttonClasses";

export interface HotkeyCardProps {
  hotkeyInfo: HotkeyInfo;
  hotkeyDraft: HotkeyDraft | null;
  hotkeyError: string;
  isCapturingHotkey: boolean;
  onStartCapture: () => unknown;
  onCancelCapture: () => unknown;
  onSaveHotkey: () => Promise<unknown> | void;
}

function hotkeyHint({ hotkeyInfo, hotkeyDraft, hotkeyError, isCapturingHotkey }: HotkeyCardProps): string {
  if (hotkeyError) return hotkeyError;
  if (isCapturingHotkey)
    return hotkeyDraft ? "Press Save to confirm the new shortcut." : "Hold the new keys (include Ctrl, Alt, Shift, or Super).";
  if (hotkeyInfo.ok)
    return hotkeyInfo.lastTriggered !== null ? `Last triggered ${formatClockTime(hotkeyInfo.lastTriggered)}` : "Use this shortcut from anywhere.";
  return hotkeyInfo.message || "Unable to register the hotkey.";
}

export function HotkeyCard(props: HotkeyCardProps) {
  const { hotkeyInfo, hotkeyDraft, hotkeyError, isCapturingHotkey: capturing } = props;
  const tone: CardTone = capturing ? "warming" : hotkeyInfo.ok ? "ready" : "error";
  const status = capturing ? "Capturing" : hotkeyInfo.ok ? "Listening" : "Check binding";
  const main = capturing ? (hotkeyDraft?.label ?? "Press new shortcut...") : hotkeyInfo.accelerator || DEFAULT_HOTKEY_TEXT;
  const captured = capturing && hotkeyDraft !== null;
  const saveButton = useRef<HTMLButtonElement>(null);
  const changeButton = useRef<HTMLButtonElement>(null);
  const cancelButton = useRef<HTMLButtonElement>(null);
  const wasCapturing = useRef(capturing);
  const latest = useRef(props);
  latest.current = props;

  useEffect(() => {
    if (captured) saveButton.current?.focus();
  }, [captured]);

  useEffect(() => {
    if (wasCapturing.current && !capturing) changeButton.current?.focus();
    // Save is unavailable until a combination is held, so the start gives the focus to Cancel.
    if (!wasCapturing.current && capturing && !latest.current.hotkeyDraft) cancelButton.current?.focus();
    wasCapturing.current = capturing;
  }, [capturing]);

  useEffect(
    () => () => {
      if (latest.current.isCapturingHotkey) latest.current.onCancelCapture();
    },
    [],
  );

  return (
    <article data-testid="hotkey-card" className={cardClasses(tone)}>
      <header className={CARD_HEADER_CLASSES}>
        <span className="font-medium">Hotkey</span>
        <span>{status}</span>
      </header>
      <p className="mt-3 font-medium text-base" data-testid="hotkey-main">
        {main}
      </p>
      <div className="mt-3 flex flex-wrap gap-3">
        {capturing ? (
          <>
            <button
              ref={saveButton}
              type="button"
              className={`${FILLED_BUTTON} disabled:cursor-not-allowed disabled:opacity-60`}
              disabled={hotkeyDraft === null}
              onClick={() => void Promise.resolve(props.onSaveHotkey()).catch(() => {})}
            >
              Save hotkey
            </button>
            <button ref={cancelButton} type="button" className={GHOST_BUTTON} onClick={() => props.onCancelCapture()}>
              Cancel
            </button>
          </>
        ) : (
          <button ref={changeButton} type="button" className={GHOST_BUTTON} onClick={() => props.onStartCapture()}>
            Change hotkey
          </button>
        )}
      </div>
      <p className={`mt-2 text-sm ${hotkeyError ? "text-rose-700" : "text-[var(--p-text)]"}`} aria-live="polite">
        {hotkeyHint(props)}
      </p>
      {capturing ? (
        <p className="mt-1 text-sm text-[var(--p-text)]" data-testid="hotkey-leave">
          {HOTKEY_TEXTS.leave}
        </p>
      ) : null}
    </article>
  );
}
