import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeNative, settle } from "../bridge/testing/fakeNative";
import { comboFromKeyEvent, initialHotkeyInfo, keyCodeLabel, normalizeHotkeyStatus } from "./hotkey";
import { useHotkey } from "./useHotkey";

let fake: FakeNative;
const flush = () => act(() => settle());

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
  fake = new FakeNative()
    .install()
    .answer("get_hotkey_status", { ok: true, message: "Ctrl + Space hotkey ready", accelerator: "Ctrl + Space" })
    .answer("set_hotkey_capture_active", null);
});

afterEach(() => {
  cleanup();
  fake.uninstall();
  vi.restoreAllMocks();
});

async function mounted() {
  const hook = renderHook(() => useHotkey());
  await flush();
  return hook;
}

function press(type: "keydown" | "keyup", code: string, held: Partial<KeyboardEventInit> = {}) {
  const event = new KeyboardEvent(type, { code, bubbles: true, cancelable: true, ...held });
  act(() => {
    window.dispatchEvent(event);
  });
  return event;
}

const captureFlags = () => fake.callsOf("set_hotkey_capture_active").map((call) => call.args?.active);

describe("keyCodeLabel and comboFromKeyEvent", () => {
  it.each([
    ["", ""],
    ["KeyK", "K"],
    ["Digit5", "5"],
    ["Numpad5", "Num 5"],
    ["NumpadAdd", "Num Add"],
    ["Numpad", "Numpad"],
    ["Minus", "-"],
    ["Backslash", "\\"],
    ["ArrowUp", "Arrow ↑"],
    ["F5", "F5"],
    ["PageUp", "PageUp"],
    ["IntlBackslash", "IntlBackslash"],
  ])("%j is labelled %j", (code, label) => {
    expect(keyCodeLabel(code)).toBe(label);
  });

  it.each([
    [{ code: "KeyK", ctrlKey: true, shiftKey: true }, { combo: "CTRL+SHIFT+KeyK", label: "Ctrl + Shift + K" }],
    [{ code: "KeyD", metaKey: true, altKey: true }, { combo: "ALT+SUPER+KeyD", label: "Alt + Super + D" }],
    [{ code: "Digit5", shiftKey: true }, { combo: "SHIFT+Digit5", label: "Shift + 5" }],
    [{ code: "NumpadAdd", ctrlKey: true, altKey: true }, { combo: "CTRL+ALT+NumpadAdd", label: "Ctrl + Alt + Num Add" }],
    [{ code: "ArrowUp", ctrlKey: true }, { combo: "CTRL+ArrowUp", label: "Ctrl + Arrow ↑" }],
    [{ code: "F5" }, null],
    [{ code: "ControlLeft", ctrlKey: true }, null],
    [{ code: "", ctrlKey: true }, null],
  ])("%o gives %o", (held, draft) => {
    const event = { ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...held };
    expect(comboFromKeyEvent(event)).toEqual(draft);
  });

  it("normalizes a status payload", () => {
    expect(normalizeHotkeyStatus({ ok: false, message: "", accelerator: "  " })).toEqual({
      ok: false,
      message: "Ctrl + Space hotkey ready",
    });
    expect(normalizeHotkeyStatus({ message: "Alt + F5 hotkey ready", accelerator: " Alt + F5 " })).toEqual({
      ok: true,
      message: "Alt + F5 hotkey ready",
      accelerator: "Alt + F5",
    });
  });
});

