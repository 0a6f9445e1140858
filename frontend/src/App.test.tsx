import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { App } from "./App";

function installBridge(answer: () => Promise<unknown>) {
  window.__QUILL_IPC__ = {
    invoke: (cmd: string) => (cmd === "get_settings" ? answer() : Promise.reject(`Command ${cmd} not found`)),
    listen: async () => async () => {},
  };
}

afterEach(() => {
  cleanup();
  delete window.__QUILL_IPC__;
});

describe("App", () => {
  it("shows the settings that get_settings resolves with", async () => {
    const settings = { autostartEnabled: false, notificationsSilenced: true, onboardingCompleted: false, logPath: null };
    installBridge(async () => settings);
    render(<App />);
    expect(screen.getByRole("status").textContent).toBe("Ready");

    fireEvent.click(screen.getByRole("button", { name: "Load settings" }));

    expect(await screen.findByText(JSON.stringify(settings))).toBeTruthy();
  });

  it("shows a rejection as Error: and the text", async () => {
    installBridge(() => Promise.reject("Settings store init failed: disk full"));
    render(<App />);

    fireEvent.click(screen.getByRole("button", { name: "Load settings" }));

    expect(await screen.findByText("Error: Settings store init failed: disk full")).toBeTruthy();
  });
});
