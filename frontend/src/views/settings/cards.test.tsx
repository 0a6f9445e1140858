import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { formatClockTime } from "../format/clockTime";
import { HotkeyCard, type HotkeyCardProps } from "./HotkeyCard";
import { SettingsCard } from "./SettingsCard";
import { WarmupCard } from "./WarmupCard";

afterEach(cleanup);

const info = { ok: true, message: "Ctrl + Space hotkey ready", lastTriggered: null, accelerator: "Ctrl + Space" };

function hotkeyProps(overrides: Partial<HotkeyCardProps> = {}): HotkeyCardProps {
  return {
    hotkeyInfo: info,
    hotkeyDraft: null,
    hotkeyError: "",
    isCapturingHotkey: false,
    onStartCapture: vi.fn(),
    onCancelCapture: vi.fn(),
    onSaveHotkey: vi.fn(async () => {}),
    ...overrides,
  };
}

function shownCard(testId: string) {
  const card = screen.getByTestId(testId);
  const [title, status] = Array.from(card.querySelector("header")!.children).map((item) => item.textContent);
  const tone = ["emerald", "amber", "rose", "p-cream", "p-linen"].find((name) => card.className.includes(name));
  return { card, title, status, tone };
}

describe("HotkeyCard", () => {
  const triggered = new Date(2026, 1, 2, 3, 4, 5).getTime();
  it.each<[string, Partial<HotkeyCardProps>, string, string, string, string, string[]]>([
    ["listening", {}, "emerald", "Listening", "Ctrl + Space", "Use this shortcut from anywhere.", ["Change hotkey"]],
    [
      "after a hotkey dictation",
      { hotkeyInfo: { ...info, lastTriggered: triggered } },
      "emerald",
      "Listening",
      "Ctrl + Space",
      `Last triggered ${formatClockTime(triggered)}`,
      ["Change hotkey"],
    ],
    ["an empty accelerator", { hotkeyInfo: { ...info, accelerator: "" } }, "emerald", "Listening", "Ctrl + Space", "Use this shortcut from anywhere.", ["Change hotkey"]],
    ["a broken binding", { hotkeyInfo: { ...info, ok: false, message: "Failed to register hotkey: taken" } }, "rose", "Check binding", "Ctrl + Space", "Failed to register hotkey: taken", ["Change hotkey"]],
    ["a broken binding without message", { hotkeyInfo: { ...info, ok: false, message: "" } }, "rose", "Check binding", "Ctrl + Space", "Unable to register the hotkey.", ["Change hotkey"]],
    ["capturing, nothing held", { isCapturingHotkey: true }, "amber", "Capturing", "Press new shortcut...", "Hold the new keys (include Ctrl, Alt, Shift, or Super).", ["Save hotkey", "Cancel"]],
    [
      "capturing a combination",
      { isCapturingHotkey: true, hotkeyDraft: { combo: "CTRL+SHIFT+KeyK", label: "Ctrl + Shift + K" } },
      "amber",
      "Capturing",
      "Ctrl + Shift + K",
      "Press Save to confirm the new shortcut.",
      ["Save hotkey", "Cancel"],
    ],
    [
      "a refused save",
      { isCapturingHotkey: true, hotkeyDraft: { combo: "CTRL+IntlBackslash", label: "Ctrl + IntlBackslash" }, hotkeyError: "Invalid hotkey: unknown key" },
      "amber",
      "Capturing",
      "Ctrl + IntlBackslash",
      "Invalid hotkey: unknown key",
      ["Save hotkey", "Cancel"],
    ],
  ])("shows %s", (_, overrides, tone, status, main, hint, buttons) => {
    render(<HotkeyCard {...hotkeyProps(overrides)} />);
    const shown = shownCard("hotkey-card");
    expect([shown.tone, shown.title, shown.status]).toEqual([tone, "Hotkey", status]);
    expect(screen.getByTestId("hotkey-main").textContent).toBe(main);
    expect(screen.getAllByRole("button").map((button) => button.textContent)).toEqual(buttons);
    const hintLine = screen.getByText(hint);
    expect(hintLine.className).toContain(overrides.hotkeyError ? "text-rose-700" : "text-[var(--p-text)]");
    // The hint changes with each key of a capture: a screen reader hears it change.
    expect(hintLine.getAttribute("aria-live")).toBe("polite");
  });

  it("says while capturing, and only then, that Escape leaves", () => {
    const { rerender } = render(<HotkeyCard {...hotkeyProps({ isCapturingHotkey: true, hotkeyError: "Include Ctrl, Alt, Shift, or Super." })} />);
    expect(screen.getByTestId("hotkey-leave").textContent).toBe("Press Escape to leave without changing the shortcut.");
    rerender(<HotkeyCard {...hotkeyProps({})} />);
    expect(screen.queryByTestId("hotkey-leave")).toBeNull();
  });

  it("enables Save only with a combination and calls the handlers", () => {
    const props = hotkeyProps({ isCapturingHotkey: true });
    const { rerender } = render(<HotkeyCard {...props} />);
    expect((screen.getByRole("button", { name: "Save hotkey" }) as HTMLButtonElement).disabled).toBe(true);
    rerender(<HotkeyCard {...props} hotkeyDraft={{ combo: "CTRL+KeyK", label: "Ctrl + K" }} />);
    fireEvent.click(screen.getByRole("button", { name: "Save hotkey" }));
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(props.onSaveHotkey).toHaveBeenCalledTimes(1);
    expect(props.onCancelCapture).toHaveBeenCalledTimes(1);
    rerender(<HotkeyCard {...props} isCapturingHotkey={false} />);
    fireEvent.click(screen.getByRole("button", { name: "Change hotkey" }));
    expect(props.onStartCapture).toHaveBeenCalledTimes(1);
    for (const button of screen.getAllByRole("button")) expect(button.getAttribute("type")).toBe("button");
  });

  it("keeps the focus in the card: Cancel when the capture starts, Save once a combination is captured, Change hotkey when it ends", () => {
    const props = hotkeyProps({ isCapturingHotkey: false });
    const { rerender } = render(<HotkeyCard {...props} />);
    screen.getByRole("button", { name: "Change hotkey" }).focus();
    // "Change hotkey" goes away with the click that starts the capture.
    rerender(<HotkeyCard {...props} isCapturingHotkey={true} />);
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Cancel" }));
    rerender(<HotkeyCard {...props} isCapturingHotkey={true} hotkeyDraft={{ combo: "CTRL+KeyK", label: "Ctrl + K" }} />);
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Save hotkey" }));
    rerender(<HotkeyCard {...props} isCapturingHotkey={false} />);
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Change hotkey" }));
  });

  it.each([
    ["while capturing ends the capture", true, 1],
    ["outside the capture changes nothing", false, 0],
  ])("going away %s", (_what, capturing, cancels) => {
    const props = hotkeyProps({ isCapturingHotkey: capturing });
    const { unmount } = render(<HotkeyCard {...props} />);
    unmount();
    expect(props.onCancelCapture).toHaveBeenCalledTimes(cancels);
  });
});

