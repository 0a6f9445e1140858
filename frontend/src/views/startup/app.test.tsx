import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { App } from "../../App";
import { FakeNative, settle } from "../../bridge/testing/fakeNative";
import { computeStartupGates } from "./startupGates";

const SETTINGS = { autostartEnabled: false, notificationsSilenced: true, onboardingCompleted: true, logPath: "/tmp/glimmer-drift.log" };

let native: FakeNative;

function nativeSide(settings: object = SETTINGS) {
  return new FakeNative()
    .install()
    .answer("models_need_download", false)
    .answer("get_settings", settings)
    .answer("get_autostart_status", false)
    .answer("update_settings", (args: { updates: object } | undefined) => ({ ...settings, ...(args?.updates ?? {}) }))
    .answer("get_hotkey_status", { ok: true, message: "Ctrl + Space hotkey ready", accelerator: "Ctrl + Space" })
    .answer("set_hotkey_capture_active", null)
    .answer("is_recording", false)
    .answer("get_warmup_report", null)
    .answer("is_sherpa_ready", true)
    .answer("get_transcription_history", [])
    .answer("start_mic_check", null)
    .answer("stop_mic_check", null)
    .answer("plugin:window|is_focused", true)
    .answer("plugin:window|is_visible", true);
}

async function flush() {
  await act(async () => settle(40));
}

// The guide, the Settings tab and the demonstration are loaded on first use; the test runner
// transforms such a module on its first import, which can take seconds on a busy machine.
const ON_DEMAND = { timeout: 15_000 };

beforeEach(() => {
  localStorage.clear();
  delete document.body.dataset.appReady;
  delete document.body.dataset.startupChecksPending;
  delete document.body.dataset.warmupState;
});

afterEach(() => {
  cleanup();
  native?.uninstall();
});

describe("computeStartupGates", () => {
  it.each([
    [true, false, { startupChecksPending: true, isOnboardingOpen: false, isMainViewOpen: false }],
    [true, true, { startupChecksPending: true, isOnboardingOpen: false, isMainViewOpen: false }],
    [false, false, { startupChecksPending: false, isOnboardingOpen: true, isMainViewOpen: false }],
    [false, true, { startupChecksPending: false, isOnboardingOpen: false, isMainViewOpen: true }],
  ])("loading %s, guide completed %s", (loading, completed, gates) => {
    expect(computeStartupGates(loading, completed)).toEqual(gates);
  });
});

