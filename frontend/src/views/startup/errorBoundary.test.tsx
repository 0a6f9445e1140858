import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { StartupErrorBoundary } from "./StartupErrorBoundary";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function Broken(): never {
  throw new Error("view exploded");
}

describe("StartupErrorBoundary", () => {
  it("replaces a failed interface with the fallback, marks the page ready and logs the failure", () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    document.body.dataset.appReady = "false";
    render(
      <StartupErrorBoundary>
        <Broken />
      </StartupErrorBoundary>,
    );
    expect(screen.getByRole("heading", { name: "Quillotrane" })).toBeTruthy();
    expect(screen.getByText("The desktop interface failed to start correctly.")).toBeTruthy();
    expect(screen.getByText("Please reopen the app. If this keeps happening, use the tray menu to send the error log.")).toBeTruthy();
    expect(document.body.dataset.appReady).toBe("true");
    expect(error).toHaveBeenCalledWith("Renderer startup failed", expect.objectContaining({ message: "view exploded" }), expect.any(String));
  });

  it("shows its children while they render", () => {
    render(
      <StartupErrorBoundary>
        <p>fine</p>
      </StartupErrorBoundary>,
    );
    expect(screen.getByText("fine")).toBeTruthy();
  });
});