describe("SettingsCard", () => {
  const settings = { autostartEnabled: true, notificationsSilenced: false, onboardingCompleted: true, logPath: "/tmp/x.log" };

  it("shows the stored values, sends one flag per change and keeps the box on the stored value", () => {
    const onUpdateSettings = vi.fn(async () => {});
    render(<SettingsCard settings={settings} isLoading={false} error="" onUpdateSettings={onUpdateSettings} />);
    const shown = shownCard("settings-card");
    expect([shown.tone, shown.title, shown.status]).toEqual(["p-linen", "Preferences", "Saved"]);
    const launch = screen.getByRole("checkbox", { name: "Launch on startup" }) as HTMLInputElement;
    const silence = screen.getByRole("checkbox", { name: "Silence notifications" }) as HTMLInputElement;
    expect([launch.checked, silence.checked]).toEqual([true, false]);
    fireEvent.click(silence);
    expect(onUpdateSettings).toHaveBeenLastCalledWith({ notificationsSilenced: true });
    expect(silence.checked).toBe(false);
    fireEvent.click(launch);
    expect(onUpdateSettings).toHaveBeenLastCalledWith({ autostartEnabled: false });
    expect(screen.queryByText("/tmp/x.log")).toBeNull();
  });

  it("disables the boxes while loading, and after a failure announces the error and no longer reads Saved", () => {
    const { rerender } = render(<SettingsCard settings={settings} isLoading error="" onUpdateSettings={vi.fn()} />);
    expect(shownCard("settings-card").status).toBe("Loading");
    for (const box of screen.getAllByRole("checkbox")) expect((box as HTMLInputElement).disabled).toBe(true);
    rerender(<SettingsCard settings={settings} isLoading={false} error="Settings save failed: read-only" onUpdateSettings={vi.fn()} />);
    expect(screen.getByRole("alert").textContent).toBe("Settings save failed: read-only");
    expect(screen.getByRole("alert").className).toBe("mt-3 text-rose-700 text-sm");
    expect(shownCard("settings-card").status).toBe("Not saved");
    rerender(<SettingsCard settings={settings} isLoading={false} error="" onUpdateSettings={vi.fn()} />);
    expect(shownCard("settings-card").status).toBe("Saved");
  });
});

describe("WarmupCard", () => {
  it.each<[string, "idle" | "warming" | "error", number | null, string | undefined, string]>([
    ["idle", "idle", null, "p-cream", "Idle"],
    ["warming", "warming", 45, "amber", "Preparing"],
    ["error", "error", null, "rose", "Attention"],
  ])("shows the %s state", (_, state, progress, tone, label) => {
    render(<WarmupCard warmupStatus={{ state, message: "Checking for models...", progress }} />);
    const shown = shownCard("warmup-card");
    expect([shown.tone, shown.title, shown.status]).toEqual([tone, "Model", label]);
    expect(screen.getByText("Checking for models...")).toBeTruthy();
    const bar = screen.queryByRole("progressbar", { name: "Warm-up" });
    if (progress === null) {
      expect(bar).toBeNull();
    } else {
      expect(bar?.getAttribute("aria-valuenow")).toBe(String(progress));
      expect((bar?.firstElementChild as HTMLElement).style.width).toBe(`${progress}%`);
      expect(screen.getByText(`${progress}%`)).toBeTruthy();
    }
  });
});