describe("App", () => {
  it("shows the placeholder while the settings load, then the guide, then the main view", async () => {
    native = nativeSide({ ...SETTINGS, onboardingCompleted: false }).hold("get_settings");
    render(<App />);
    await flush();
    expect(screen.getByText("Running start-up checks…").getAttribute("aria-busy")).toBe("true");
    expect(document.body.dataset).toMatchObject({ appReady: "true", startupChecksPending: "true" });
    expect(screen.queryByRole("dialog")).toBeNull();
    // Every holder runs from the first render, behind the placeholder too.
    expect(native.commandNames()).toEqual(
      expect.arrayContaining(["models_need_download", "get_settings", "get_hotkey_status", "is_recording", "get_transcription_history"]),
    );

    native.heldCalls("get_settings")[0].resolve({ ...SETTINGS, onboardingCompleted: false });
    await flush();
    expect(document.body.dataset.startupChecksPending).toBe("false");
    expect(await screen.findByRole("heading", { name: "Your first dictation" }, ON_DEMAND)).toBeTruthy();
    expect(screen.queryByRole("region", { name: "Recording console" })).toBeNull();

    screen.getByRole("button", { name: "Continue to setup" }).focus();
    fireEvent.click(screen.getByRole("button", { name: "Continue to setup" }));
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Saving…" }));
    await flush();
    expect(native.callsOf("update_settings").map((call) => call.args)).toEqual([{ updates: { onboardingCompleted: true } }]);
    expect(screen.queryByRole("heading", { name: "Your first dictation" })).toBeNull();
    expect(screen.getByRole("region", { name: "Recording console" })).toBeTruthy();
    expect(screen.getByRole("tab", { name: "History" }).getAttribute("aria-selected")).toBe("true");
    // The main view is the page's main landmark under its top-level heading, and the closed guide
    // left the keyboard focus on the record button rather than on the page.
    const main = screen.getByRole("main");
    expect(main.contains(screen.getByRole("region", { name: "Recording console" }))).toBe(true);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Quillotrane");
    expect(document.activeElement?.id).toBe("recordButton");
  });

  it("opens the guide with the load error when the settings cannot be read, and stays open on a refused save", async () => {
    native = nativeSide().reject("get_settings", "Settings store init failed: bad json").reject("update_settings", "Settings save failed: read-only");
    render(<App />);
    await flush();
    expect((await screen.findByRole("alert", {}, ON_DEMAND)).textContent).toBe("Settings store init failed: bad json");
    fireEvent.click(screen.getByRole("button", { name: "Skip guide" }));
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("Settings save failed: read-only");
    expect(screen.getByRole("button", { name: "Skip guide" }).getAttribute("aria-disabled")).toBeNull();
  });

  it.each([
    [true, "ready"],
    [false, "idle"],
  ])("marks the warm-up's state on the body (recognizer ready: %s)", async (ready, state) => {
    native = nativeSide().answer("is_sherpa_ready", ready);
    render(<App />);
    await flush();
    expect(document.body.dataset.warmupState).toBe(state);
  });

  it("lays the download overlay above the guide", async () => {
    // Models missing: the speech engine has none loaded either.
    native = nativeSide({ ...SETTINGS, onboardingCompleted: false })
      .answer("models_need_download", true)
      .answer("is_sherpa_ready", false);
    const { container } = render(<App />);
    await flush();
    const guide = await screen.findByRole("heading", { name: "Your first dictation" }, ON_DEMAND);
    const overlay = screen.getByTestId("model-download-overlay");
    expect(guide.compareDocumentPosition(overlay) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    expect(container.querySelectorAll(".z-50")).toHaveLength(2);
  });

  it("offers the download once the warm-up has failed on a model whose files are all there", async () => {
    // The files are found, so the start-up question answers false; then the warm-up fails to load
    // them, after which the native side counts the model as missing, whatever was answered before.
    native = nativeSide().answer("is_sherpa_ready", false).hold("models_need_download");
    render(<App />);
    await flush();
    native.heldCalls("models_need_download")[0].resolve(false);
    await flush();
    expect(screen.queryByTestId("model-download-overlay")).toBeNull();
    // A report of a ready model can come first: the model discovery's last step says "Sherpa model
    // ready." before the library is handed the files.
    act(() => native.emit("transcription-progress", { message: "Sherpa model ready.", progress: 100, state: "ready" }));
    await flush();
    native.heldCalls("models_need_download")[0].resolve(false);
    await flush();
    expect(screen.queryByTestId("model-download-overlay")).toBeNull();
    act(() =>
      native.emit("transcription-progress", {
        message: "Warm-up failed: Failed to create Sherpa recognizer: Protobuf parsing failed.",
        progress: null,
        state: "error",
      }),
    );
    await flush();
    expect(native.heldCalls("models_need_download")).toHaveLength(1);
    native.heldCalls("models_need_download")[0].resolve(true);
    await flush();
    expect(screen.getByTestId("model-download-overlay")).toBeTruthy();
    expect(screen.getByText("Download Speech Models")).toBeTruthy();
  });

  it("keeps the placeholder up until the guide has loaded, and the guide inert under the download overlay that stood first", async () => {
    // A fresh module graph, so the guide is not loaded yet when the settings say it is needed.
    vi.resetModules();
    const { App: FreshApp } = await import("../../App");
    native = nativeSide({ ...SETTINGS, onboardingCompleted: false })
      .hold("get_settings")
      .hold("models_need_download")
      .answer("is_sherpa_ready", false);
    render(<FreshApp />);
    await flush();
    native.heldCalls("get_settings")[0].resolve({ ...SETTINGS, onboardingCompleted: false });
    await flush();
    // Nothing else draws from here on: the overlay has no reason to draw again when the guide arrives.
    expect(screen.queryByText("Running start-up checks…") ?? screen.queryByRole("dialog")).not.toBeNull();
    const guide = await screen.findByRole("dialog", { name: "Your first dictation" }, ON_DEMAND);
    expect(screen.queryByText("Running start-up checks…")).toBeNull();
    expect(guide.parentElement!.hasAttribute("inert")).toBe(true);
    expect(screen.getByTestId("model-check-overlay").contains(document.activeElement)).toBe(true);

    native.heldCalls("models_need_download")[0].resolve(true);
    await flush();
    expect(guide.parentElement!.hasAttribute("inert")).toBe(true);
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Download Models" }));
  }, 30_000);

  it("keeps the History tab in view on the first switch to Settings until the Settings tab has loaded", async () => {
    vi.resetModules();
    const { App: FreshApp } = await import("../../App");
    native = nativeSide();
    render(<FreshApp />);
    await flush();
    fireEvent.click(screen.getByRole("tab", { name: "Settings" }));
    // Not hidden behind an empty fallback (a suspended boundary hides what it showed with display: none).
    const hidden = (element: Element) => element.closest("[style*='display: none']") !== null;
    expect(hidden(screen.getByText("Transcription history will appear here."))).toBe(false);
    expect(await screen.findByTestId("settings-card", {}, ON_DEMAND)).toBeTruthy();
    expect(screen.getByRole("tab", { name: "Settings" }).getAttribute("aria-selected")).toBe("true");
    expect(screen.queryByText("Transcription history will appear here.")).toBeNull();
  }, 30_000);

  it("creates the Settings tab afresh on each visit while the holders keep their state", async () => {
    native = nativeSide();
    render(<App />);
    await flush();
    expect(screen.getByText("Transcription history will appear here.")).toBeTruthy();
    fireEvent.click(screen.getByRole("tab", { name: "Settings" }));
    expect(await screen.findByTestId("settings-card", {}, ON_DEMAND)).toBeTruthy();
    expect((screen.getByRole("checkbox", { name: "Silence notifications" }) as HTMLInputElement).checked).toBe(true);
    expect(screen.queryByTestId("warmup-card")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Start Mic Check" }));
    await flush();
    // On a busy machine the check's start can take longer than a flush to be drawn.
    expect(await screen.findByRole("button", { name: "Stop Mic Check" }, ON_DEMAND)).toBeTruthy();

    fireEvent.click(screen.getByRole("tab", { name: "History" }));
    await flush();
    // Leaving the tab during a check closes the microphone.
    expect(native.callsOf("stop_mic_check")).toHaveLength(1);
    fireEvent.click(screen.getByRole("tab", { name: "Settings" }));
    expect(screen.getByRole("button", { name: "Start Mic Check" })).toBeTruthy();
    expect(screen.getByText("Waiting for input")).toBeTruthy();
  });

  async function capturingInSettings() {
    native = nativeSide();
    render(<App />);
    await flush();
    fireEvent.click(screen.getByRole("tab", { name: "Settings" }));
    fireEvent.click(await screen.findByRole("button", { name: "Change hotkey" }, ON_DEMAND));
    await flush();
  }

  it("leaving the Settings tab while capturing ends the capture, so the hotkey and the history search work again", async () => {
    await capturingInSettings();
    fireEvent.click(screen.getByRole("tab", { name: "History" }));
    await flush();
    expect(native.callsOf("set_hotkey_capture_active").map((call) => call.args)).toEqual([{ active: true }, { active: false }]);
    const search = screen.getByRole("textbox", { name: "Search transcriptions" });
    expect(fireEvent.keyDown(search, { code: "KeyA", key: "a", ctrlKey: true })).toBe(true);   // Not swallowed.
    fireEvent.click(screen.getByRole("tab", { name: "Settings" }));
    expect(screen.getByTestId("hotkey-main").textContent).toBe("Ctrl + Space");
  });

  it("shows the captured combination as the console's hotkey while capturing", async () => {
    await capturingInSettings();
    fireEvent.keyDown(window, { code: "KeyK", ctrlKey: true, shiftKey: true });
    expect(screen.getByText("Ctrl + Shift + K", { selector: "span" })).toBeTruthy();
    expect(screen.getByTestId("hotkey-main").textContent).toBe("Ctrl + Shift + K");
  });
});

describe("the page start", () => {
  it("sends no command when the demo runs", async () => {
    vi.resetModules();
    native = nativeSide();
    document.body.innerHTML = '<div id="root"></div>';
    window.history.replaceState(null, "", "/index.html?demo=1");
    await act(async () => {
      await import("../../main");
    });
    await waitFor(() => expect(document.body.dataset.demoMounted).toBe("true"), ON_DEMAND);
    expect(document.body.dataset.appReady).toBe("true");
    expect(native.calls).toEqual([]);
    window.history.replaceState(null, "", "/index.html");
    // The page's whole module graph is loaded afresh here, which takes a while on a busy machine.
  }, 30_000);

  it("refuses to start without the root element and marks nothing", async () => {
    vi.resetModules();
    native = nativeSide();
    document.body.innerHTML = "";
    await expect(import("../../main")).rejects.toThrow("Unable to find root element");
    expect(document.body.dataset.appReady).toBeUndefined();
  }, 30_000);
});
