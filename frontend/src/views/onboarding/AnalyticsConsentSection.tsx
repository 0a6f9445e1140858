// The consent to share setup milestones, in the first-run guide and in the Settings tab. It is
// offered only by a build that can send them (one with an analytics key and endpoint); any other
// build shows no consent at all.
import { useId, useState } from "react";
import { captureInstallComplete, getAnalyticsConsent, readAnalyticsConfig, setAnalyticsConsent } from "../../analytics";

export function AnalyticsConsentSection() {
  return readAnalyticsConfig() === null ? null : <ConsentBox />;
}

const STORE_FAILED = "Could not save this preference. Analytics remains off unless previously enabled.";

function ConsentBox() {
  const [checked, setChecked] = useState(() => getAnalyticsConsent());
  const [error, setError] = useState("");
  const id = useId();

  const change = (enabled: boolean) => {
    try {
      setAnalyticsConsent(enabled);
    } catch {
      setError(STORE_FAILED);
      return;
    }
    setChecked(enabled);
    setError("");
    if (enabled) void captureInstallComplete();
  };

  return (
    <section className="rounded-2xl border border-[var(--p-warm)] p-4 text-sm" aria-labelledby={`${id}-label`}>
      <label className="flex items-center justify-between gap-4" id={`${id}-label`}>
        <span className="font-medium">Share setup milestones</span>
        <input
          type="checkbox"
          className="h-4 w-4 accent-[var(--p-navy)]"
          checked={checked}
          aria-describedby={`${id}-text`}
          onChange={(event) => change(event.currentTarget.checked)}
        />
      </label>
      <p className="mt-2" id={`${id}-text`}>
        Optional and off by default. When enabled, sends setup milestones to PostHog using a random app identifier. No
        audio, transcripts or clipboard contents are ever included. You can turn it off here at any time.
      </p>
      {error ? (
        <p role="alert" className="mt-2 text-rose-700">
          {error}
        </p>
      ) : null}
    </section>
  );
}
