// The first-run guide: welcome, three steps to a first dictation, a hint, and the consent. Both
// buttons mark the guide as done.
import { useState } from "react";
import { DEFAULT_HOTKEY_TEXT } from "../viewTypes";
import { AnalyticsConsentSection } from "./AnalyticsConsentSection";
import { SETUP_GUIDE_URL } from "./guideConfig";

export interface OnboardingDialogProps {
  isOpen: boolean;
  completeOnboarding: () => Promise<unknown>;
  skipOnboarding: () => Promise<unknown>;
  hotkeyDisplay?: string | null;
  error?: string;
}

const SAVE_FAILED = "Could not save setup progress. Please try again.";

export function OnboardingDialog({ isOpen, completeOnboarding, skipOnboarding, hotkeyDisplay, error }: OnboardingDialogProps) {
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState("");
  if (!isOpen) return null;

  const run = async (operation: () => Promise<unknown>) => {
    if (saving) return;
    setSaving(true);
    setSaveError("");
    try {
      await operation();
    } catch {
      setSaveError(SAVE_FAILED);
    } finally {
      setSaving(false);
    }
  };
  const shownError = saveError || error || "";

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-[var(--p-navy)]/80 p-4 backdrop-blur-sm">
      <dialog
        open
        aria-labelledby="onboarding-title"
        className="relative m-0 flex max-h-full w-full max-w-lg flex-col overflow-hidden rounded-2xl border border-[var(--p-warm)] bg-[var(--p-linen)] text-[var(--p-text)] shadow-2xl"
      >
        <div className="overflow-y-auto p-6">
          <p className="font-serif text-lg">Welcome to Quillotrane</p>
          <h1 id="onboarding-title" className="mt-1 text-2xl text-[var(--p-navy)]">
            Your first dictation
          </h1>
          <p className="mt-3 text-sm">
            Turn a short sentence into text you can paste into your work. Audio is transcribed on your device. The first
            setup needs an internet connection to download the speech model.
          </p>
          <ol className="mt-4 list-decimal space-y-4 pl-5 text-sm">
            <li>
              <strong>Get the app ready.</strong> Let the speech model finish downloading and wait for the recorder to be
              ready.
            </li>
            <li>
              <strong>Say one sentence.</strong> Click Start Recording and say, “This is my first dictation.” Click Stop
              Recording when finished. You can also use <kbd>{hotkeyDisplay || DEFAULT_HOTKEY_TEXT}</kbd> to start and
              stop.
            </li>
            <li>
              <strong>Check and paste.</strong> Read your transcription, then paste into a blank document. If it was not
              copied automatically, click Copy first. Paste it with Ctrl+V.
            </li>
          </ol>
          <p className="mt-4 mb-4 text-sm">
            No sound? Open Settings and use Mic Check to test your microphone. The setup guide is always available online
            {SETUP_GUIDE_URL ? (
              <>
                {" at "}
                <a href={SETUP_GUIDE_URL} target="_blank" rel="noreferrer" className="text-[var(--p-navy)]">
                  {SETUP_GUIDE_URL}
                </a>
              </>
            ) : null}
            .
          </p>
          <AnalyticsConsentSection />
          {shownError ? (
            <p role="alert" className="mt-4 text-sm text-red-700">
              {shownError}
            </p>
          ) : null}
        </div>
        <div className="flex flex-wrap justify-end gap-3 border-t border-[var(--p-warm)] p-4">
          <button
            type="button"
            className="rounded-lg border border-[var(--p-warm)] px-4 py-2 text-sm text-[var(--p-text)] transition-all duration-[350ms] hover:border-[var(--p-gold-light)] hover:text-[var(--p-navy)] focus-visible:outline focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-[var(--p-navy)] aria-disabled:opacity-60"
            aria-disabled={saving || undefined}
            onClick={() => void run(skipOnboarding)}
          >
            Skip guide
          </button>
          <button
            type="button"
            className="rounded-lg bg-[var(--p-navy)] px-4 py-2 font-medium text-sm text-white focus-visible:outline focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-[var(--p-navy)] aria-disabled:opacity-60"
            aria-disabled={saving || undefined}
            onClick={() => void run(completeOnboarding)}
          >
            {saving ? "Saving…" : "Continue to setup"}
          </button>
        </div>
      </dialog>
    </div>
  );
}