describe("useHotkey", () => {
  it("folds the start-up status and every hotkey-status event in", async () => {
    fake.answer("get_hotkey_status", { ok: true, message: "Alt + F5 hotkey ready", accelerator: " Alt + F5 " });
    const { result } = await mounted();
    expect(result.current.hotkeyInfo).toEqual({ ...initialHotkeyInfo, message: "Alt + F5 hotkey ready", accelerator: "Alt + F5" });
    act(() => fake.emit("hotkey-status", { ok: false, message: "Failed to register hotkey: taken", accelerator: null }));
    expect(result.current.hotkeyInfo).toMatchObject({ ok: false, message: "Failed to register hotkey: taken", accelerator: "Alt + F5" });
  });

  it("a refused status question is a warning and keeps the initial record", async () => {
    fake.reject("get_hotkey_status", "nope");
    const { result } = await mounted();
    expect(result.current.hotkeyInfo).toEqual(initialHotkeyInfo);
    expect(console.warn).toHaveBeenCalledWith("Unable to retrieve hotkey status:", "nope");
  });

  it("captures: Ctrl alone waits for its key, plain keys are refused, repeats change nothing, Ctrl+K is captured", async () => {
    const { result } = await mounted();
    act(() => result.current.startHotkeyCapture());
    expect(result.current).toMatchObject({ isCapturingHotkey: true, hotkeyDraft: null, hotkeyError: "" });
    await flush();
    expect(captureFlags()).toEqual([true]);

    expect(press("keydown", "F5").defaultPrevented).toBe(true);
    expect(result.current).toMatchObject({ hotkeyError: "Include Ctrl, Alt, Shift, or Super.", hotkeyDraft: null });
    const swallowed = press("keydown", "ControlLeft", { ctrlKey: true });
    expect(swallowed.defaultPrevented).toBe(true);
    expect(result.current).toMatchObject({ hotkeyError: "", hotkeyDraft: null });
    press("keydown", "KeyL", { ctrlKey: true, repeat: true });
    expect(result.current.hotkeyDraft).toBeNull();
    press("keydown", "KeyK", { ctrlKey: true });
    expect(result.current).toMatchObject({ hotkeyDraft: { combo: "CTRL+KeyK", label: "Ctrl + K" }, hotkeyError: "" });
  });

  it("once a combination is captured, capture pauses: keys reach the page for Save, and Escape still cancels", async () => {
    fake.answer("set_hotkey", { ok: true, message: "Alt + J hotkey ready", accelerator: "Alt + J" });
    const { result } = await mounted();
    act(() => result.current.startHotkeyCapture());
    press("keydown", "KeyJ", { altKey: true });
    expect(result.current.hotkeyDraft).toEqual({ combo: "ALT+KeyJ", label: "Alt + J" });
    for (const [code, held] of [["Tab", {}], ["Tab", { shiftKey: true }], ["Enter", {}], ["KeyK", { ctrlKey: true }]] as const) {
      expect(press("keydown", code, held).defaultPrevented).toBe(false);
    }
    expect(result.current).toMatchObject({ isCapturingHotkey: true, hotkeyDraft: { combo: "ALT+KeyJ" }, hotkeyError: "" });
    expect(press("keydown", "Escape").defaultPrevented).toBe(true);
    press("keyup", "Escape");
    expect(result.current).toMatchObject({ isCapturingHotkey: false, hotkeyDraft: null });

    // A refused save keeps the pause, so the keyboard can reach Save again.
    fake.reject("set_hotkey", "Failed to register hotkey: taken");
    act(() => result.current.startHotkeyCapture());
    press("keydown", "KeyJ", { altKey: true });
    await act(() => result.current.handleHotkeySave());
    expect(result.current.hotkeyError).toBe("Failed to register hotkey: taken");
    expect(press("keydown", "Tab").defaultPrevented).toBe(false);
  });

  it.each([
    ["Tab", {}, "Tab and Shift + Tab move the focus in every program. Choose another key."],
    ["Tab", { shiftKey: true }, "Tab and Shift + Tab move the focus in every program. Choose another key."],
    ["KeyA", { shiftKey: true }, "Shift alone would take the key from typing everywhere. Add Ctrl, Alt, or Super."],
    ["F5", { shiftKey: true }, "Shift alone would take the key from typing everywhere. Add Ctrl, Alt, or Super."],
  ] as const)("refuses %s with %o", async (code, held, text) => {
    const { result } = await mounted();
    act(() => result.current.startHotkeyCapture());
    expect(press("keydown", code, held).defaultPrevented).toBe(true);
    expect(result.current).toMatchObject({ hotkeyError: text, hotkeyDraft: null, isCapturingHotkey: true });
    // With Ctrl or Alt beside them they are fine.
    press("keydown", code, { ...held, ctrlKey: true });
    expect(result.current).toMatchObject({ hotkeyError: "", hotkeyDraft: { combo: `CTRL+${"shiftKey" in held ? "SHIFT+" : ""}${code}` } });
  });

  it("Escape alone clears the hint on keydown and ends the capture on keyup; Ctrl+Escape ends it on keydown", async () => {
    const { result } = await mounted();
    act(() => result.current.startHotkeyCapture());
    press("keydown", "F5");
    press("keydown", "Escape");
    expect(result.current).toMatchObject({ isCapturingHotkey: true, hotkeyError: "" });
    press("keyup", "Escape");
    expect(result.current).toMatchObject({ isCapturingHotkey: false, hotkeyError: "" });

    act(() => result.current.startHotkeyCapture());
    press("keydown", "Escape", { ctrlKey: true });
    expect(result.current.isCapturingHotkey).toBe(false);
    await flush();
    expect(captureFlags()).toEqual([true, false, true, false]);
  });

  it("outside the capture mode keys are left alone", async () => {
    await mounted();
    expect(press("keydown", "KeyK", { ctrlKey: true }).defaultPrevented).toBe(false);
  });

  it("save: without a draft asks for one; a success folds the native text in and ends the capture", async () => {
    fake.answer("set_hotkey", { ok: true, message: "Ctrl + Arrow Up hotkey ready", accelerator: "Ctrl + Arrow Up" });
    const { result } = await mounted();
    act(() => result.current.startHotkeyCapture());
    await act(() => result.current.handleHotkeySave());
    expect(result.current.hotkeyError).toBe("Press a key combination first.");
    expect(fake.callsOf("set_hotkey")).toEqual([]);

    press("keydown", "ArrowUp", { ctrlKey: true });
    await act(() => result.current.handleHotkeySave());
    expect(fake.callsOf("set_hotkey")[0].args).toEqual({ combo: "CTRL+ArrowUp" });
    expect(result.current.hotkeyInfo.accelerator).toBe("Ctrl + Arrow Up");
    expect(result.current).toMatchObject({ isCapturingHotkey: false, hotkeyDraft: null });
  });

  it("a refused save shows the native text and stays capturing with the same draft", async () => {
    fake.reject("set_hotkey", "Invalid hotkey: unknown key IntlBackslash");
    const { result } = await mounted();
    act(() => result.current.startHotkeyCapture());
    press("keydown", "IntlBackslash", { ctrlKey: true });
    await act(() => result.current.handleHotkeySave());
    expect(result.current).toMatchObject({
      isCapturingHotkey: true,
      hotkeyError: "Invalid hotkey: unknown key IntlBackslash",
      hotkeyDraft: { combo: "CTRL+IntlBackslash", label: "Ctrl + IntlBackslash" },
    });
    fake.reject("set_hotkey", "");
    await act(() => result.current.handleHotkeySave());
    expect(result.current.hotkeyError).toBe("Failed to update hotkey");
  });

  it("marks the time the hotkey started a dictation", async () => {
    vi.spyOn(Date, "now").mockReturnValue(1_750_000_000_000);
    const { result } = await mounted();
    act(() => result.current.markHotkeyTriggered());
    expect(result.current.hotkeyInfo.lastTriggered).toBe(1_750_000_000_000);
  });

  it("going away ends the subscription, clears the capture flag and stops listening to keys", async () => {
    fake.holdListen("hotkey-status");
    const { result, unmount } = await mounted();
    act(() => result.current.startHotkeyCapture());
    unmount();
    fake.completeListens();
    await flush();
    expect(fake.listenerCount("hotkey-status")).toBe(0);
    expect(captureFlags()).toEqual([true, false]);
    expect(press("keydown", "KeyK", { ctrlKey: true }).defaultPrevented).toBe(false);
  });

  it("a refused capture flag is only a warning", async () => {
    fake.reject("set_hotkey_capture_active", "denied");
    const { result } = await mounted();
    act(() => result.current.startHotkeyCapture());
    await flush();
    expect(result.current.isCapturingHotkey).toBe(true);
    expect(console.warn).toHaveBeenCalledWith("Unable to update hotkey capture state:", "denied");
  });
});
