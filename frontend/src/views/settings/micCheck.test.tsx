import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { startTransition } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeNative, settle } from "../../bridge/testing/fakeNative";
import { readMicLevel } from "../../state/useMicCheck";
import { MicCheckCard } from "./MicCheckCard";

let native: FakeNative;

beforeEach(() => {
  vi.useFakeTimers();
  native = new FakeNative().install().answer("start_mic_check", null).answer("stop_mic_check", null);
});

afterEach(() => {
  cleanup();
  native.uninstall();
  vi.useRealTimers();
});

const meter = () => Number(screen.getByRole("meter", { name: "Microphone volume" }).getAttribute("aria-valuenow") ?? screen.getByRole("meter").getAttribute("value"));
const header = () => Array.from(screen.getByTestId("mic-check-card").querySelector("header")!.children).map((item) => item.textContent);

async function flush() {
  await act(async () => settle());
}

describe("readMicLevel", () => {
  it.each([
    [{ level: 0.4, peak: 0.9 }, { level: 0.4, peak: 0.9 }],
    [{ level: 0.4 }, { level: 0.4, peak: 0.4 }],
    [{ peak: 0.7 }, { level: 0, peak: 0.7 }],
    [{ level: 3, peak: -1 }, { level: 1, peak: 0 }],
    [null, { level: 0, peak: 0 }],
  ])("reads %j as %j", (payload, shown) => {
    expect(readMicLevel(payload as never)).toEqual(shown);
  });
});

