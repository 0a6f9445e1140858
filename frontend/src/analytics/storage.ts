// What the analytics client keeps in the page's local storage: the consent, the installation's
// random identifier and the marker of an accepted install milestone.
export const CONSENT_KEY = "quillotrane_activation_analytics_consent";
export const DISTINCT_ID_KEY = "quillotrane_posthog_distinct_id";
export const INSTALL_MARKER_KEY = "quillotrane_install_complete_captured";

// The page's local storage, or null when it cannot be reached.
export function getPreferencesStorage(): Storage | null {
  try {
    return typeof window !== "undefined" && window.localStorage ? window.localStorage : null;
  } catch {
    return null;
  }
}

// True only when the stored consent is "true"; false when absent, anything else, or unreadable.
export function getAnalyticsConsent(): boolean {
  try {
    return getPreferencesStorage()?.getItem(CONSENT_KEY) === "true";
  } catch {
    return false;
  }
}

// Stores the consent; throws "Preferences storage is unavailable." without storage, or the
// storage's own error when it refuses the write.
export function storeAnalyticsConsent(enabled: boolean): void {
  const storage = getPreferencesStorage();
  if (!storage) throw new Error("Preferences storage is unavailable.");
  storage.setItem(CONSENT_KEY, enabled ? "true" : "false");
}

// The stored identifier, or a new "desktop:{uuid}" one, stored first.
export function getAnalyticsDistinctId(): string {
  const storage = getPreferencesStorage();
  if (!storage) throw new Error("Preferences storage is unavailable.");
  const stored = storage.getItem(DISTINCT_ID_KEY);
  if (stored) return stored;
  const created = `desktop:${crypto.randomUUID().toLowerCase()}`;
  storage.setItem(DISTINCT_ID_KEY, created);
  return created;
}

export function installMarkerStored(): boolean {
  return Boolean(getPreferencesStorage()?.getItem(INSTALL_MARKER_KEY));
}

export function storeInstallMarker(): void {
  getPreferencesStorage()?.setItem(INSTALL_MARKER_KEY, "true");
}

// Forgets the identifier and the install marker (consent withdrawn).
export function forgetAnalyticsIdentity(): void {
  const storage = getPreferencesStorage();
  storage?.removeItem(DISTINCT_ID_KEY);
  storage?.removeItem(INSTALL_MARKER_KEY);
}
