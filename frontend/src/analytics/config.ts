// Where captures go: the project key and the endpoint base, both build settings (see env.d.ts).
// The repository carries neither; a build without them sends nothing.
export const analyticsDefaults = {
  get posthogProjectKey(): string {
    return import.meta.env.VITE_QUILL_ANALYTICS_KEY ?? "";
  },
  get posthogApiHost(): string {
    return import.meta.env.VITE_QUILL_ANALYTICS_HOST ?? "";
  },
};

export interface AnalyticsConfig {
  apiKey: string;
  apiHost: string;
}

// The key and the endpoint base without one trailing "/"; null when either is empty.
export function readAnalyticsConfig(): AnalyticsConfig | null {
  const apiKey = analyticsDefaults.posthogProjectKey.trim();
  const apiHost = analyticsDefaults.posthogApiHost.trim().replace(/\/$/, "");
  if (!apiKey || !apiHost) return null;
  return { apiKey, apiHost };
}
