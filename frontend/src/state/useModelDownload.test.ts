import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeNative, settle } from "../bridge/testing/fakeNative";
import type { DownloadProgress } from "../bridge/types";
import type { Notify } from "./notifier";
import { useModelDownload } from "./useModelDownload";

const capture = vi.hoisted(() => vi.fn(async () => false));
vi.mock("../analytics", () => ({ captureAnalyticsEvent: capture }));

let fake: FakeNative;
let notify: ReturnType<typeof vi.fn<Notify>>;
const flush = () => act(() => settle());
const progress: DownloadProgress = {
  model_name: "parakeet",
  file_name: "model.tar.bz2",
  bytes_downloaded: 204_800_000,
  total_bytes: 487_587_840,
  percentage: 42,
  speed_bps: 2_621_440,
};

beforeEach(() => {
  capture.mockClear();
  vi.spyOn(console, "error").mockImplementation(() => {});
  notify = vi.fn<Notify>();
  fake = new FakeNative().install().answer("models_need_download", true);
});

afterEach(() => {
  cleanup();
  fake.uninstall();
  vi.restoreAllMocks();
});

type HookProps = { notify?: Notify; warmupOutcome?: "ready" | "error" | null };

async function mounted() {
  const initialProps: HookProps = { notify };
  const hook = renderHook((props: HookProps) => useModelDownload(props), { initialProps });
  await flush();
  return hook;
}

