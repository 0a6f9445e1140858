import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { FakeNative, settle } from "../bridge/testing/fakeNative";
import { defaultSettings, normalizeSettings } from "./settingsState";
import { useSettings } from "./useSettings";

const stored = { autostartEnabled: false, notificationsSilenced: true, onboardingCompleted: true, logPath: "/logs/q.log" };
let fake: FakeNative;
const flush = () => act(() => settle());

beforeEach(() => {
  fake = new FakeNative().install();
});

afterEach(() => {
  cleanup();
  fake.uninstall();
});

async function mounted() {
  const hook = renderHook(() => useSettings());
  await flush();
  return hook;
}

describe("useSettings", () => {
  it("loads, then lets the system's launch-at-login state win", async () => {
    fake.hold("get_settings").answer("get_autostart_status", true);
    const { result } = await mounted();
    expect(result.current).toMatchObject({ isLoading: true, settings: defaultSettings, error: "" });
    fake.heldCalls("get_settings")[0].resolve(stored);
    await flush();
    expect(result.current).toMatchObject({ isLoading: false, error: "", settings: { ...stored, autostartEnabled: true } });
    expect(fake.commandNames()).toEqual(["get_settings", "get_autostart_status"]);
  });

  it("a refused launch-at-login question is no answer and no error", async () => {
    fake.answer("get_settings", { ...stored, autostartEnabled: true }).reject("get_autostart_status", "dbus down");
    const { result } = await mounted();
    expect(result.current).toMatchObject({ error: "", settings: { autostartEnabled: true } });
  });

  it.each([
    ["its text", "Settings store init failed: read-only", "Settings store init failed: read-only"],
    ["the fallback for an empty text", "", "Unable to load settings"],
  ])("a failed load keeps the defaults and shows %s, without asking launch at login", async (_what, text, shown) => {
    fake.reject("get_settings", text);
    const { result } = await mounted();
    expect(result.current).toMatchObject({ isLoading: false, error: shown, settings: defaultSettings });
    expect(fake.commandNames()).toEqual(["get_settings"]);
  });

  it("an update sends only the given flags and the answer replaces the whole record, clearing an error", async () => {
    fake.reject("get_settings", "");
    const { result } = await mounted();
    fake.answer("update_settings", stored);
    await act(() => result.current.updateSettings({ onboardingCompleted: true }));
    expect(fake.callsOf("update_settings")[0].args).toEqual({ updates: { onboardingCompleted: true } });
    expect(result.current).toMatchObject({ error: "", settings: stored });
  });

  it("a failed update keeps the settings and shows the text; it never rejects", async () => {
    fake.answer("get_settings", stored).answer("get_autostart_status", false);
    const { result } = await mounted();
    fake.reject("update_settings", "Settings save failed: disk full");
    await act(() => expect(result.current.updateSettings({ notificationsSilenced: false })).resolves.toBeUndefined());
    expect(result.current).toMatchObject({ error: "Settings save failed: disk full", settings: stored, isLoading: false });
    fake.reject("update_settings", "");
    await act(() => result.current.updateSettings({ notificationsSilenced: false }));
    expect(result.current.error).toBe("Unable to update settings");
  });

  it("answers to updates sent close together apply as they arrive; the last to arrive wins", async () => {
    fake.answer("get_settings", stored).answer("get_autostart_status", false).hold("update_settings");
    const { result } = await mounted();
    act(() => void result.current.updateSettings({ autostartEnabled: true }));
    act(() => void result.current.updateSettings({ autostartEnabled: true }));
    const [first, second] = fake.heldCalls("update_settings");
    second.resolve({ ...stored, autostartEnabled: true });
    await flush();
    first.resolve({ ...stored, autostartEnabled: false });
    await flush();
    expect(result.current.settings.autostartEnabled).toBe(false);
  });

  it("drops a load result that arrives after the holder went away", async () => {
    fake.hold("get_settings");
    const { result, unmount } = await mounted();
    unmount();
    fake.heldCalls("get_settings")[0].resolve(stored);
    await flush();
    expect(result.current.settings).toEqual(defaultSettings);
    expect(fake.commandNames()).toEqual(["get_settings"]);
  });
});

describe("normalizeSettings", () => {
  it("takes each field unless it is absent or null", () => {
    expect(normalizeSettings({ notificationsSilenced: true, onboardingCompleted: null })).toEqual({
      ...defaultSettings,
      notificationsSilenced: true,
    });
    expect(normalizeSettings(null)).toEqual(defaultSettings);
  });
});
