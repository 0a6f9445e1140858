// The analytics client as the rest of the page uses it.
export { analyticsDefaults, readAnalyticsConfig, type AnalyticsConfig } from "./config";
export {
  CONSENT_KEY,
  DISTINCT_ID_KEY,
  INSTALL_MARKER_KEY,
  getAnalyticsConsent,
  getAnalyticsDistinctId,
  getPreferencesStorage,
} from "./storage";
export {
  CAPTURE_TIMEOUT_MS,
  captureAnalyticsEvent,
  captureInstallComplete,
  sanitizeAnalyticsProperties,
  setAnalyticsConsent,
  type AnalyticsProperties,
} from "./capture";
