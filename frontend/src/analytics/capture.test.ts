import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  CONSENT_KEY,
  DISTINCT_ID_KEY,
  INSTALL_MARKER_KEY,
  captureAnalyticsEvent,
  captureInstallComplete,
  getAnalyticsConsent,
  readAnalyticsConfig,
  sanitizeAnalyticsProperties,
  setAnalyticsConsent,
} from "./index";

// A stand-in for the network: records each request and answers it when the test says so.
interface Sent {
  url: string;
  body: Record<string, unknown>;
  headers: Record<string, string>;
  answer(status: number): void;
  signal: AbortSignal;
}

let sent: Sent[];
const TEST_KEY = "test_key_for_unit_tests_only";

function installFetch() {
  sent = [];
  vi.stubGlobal(
    "fetch",
    vi.fn(
      (url: string, init: RequestInit) =>
        new Promise<Response>((resolve, reject) => {
          const signal = init.signal as AbortSignal;
          signal.addEventListener("abort", () => reject(signal.reason));
          sent.push({
            url,
            body: JSON.parse(String(init.body)),
            headers: init.headers as Record<string, string>,
            signal,
            answer: (status) => resolve({ status } as Response),
          });
        }),
    ),
  );
}

const flush = async () => {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
};

beforeEach(() => {
  localStorage.clear();
  vi.stubEnv("VITE_QUILL_ANALYTICS_KEY", TEST_KEY);
  vi.stubEnv("VITE_QUILL_ANALYTICS_HOST", "https://127.0.0.1:8443/");
  installFetch();
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(async () => {
  vi.restoreAllMocks();
  // Withdrawing consent aborts what a test left in flight.
  setAnalyticsConsent(false);
  await flush();
  vi.useRealTimers();
  vi.unstubAllEnvs();
  vi.unstubAllGlobals();
  localStorage.clear();
});

describe("configuration", () => {
  it.each([
    ["", "https://127.0.0.1:8443"],
    [TEST_KEY, ""],
    ["", ""],
  ])("an empty key %j or endpoint %j means no request at all, even with consent", async (key, host) => {
    vi.stubEnv("VITE_QUILL_ANALYTICS_KEY", key);
    vi.stubEnv("VITE_QUILL_ANALYTICS_HOST", host);
    setAnalyticsConsent(true);
    expect(readAnalyticsConfig()).toBeNull();
    await expect(captureAnalyticsEvent("mic_check_complete")).resolves.toBe(false);
    await captureInstallComplete();
    expect(sent).toEqual([]);
    expect(localStorage.getItem(DISTINCT_ID_KEY)).toBeNull();
  });

  it("drops one trailing slash of the endpoint base", () => {
    expect(readAnalyticsConfig()).toEqual({ apiKey: TEST_KEY, apiHost: "https://127.0.0.1:8443" });
  });
});

describe("captureAnalyticsEvent", () => {
  it("without consent resolves false at once, sends nothing and stores no identifier", async () => {
    for (const stored of [null, "false", "yes", "TRUE"]) {
      if (stored === null) localStorage.removeItem(CONSENT_KEY);
      else localStorage.setItem(CONSENT_KEY, stored);
      expect(getAnalyticsConsent()).toBe(false);
      await expect(captureAnalyticsEvent("model_download_complete")).resolves.toBe(false);
    }
    expect(sent).toEqual([]);
    expect(localStorage.getItem(DISTINCT_ID_KEY)).toBeNull();
  });

  it("with consent posts the event under one stable identifier and the fixed properties", async () => {
    setAnalyticsConsent(true);
    const first = captureAnalyticsEvent("first_successful_dictation", { source: "streaming", extra: "dropped" });
    await flush();
    sent[0].answer(204);
    await expect(first).resolves.toBe(true);
    const second = captureAnalyticsEvent("mic_check_complete");
    await flush();
    sent[1].answer(200);
    await expect(second).resolves.toBe(true);

    expect(sent[0].url).toBe("https://127.0.0.1:8443/capture/");
    expect(sent[0].headers).toEqual({ "Content-Type": "application/json" });
    expect(Object.keys(sent[0].body)).toEqual(["api_key", "event", "distinct_id", "properties"]);
    expect(sent[0].body).toMatchObject({ api_key: TEST_KEY, event: "first_successful_dictation" });
    expect(sent[0].body.properties).toEqual({
      app_surface: "desktop",
      $process_person_profile: false,
      $geoip_disable: true,
      source: "streaming",
    });
    const id = String(sent[0].body.distinct_id);
    expect(id).toMatch(/^desktop:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(id).toHaveLength(44);
    expect(sent[1].body.distinct_id).toBe(id);
    expect(localStorage.getItem(DISTINCT_ID_KEY)).toBe(id);
  });

  it("a refused status gives false without a console warning", async () => {
    setAnalyticsConsent(true);
    const capture = captureAnalyticsEvent("mic_check_complete");
    await flush();
    sent[0].answer(500);
    await expect(capture).resolves.toBe(false);
    expect(console.warn).not.toHaveBeenCalled();
  });

  it("an endpoint that does not answer within 5 s is aborted: warning and false", async () => {
    vi.useFakeTimers();
    setAnalyticsConsent(true);
    const capture = captureAnalyticsEvent("mic_check_complete");
    await flush();
    vi.advanceTimersByTime(4999);
    expect(sent[0].signal.aborted).toBe(false);
    vi.advanceTimersByTime(1);
    await expect(capture).resolves.toBe(false);
    expect(console.warn).toHaveBeenCalledTimes(1);
  });

  it("a network failure is a warning and false", async () => {
    setAnalyticsConsent(true);
    vi.stubGlobal("fetch", vi.fn(() => Promise.reject(new TypeError("Failed to fetch"))));
    await expect(captureAnalyticsEvent("mic_check_complete")).resolves.toBe(false);
    expect(console.warn).toHaveBeenCalledWith(expect.any(String), "Failed to fetch");
  });
});

describe("consent", () => {
  it("withdrawing it aborts every capture in flight and forgets the identifier and the install marker", async () => {
    setAnalyticsConsent(true);
    const install = captureInstallComplete();
    const other = captureAnalyticsEvent("mic_check_complete");
    await flush();
    expect(sent).toHaveLength(2);
    setAnalyticsConsent(false);
    await expect(other).resolves.toBe(false);
    await install;
    expect(sent.every((request) => request.signal.aborted)).toBe(true);
    expect(localStorage.getItem(CONSENT_KEY)).toBe("false");
    expect(localStorage.getItem(DISTINCT_ID_KEY)).toBeNull();
    expect(localStorage.getItem(INSTALL_MARKER_KEY)).toBeNull();
  });

  it("fails with the storage's error when the write is refused, and without storage", () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("QuotaExceededError");
    });
    expect(() => setAnalyticsConsent(true)).toThrow("QuotaExceededError");
    vi.restoreAllMocks();
    vi.spyOn(window, "localStorage", "get").mockImplementation(() => {
      throw new Error("SecurityError");
    });
    expect(() => setAnalyticsConsent(true)).toThrow("Preferences storage is unavailable.");
    expect(getAnalyticsConsent()).toBe(false);
  });
});