describe("MicCheckCard", () => {
  it("goes live, follows the events, sinks between them and stops with the milestone", async () => {
    render(<MicCheckCard />);
    expect(header()).toEqual(["Mic check", "Idle"]);
    expect(screen.getByText("Waiting for input")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Start Mic Check" }));
    await flush();
    expect(header()).toEqual(["Mic check", "Live"]);
    expect(screen.getByTestId("mic-check-card").className).toContain("amber");
    expect(native.listenerCount("mic-level")).toBe(1);

    act(() => native.emit("mic-level", { level: 1, peak: 1 }));
    expect(meter()).toBe(100);
    expect(screen.getByText("Peak: 100%")).toBeTruthy();
    expect(screen.getByText(/^Updated /)).toBeTruthy();
    // 0.05 per 90 ms for the level, 0.02 for the peak.
    act(() => vi.advanceTimersByTime(900));
    expect(meter()).toBe(50);
    expect(screen.getByText("Peak: 80%")).toBeTruthy();
    act(() => vi.advanceTimersByTime(900));
    expect(meter()).toBe(0);
    act(() => vi.advanceTimersByTime(2700));
    expect(screen.getByText("Peak: 0%")).toBeTruthy();
    expect(screen.getByText(/^Updated /)).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Stop Mic Check" }));
    await flush();
    expect(header()).toEqual(["Mic check", "Idle"]);
    expect(screen.getByText("Waiting for input")).toBeTruthy();
    expect(native.listenerCount("mic-level")).toBe(0);
    expect(native.commandNames().filter((cmd) => cmd.endsWith("mic_check"))).toEqual(["start_mic_check", "stop_mic_check"]);
  });

  it("goes live when its start is clicked the moment the card is drawn, before the page's effects have run", async () => {
    // As a tab's content is drawn: a render React does not flush at once, seen by a click as soon as
    // the card is in the page.
    vi.useRealTimers();
    const actEnvironment = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };
    const wasAct = actEnvironment.IS_REACT_ACT_ENVIRONMENT;
    actEnvironment.IS_REACT_ACT_ENVIRONMENT = false;
    const container = document.body.appendChild(document.createElement("div"));
    const root = createRoot(container);
    try {
      const drawn = new Promise<void>((resolve) => {
        new MutationObserver((_, observer) => {
          observer.disconnect();
          resolve();
        }).observe(container, { childList: true });
      });
      startTransition(() => root.render(<MicCheckCard />));
      await drawn;
      fireEvent.click(screen.getByRole("button", { name: "Start Mic Check" }));
      await waitFor(() => expect(header()).toEqual(["Mic check", "Live"]));
      expect(native.callsOf("stop_mic_check")).toHaveLength(0);
    } finally {
      root.unmount();
      container.remove();
      actEnvironment.IS_REACT_ACT_ENVIRONMENT = wasAct;
    }
  });

  it("shows a refused start in the error tone and clears it on the next start", async () => {
    native.reject("start_mic_check", "Stop recording before running Mic Check");
    render(<MicCheckCard />);
    fireEvent.click(screen.getByRole("button", { name: "Start Mic Check" }));
    await flush();
    expect(header()).toEqual(["Mic check", "Idle"]);
    expect(screen.getByTestId("mic-check-card").className).toContain("rose");
    expect(screen.getByText("Stop recording before running Mic Check").className).toContain("text-rose-700");
    expect(screen.getByText("Stop recording before running Mic Check").getAttribute("aria-live")).toBe("polite");
    native.reject("start_mic_check", "");
    fireEvent.click(screen.getByRole("button", { name: "Start Mic Check" }));
    expect(screen.getByText("Run this before recording if the mic seems off.")).toBeTruthy();
    await flush();
    expect(screen.getByText("Unable to start Mic Check")).toBeTruthy();
  });

  it("stops the native check when the card goes away during a check", async () => {
    const { unmount } = render(<MicCheckCard />);
    fireEvent.click(screen.getByRole("button", { name: "Start Mic Check" }));
    await flush();
    unmount();
    await flush();
    expect(native.commandNames()).toEqual(["start_mic_check", "stop_mic_check"]);
    expect(native.listenerCount("mic-level")).toBe(0);
  });

  it("stops a check whose start is answered after the card went, and leaves an idle card alone", async () => {
    native.hold("start_mic_check");
    const { unmount } = render(<MicCheckCard />);
    fireEvent.click(screen.getByRole("button", { name: "Start Mic Check" }));
    unmount();
    await flush();
    expect(native.commandNames()).toEqual(["start_mic_check"]);
    native.heldCalls("start_mic_check")[0].resolve(null);
    await flush();
    expect(native.commandNames()).toEqual(["start_mic_check", "stop_mic_check"]);

    render(<MicCheckCard />).unmount();
    await flush();
    expect(native.commandNames()).toEqual(["start_mic_check", "stop_mic_check"]);
  });

  it.each([
    ["recording", "Mic check stopped: a recording took the microphone."],
    ["import", "Mic check stopped: an import took the microphone."],
  ])("turns idle with the reason when a %s ends the native check, and a later start clears it", async (reason, notice) => {
    render(<MicCheckCard />);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Start Mic Check" }));
    await flush();
    act(() => native.emit("mic-level", { level: 0.8, peak: 0.9 }));
    act(() => native.emit("mic-check-stopped", { reason }));
    expect(header()).toEqual(["Mic check", "Idle"]);
    expect(meter()).toBe(0);
    expect(screen.getByText("Peak: 0%")).toBeTruthy();
    expect(screen.getByText("Waiting for input")).toBeTruthy();
    expect(screen.getByText(notice)).toBeTruthy();
    await flush();
    expect(native.listenerCount("mic-level")).toBe(0);
    // The card did not stop the check itself: no stop is sent, and no milestone claims a finished check.
    expect(native.commandNames()).toEqual(["start_mic_check"]);
    fireEvent.click(screen.getByRole("button", { name: "Start Mic Check" }));
    expect(screen.getByText("Run this before recording if the mic seems off.")).toBeTruthy();
    await flush();
    expect(header()).toEqual(["Mic check", "Live"]);
  });

  it("ignores the end of a check it does not show and its own stop's end says nothing", async () => {
    render(<MicCheckCard />);
    await flush();
    act(() => native.emit("mic-check-stopped", { reason: "recording" }));
    expect(screen.getByText("Run this before recording if the mic seems off.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Start Mic Check" }));
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Stop Mic Check" }));
    act(() => native.emit("mic-check-stopped", { reason: "stopped" }));
    await flush();
    expect(header()).toEqual(["Mic check", "Idle"]);
    expect(screen.getByText("Run this before recording if the mic seems off.")).toBeTruthy();
  });

  it("removes a subscription that completes after the check stopped", async () => {
    native.holdListen("mic-level");
    render(<MicCheckCard />);
    fireEvent.click(screen.getByRole("button", { name: "Start Mic Check" }));
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Stop Mic Check" }));
    await flush();
    native.completeListens("mic-level");
    await flush();
    expect(native.listenerCount("mic-level")).toBe(0);
  });
});
