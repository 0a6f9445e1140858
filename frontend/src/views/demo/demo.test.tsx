import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DemoApp } from "./DemoApp";
import { DEMO_FINAL_TEXT, DEMO_STREAMING_TEXTS } from "./demoTimeline";

// No bridge is installed: a command or a subscription would throw.
beforeEach(() => {
  vi.useFakeTimers();
  delete window.__QUILL_IPC__;
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const body = () => ({ mode: document.body.dataset.demoMode, mounted: document.body.dataset.demoMounted, state: document.body.dataset.demoState });
const recordButton = () => document.getElementById("recordButton") as HTMLButtonElement;
const output = () => screen.getByRole("region", { name: "Transcription output" }).textContent;
const advanceTo = (() => {
  let now = 0;
  return {
    reset: () => (now = 0),
    at: (ms: number) => {
      act(() => vi.advanceTimersByTime(ms - now));
      now = ms;
    },
  };
})();

describe("DemoApp", () => {
  it("plays its timeline once, marking each beat on the body", () => {
    advanceTo.reset();
    render(<DemoApp />);
    expect(body()).toEqual({ mode: "true", mounted: "true", state: "warming" });
    expect(recordButton().textContent).toBe("Warming up (18%)");
    expect(screen.getAllByRole("listitem")).toHaveLength(2);

    advanceTo.at(1200);
    expect(recordButton().textContent).toBe("Warming up (67%)");
    advanceTo.at(2800);
    expect(body().state).toBe("ready");
    expect(recordButton().textContent).toBe("Start Recording");
    advanceTo.at(4600);
    expect(body().state).toBe("recording");
    expect(recordButton().textContent).toBe("Stop Recording");
    expect(output()).toBe("Finish recording or import a file to see text here.");

    DEMO_STREAMING_TEXTS.forEach((text, n) => {
      advanceTo.at(6900 + n * 1600);
      expect(body().state).toBe("streaming");
      expect(output()).toBe(text);
      // The transcript grows while the console still counts it as no transcription.
      expect(screen.queryByRole("button", { name: "Clear transcription text" })).toBeNull();
    });

    advanceTo.at(14000);
    expect(body().state).toBe("processing");
    expect(recordButton().textContent).toBe("Starting…");
    advanceTo.at(16300);
    expect(body().state).toBe("complete");
    expect(output()).toBe(DEMO_FINAL_TEXT);
    expect(screen.getByText("Copied to clipboard")).toBeTruthy();
    const rows = screen.getAllByRole("listitem");
    expect(rows).toHaveLength(3);
    expect(within(rows[0]).getByText("Just now")).toBeTruthy();
    advanceTo.at(17800);
    expect(body().state).toBe("done");
    advanceTo.at(60000);
    expect(body().state).toBe("done");
    expect(screen.getAllByRole("listitem")).toHaveLength(3);
  });

  it("does nothing on its controls but the console's own tab switch", async () => {
    render(<DemoApp />);
    act(() => vi.advanceTimersByTime(17800));
    fireEvent.click(recordButton());
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy" })));
    fireEvent.click(screen.getByRole("button", { name: "Clear transcription text" }));
    await act(async () => fireEvent.click(screen.getAllByRole("button", { name: /^Delete / })[0]));
    fireEvent.click(screen.getByRole("tab", { name: "Settings" }));
    expect(output()).toBe(DEMO_FINAL_TEXT);
    expect(screen.getByRole("button", { name: "Copy" }).textContent).toBe("Copy");
    expect(screen.getByRole("tab", { name: "History" }).getAttribute("aria-selected")).toBe("true");
    expect(screen.getAllByRole("listitem")).toHaveLength(3);
    fireEvent.click(screen.getByRole("tab", { name: "Import audio" }));
    expect(screen.getByRole("heading", { name: "Import audio" })).toBeTruthy();
  });

  it("cancels its timers and removes its body marks when it goes", () => {
    const { unmount } = render(<DemoApp />);
    act(() => vi.advanceTimersByTime(5000));
    unmount();
    expect(body()).toEqual({ mode: undefined, mounted: undefined, state: undefined });
    expect(vi.getTimerCount()).toBe(0);
  });
});