describe("captureInstallComplete", () => {
  it("sends once and stores the marker; a stored marker means no request at all", async () => {
    setAnalyticsConsent(true);
    const install = captureInstallComplete();
    await flush();
    expect(sent[0].body).toMatchObject({ event: "install_complete", properties: { trigger: "first_startup" } });
    sent[0].answer(200);
    await install;
    expect(localStorage.getItem(INSTALL_MARKER_KEY)).toBe("true");
    await captureInstallComplete();
    expect(sent).toHaveLength(1);
  });

  it("the start-up call and a tick of the consent box share one run", async () => {
    setAnalyticsConsent(true);
    const first = captureInstallComplete();
    const second = captureInstallComplete();
    await flush();
    expect(sent).toHaveLength(1);
    sent[0].answer(200);
    await Promise.all([first, second]);
  });

  it("a refused capture stores no marker, so the next start tries again", async () => {
    setAnalyticsConsent(true);
    const install = captureInstallComplete();
    await flush();
    sent[0].answer(500);
    await install;
    expect(localStorage.getItem(INSTALL_MARKER_KEY)).toBeNull();
    const again = captureInstallComplete();
    await flush();
    expect(sent).toHaveLength(2);
    sent[1].answer(200);
    await again;
  });

  it("consent withdrawn and given again while the answer is on its way: no marker, a new identifier next time", async () => {
    setAnalyticsConsent(true);
    const install = captureInstallComplete();
    await flush();
    const firstId = sent[0].body.distinct_id;
    setAnalyticsConsent(false);
    await install;
    expect(localStorage.getItem(INSTALL_MARKER_KEY)).toBeNull();
    setAnalyticsConsent(true);
    const again = captureInstallComplete();
    await flush();
    expect(sent[1].body.distinct_id).not.toBe(firstId);
    sent[1].answer(200);
    await again;
    expect(localStorage.getItem(INSTALL_MARKER_KEY)).toBe("true");
  });
});

describe("sanitizeAnalyticsProperties", () => {
  it.each([
    [{ duration_ms: 1500 }, { duration_ms: 1500 }],
    [{ duration_ms: -1 }, {}],
    [{ duration_ms: "1500" }, {}],
    [{ duration_ms: Number.POSITIVE_INFINITY }, {}],
    [{ source: "import" }, { source: "import" }],
    [{ source: "microphone" }, {}],
    [{ trigger: "first_startup" }, { trigger: "first_startup" }],
    [{ trigger: "later" }, {}],
    [{ email: "a@b.c", path: "/home/ana" }, {}],
    [undefined, {}],
  ])("%o keeps %o", (input, output) => {
    expect(sanitizeAnalyticsProperties(input)).toEqual(output);
  });

  it("keeps the allowed ones in the order duration_ms, source, trigger", () => {
    const kept = sanitizeAnalyticsProperties({ trigger: "first_startup", source: "recording", duration_ms: 0 });
    expect(Object.keys(kept)).toEqual(["duration_ms", "source", "trigger"]);
  });
});
