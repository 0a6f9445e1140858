import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CONSENT_KEY } from "../../analytics";
import { AnalyticsConsentSection } from "./AnalyticsConsentSection";
import { OnboardingDialog } from "./OnboardingDialog";

// A build that can send setup milestones; the consent rule's own cases unset these.
beforeEach(() => {
  localStorage.clear();
  vi.stubEnv("VITE_QUILL_ANALYTICS_KEY", "test_key_for_unit_tests_only");
  vi.stubEnv("VITE_QUILL_ANALYTICS_HOST", "https://127.0.0.1:8443/");
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.unstubAllEnvs();
});

describe("OnboardingDialog", () => {
  it("renders nothing while closed", () => {
    const { container } = render(<OnboardingDialog isOpen={false} completeOnboarding={vi.fn()} skipOnboarding={vi.fn()} />);
    expect(container.innerHTML).toBe("");
  });

  it("is a dialog named by its title, with the hotkey in the second step", () => {
    const { rerender } = render(<OnboardingDialog isOpen completeOnboarding={vi.fn()} skipOnboarding={vi.fn()} />);
    const dialog = screen.getByRole("dialog", { name: "Your first dictation" });
    expect(dialog.querySelector("kbd")?.textContent).toBe("Ctrl + Space");
    expect(screen.getAllByRole("listitem").map((item) => item.querySelector("strong")?.textContent)).toEqual([
      "Get the app ready.",
      "Say one sentence.",
      "Check and paste.",
    ]);
    const pasteStep = screen.getAllByRole("listitem")[2].textContent;
    expect(pasteStep).toContain("Ctrl+V");
    expect(pasteStep).not.toMatch(/Windows|macOS|Command/);
    rerender(<OnboardingDialog isOpen hotkeyDisplay="Alt + Super + D" completeOnboarding={vi.fn()} skipOnboarding={vi.fn()} />);
    expect(dialog.querySelector("kbd")?.textContent).toBe("Alt + Super + D");
  });

  it("keeps both buttons focusable but busy while saving and shows its own failure before the prop's", async () => {
    let finish: () => void = () => {};
    const completeOnboarding = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    const skipOnboarding = vi.fn(() => Promise.reject(new Error("no")));
    render(<OnboardingDialog isOpen completeOnboarding={completeOnboarding} skipOnboarding={skipOnboarding} error="Unable to load settings" />);
    expect(screen.getByRole("alert").textContent).toBe("Unable to load settings");
    screen.getByRole("button", { name: "Continue to setup" }).focus();
    fireEvent.click(screen.getByRole("button", { name: "Continue to setup" }));
    const saving = screen.getByRole("button", { name: "Saving…" });
    expect([saving.getAttribute("aria-disabled"), screen.getByRole("button", { name: "Skip guide" }).getAttribute("aria-disabled")]).toEqual(["true", "true"]);
    expect(document.activeElement).toBe(saving);
    fireEvent.click(screen.getByRole("button", { name: "Skip guide" }));
    expect(skipOnboarding).not.toHaveBeenCalled();
    await act(async () => finish());
    expect(screen.getByRole("button", { name: "Continue to setup" })).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Skip guide" })));
    expect(screen.getByRole("alert").textContent).toBe("Could not save setup progress. Please try again.");
  });
});

describe("AnalyticsConsentSection", () => {
  it.each<[string, string, string, boolean]>([
    // name, key, endpoint, consent offered
    ["a build with a key and an endpoint", "key", "https://127.0.0.1:8443", true],
    ["a build without an endpoint", "key", "", false],
    ["a build without a key", "", "https://127.0.0.1:8443", false],
    ["a build with neither (the default)", " ", " ", false],
  ])("is offered in the guide and in Settings only by %s", (_, key, host, offered) => {
    vi.stubEnv("VITE_QUILL_ANALYTICS_KEY", key);
    vi.stubEnv("VITE_QUILL_ANALYTICS_HOST", host);
    render(<OnboardingDialog isOpen completeOnboarding={vi.fn()} skipOnboarding={vi.fn()} />);
    expect(screen.queryByRole("checkbox", { name: "Share setup milestones" }) !== null).toBe(offered);
    expect(screen.getByRole("dialog").textContent?.includes("setup milestones")).toBe(offered);
    cleanup();
    render(<AnalyticsConsentSection />);
    expect(screen.queryByRole("checkbox") !== null).toBe(offered);
  });

  it("starts from the stored consent and stores each change", () => {
    localStorage.setItem(CONSENT_KEY, "true");
    render(<AnalyticsConsentSection />);
    const box = screen.getByRole("checkbox", { name: "Share setup milestones" }) as HTMLInputElement;
    expect(box.checked).toBe(true);
    fireEvent.click(box);
    expect(box.checked).toBe(false);
    expect(localStorage.getItem(CONSENT_KEY)).toBe("false");
  });

  it("keeps the box as it was and says so when the preference cannot be stored", () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("quota", "QuotaExceededError");
    });
    render(<AnalyticsConsentSection />);
    const box = screen.getByRole("checkbox", { name: "Share setup milestones" }) as HTMLInputElement;
    fireEvent.click(box);
    expect(box.checked).toBe(false);
    expect(screen.getByRole("alert").textContent).toBe(
      "Could not save this preference. Analytics remains off unless previously enabled.",
    );
  });
});