describe("useModelDownload", () => {
  it("asks at start, then subscribes to the download states and the missing-models event", async () => {
    fake.hold("models_need_download");
    const { result } = await mounted();
    expect(result.current).toMatchObject({ needsDownload: null, downloadState: { type: "idle" }, isDownloading: false });
    expect(fake.listenOrder).toEqual(["model-download-state", "models-need-download"]);
    fake.heldCalls("models_need_download")[0].resolve(false);
    await flush();
    expect(result.current.needsDownload).toBe(false);
  });

  it("the missing-models event before the answer brings the download card at once", async () => {
    fake.hold("models_need_download");
    const { result } = await mounted();
    act(() => fake.emit("models-need-download", null));
    expect(result.current.needsDownload).toBe(true);
    fake.heldCalls("models_need_download")[0].resolve(true);
    await flush();
    expect(result.current.needsDownload).toBe(true);
  });

  it.each([
    ["an archive unpacked by the warm-up: the card goes", "ready", true, false, false],
    ["the voice-activity model still missing: the card stays for its download", "ready", true, true, true],
    ["a model that failed to load: its download is offered", "error", false, true, true],
  ] as const)("the end of a warm-up asks again: %s", async (_case, outcome, answerAtStart, answerAfterWarmup, cardAfter) => {
    fake.hold("models_need_download");
    const { result, rerender } = await mounted();
    fake.heldCalls("models_need_download")[0].resolve(answerAtStart);
    await flush();
    expect(result.current.needsDownload).toBe(answerAtStart);
    rerender({ notify, warmupOutcome: outcome });
    expect(result.current.needsDownload).toBe(answerAtStart);
    fake.heldCalls("models_need_download")[0].resolve(answerAfterWarmup);
    await flush();
    expect(result.current.needsDownload).toBe(cardAfter);
    expect(fake.callsOf("models_need_download")).toHaveLength(2);
    expect(fake.callsOf("download_models")).toHaveLength(0);
  });

  it("the start-up answer arriving after the warm-up's question does not override it", async () => {
    fake.hold("models_need_download");
    const { result, rerender } = await mounted();
    rerender({ notify, warmupOutcome: "ready" });
    const [startUp, afterWarmup] = fake.heldCalls("models_need_download");
    afterWarmup.resolve(false);
    await flush();
    startUp.resolve(true);
    await flush();
    expect(result.current.needsDownload).toBe(false);
  });

  it("a download under way keeps its card when a warm-up reports the model loaded", async () => {
    fake.hold("download_models");
    const { result, rerender } = await mounted();
    act(() => void result.current.startDownload());
    act(() => fake.emit("model-download-state", { type: "Downloading", data: progress }));
    rerender({ notify, warmupOutcome: "ready" });
    expect(result.current).toMatchObject({ needsDownload: true, isDownloading: true });
  });

  it("follows a download step by step and notifies its start, its end and the milestone", async () => {
    fake.hold("download_models");
    const { result } = await mounted();
    act(() => void result.current.startDownload());
    expect(result.current).toMatchObject({ downloadState: { type: "fetching_manifest" }, isDownloading: true });
    expect(notify).toHaveBeenCalledWith("Model download started", "Downloading speech models...");

    const steps: Array<[unknown, unknown]> = [
      [{ type: "FetchingManifest" }, { type: "fetching_manifest" }],
      [{ type: "CheckingLocal" }, { type: "checking_local" }],
      [{ type: "Downloading", data: progress }, { type: "downloading", progress }],
      [{ type: "Verifying", data: { file_name: "model.tar.bz2" } }, { type: "verifying", verifyingFile: "model.tar.bz2" }],
      [{ type: "Extracting", data: { file_name: "model.tar.bz2" } }, { type: "extracting", extractingFile: "model.tar.bz2" }],
      [{ type: "Complete" }, { type: "complete" }],
    ];
    for (const [native, shown] of steps) {
      act(() => fake.emit("model-download-state", native));
      expect(result.current.downloadState).toEqual(shown);
    }
    expect(result.current).toMatchObject({ needsDownload: false, isDownloading: false });
    expect(notify).toHaveBeenCalledWith("Models ready", "Speech models downloaded successfully.");
    expect(capture).toHaveBeenCalledWith("model_download_complete");
    fake.heldCalls("download_models")[0].resolve(null);
    await flush();
    expect(result.current.downloadState).toEqual({ type: "complete" });
  });

  it("a failing file shows the error state and notifies; the rejection that follows sets it again", async () => {
    fake.hold("download_models");
    const { result } = await mounted();
    act(() => void result.current.startDownload());
    act(() => fake.emit("model-download-state", { type: "Error", data: "Checksum mismatch for model.tar.bz2: expected a, got b" }));
    expect(result.current.downloadState).toEqual({ type: "error", error: "Checksum mismatch for model.tar.bz2: expected a, got b" });
    expect(notify).toHaveBeenLastCalledWith("Model download failed", "Checksum mismatch for model.tar.bz2: expected a, got b");
    fake.heldCalls("download_models")[0].reject("Checksum mismatch for model.tar.bz2: expected a, got b");
    await flush();
    expect(result.current.downloadState).toMatchObject({ type: "error" });
  });

  it("a manifest failure arrives only as the rejection, without a failure notification; retry starts afresh", async () => {
    fake.reject("download_models", "Failed to fetch manifest: HTTP 503");
    const { result } = await mounted();
    await act(() => result.current.startDownload());
    expect(result.current.downloadState).toEqual({ type: "error", error: "Failed to fetch manifest: HTTP 503" });
    expect(notify).toHaveBeenCalledTimes(1);

    fake.hold("download_models");
    act(() => void result.current.retryDownload());
    expect(result.current.downloadState).toEqual({ type: "fetching_manifest" });
    expect(fake.callsOf("download_models")).toHaveLength(2);
    expect(notify).toHaveBeenCalledTimes(2);
  });

  it("a rejected start-up question shows the error as a failed check that can be asked again, instead of checking for ever", async () => {
    fake.reject("models_need_download", "bridge closed");
    const { result } = await mounted();
    expect(console.error).toHaveBeenCalledWith("Failed to check model status:", "bridge closed");
    expect(result.current).toMatchObject({
      needsDownload: true,
      modelCheckFailed: true,
      downloadState: { type: "error", error: "Failed to check model status: bridge closed" },
    });
    fake.answer("models_need_download", false);
    await act(() => result.current.checkModelsAgain());
    expect(result.current).toMatchObject({ needsDownload: false, modelCheckFailed: false });
    expect(fake.callsOf("download_models")).toEqual([]);
  });

  it("while the question keeps failing the download can still be started, and its failure is a download's", async () => {
    fake.reject("models_need_download", "bridge closed").hold("download_models");
    const { result } = await mounted();
    await act(() => result.current.checkModelsAgain());
    expect(result.current.modelCheckFailed).toBe(true);
    act(() => void result.current.startDownload());
    expect(result.current).toMatchObject({ modelCheckFailed: false, downloadState: { type: "fetching_manifest" } });
    fake.heldCalls("download_models")[0].reject("Failed to fetch manifest: HTTP 503");
    await flush();
    expect(result.current).toMatchObject({
      modelCheckFailed: false,
      downloadState: { type: "error", error: "Failed to fetch manifest: HTTP 503" },
    });
  });

  it("a notify change loses no download state while the new subscription registers, and applies none twice", async () => {
    const { result, rerender } = await mounted();
    const other = vi.fn<Notify>();
    fake.holdListen("model-download-state");
    rerender({ notify: other });
    await flush();
    act(() => fake.emit("model-download-state", { type: "Error", data: "HTTP 500" }));
    expect(result.current.downloadState).toEqual({ type: "error", error: "HTTP 500" });
    fake.completeListens("model-download-state");
    // Both subscriptions are registered for a moment: the state still counts once.
    act(() => fake.emit("model-download-state", { type: "Error", data: "HTTP 502" }));
    await flush();
    expect(fake.listenerCount("model-download-state")).toBe(1);
    act(() => fake.emit("model-download-state", { type: "Complete" }));
    expect(result.current).toMatchObject({ needsDownload: false, downloadState: { type: "complete" } });
    expect([...notify.mock.calls, ...other.mock.calls]).toEqual([
      ["Model download failed", "HTTP 500"],
      ["Model download failed", "HTTP 502"],
      ["Models ready", "Speech models downloaded successfully."],
    ]);
    expect(capture).toHaveBeenCalledTimes(1);
  });

  it("mounted twice over as in development's strict mode, applies each state once and ends every subscription", async () => {
    const { result, unmount } = renderHook(() => useModelDownload({ notify }), { reactStrictMode: true });
    await flush();
    act(() => fake.emit("model-download-state", { type: "Error", data: "HTTP 500" }));
    expect(result.current.downloadState).toEqual({ type: "error", error: "HTTP 500" });
    expect(notify).toHaveBeenCalledTimes(1);
    unmount();
    await flush();
    expect(fake.listenerCount("model-download-state")).toBe(0);
  });

  it("renews its download-state subscription when notify changes, and ends both on unmount", async () => {
    const { rerender, unmount } = await mounted();
    const other = vi.fn<Notify>();
    rerender({ notify: other });
    await flush();
    expect(fake.listenerCount("model-download-state")).toBe(1);
    act(() => fake.emit("model-download-state", { type: "Error", data: "x" }));
    expect(other).toHaveBeenCalledWith("Model download failed", "x");
    expect(notify).not.toHaveBeenCalled();
    unmount();
    await flush();
    expect(fake.listenerCount("model-download-state")).toBe(0);
    expect(fake.listenerCount("models-need-download")).toBe(0);
  });
});
