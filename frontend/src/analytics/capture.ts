// Setup milestones, sent only with the user's consent and only when the build names an endpoint:
// one JSON POST per capture, aborted after 5 s or when consent is withdrawn. Nothing is queued or
// retried here; the callers of the once-only milestones decide whether to try again.
import { readAnalyticsConfig } from "./config";
import {
  forgetAnalyticsIdentity,
  getAnalyticsConsent,
  getAnalyticsDistinctId,
  installMarkerStored,
  storeAnalyticsConsent,
  storeInstallMarker,
} from "./storage";

export const CAPTURE_TIMEOUT_MS = 5000;

const CAPTURE_SOURCES = ["recording", "streaming", "import"];

const activeCaptures = new Set<AbortController>();
let installInFlight: Promise<void> | null = null;

export interface AnalyticsProperties {
  duration_ms?: unknown;
  source?: unknown;
  trigger?: unknown;
  [other: string]: unknown;
}

// Keeps only the allowed properties, in the order duration_ms, source, trigger.
export function sanitizeAnalyticsProperties(properties: AnalyticsProperties = {}): Record<string, unknown> {
  const kept: Record<string, unknown> = {};
  const duration = properties.duration_ms;
  if (typeof duration === "number" && Number.isFinite(duration) && duration >= 0) kept.duration_ms = duration;
  if (properties.source !== undefined && properties.source !== null) {
    const source = String(properties.source);
    if (CAPTURE_SOURCES.includes(source)) kept.source = source;
  }
  if (properties.trigger === "first_startup") kept.trigger = "first_startup";
  return kept;
}

// Resolves true when the endpoint accepted the capture (status 200-299), false otherwise; never rejects.
export async function captureAnalyticsEvent(event: string, properties?: AnalyticsProperties): Promise<boolean> {
  const config = readAnalyticsConfig();
  if (!config || !getAnalyticsConsent()) return false;
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(new Error("Analytics capture timed out")), CAPTURE_TIMEOUT_MS);
  activeCaptures.add(abort);
  try {
    const body = JSON.stringify({
      api_key: config.apiKey,
      event,
      distinct_id: getAnalyticsDistinctId(),
      properties: {
        app_surface: "desktop",
        $process_person_profile: false,
        $geoip_disable: true,
        ...sanitizeAnalyticsProperties(properties),
      },
    });
    const response = await fetch(`${config.apiHost}/capture/`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body,
      signal: abort.signal,
    });
    return response.status >= 200 && response.status <= 299;
  } catch (error) {
    console.warn("Analytics capture failed:", error instanceof Error ? error.message : error);
    return false;
  } finally {
    clearTimeout(timer);
    activeCaptures.delete(abort);
  }
}

async function tryInstallComplete(): Promise<void> {
  try {
    if (installMarkerStored()) return;
    const accepted = await captureAnalyticsEvent("install_complete", { trigger: "first_startup" });
    // Consent is tested again: one withdrawn while the request was on its way leaves no marker.
    if (accepted && getAnalyticsConsent()) storeInstallMarker();
  } catch {
    // A storage failure here only means the milestone is tried again later.
  }
}

// The install milestone, once per installation; the start-up call and a tick of the consent box
// share one run. Resolves when it has been tried or skipped; never rejects.
export function captureInstallComplete(): Promise<void> {
  if (!installInFlight) {
    installInFlight = tryInstallComplete().finally(() => {
      installInFlight = null;
    });
  }
  return installInFlight;
}

// Stores the consent. Withdrawing it aborts every capture in flight and forgets the identifier and
// the install marker. Throws when the storage is missing or refuses the write.
export function setAnalyticsConsent(enabled: boolean): void {
  storeAnalyticsConsent(enabled);
  if (enabled) return;
  for (const abort of [...activeCaptures]) abort.abort(new Error("Analytics consent withdrawn"));
  forgetAnalyticsIdentity();
}
