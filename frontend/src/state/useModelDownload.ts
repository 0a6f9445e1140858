// Whether the speech models are present, and the download that brings them. The start-up question
// `models_need_download` decides between nothing and the download card; the native download states
// drive the card step by step. When the question itself fails, the card shows that failure with a
// retry (which asks the question again) instead of leaving the checking card over the window.
import { useCallback, useEffect, useRef, useState } from "react";
import { captureAnalyticsEvent } from "../analytics";
import * as native from "../bridge/commands";
import type { DownloadState } from "../bridge/types";
import { isDownloadRunning, toDownloadViewState, type DownloadViewState } from "./modelDownload";
import type { Notify } from "./notifier";
import { createSubscriptionSet } from "./subscriptions";

export interface ModelDownloadOptions {
  notify?: Notify;
}

export interface ModelDownloadHolder {
  needsDownload: boolean | null;
  downloadState: DownloadViewState;
  isDownloading: boolean;
  startDownload: () => Promise<void>;
  retryDownload: () => Promise<void>;
}

const rejectionText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function useModelDownload(options: ModelDownloadOptions = {}): ModelDownloadHolder {
  const { notify } = options;
  const [needsDownload, setNeedsDownload] = useState<boolean | null>(null);
  const [downloadState, setDownloadState] = useState<DownloadViewState>({ type: "idle" });
  const notifyRef = useRef(notify);
  notifyRef.current = notify;
  const activeRef = useRef(false);
  // True while the error shown came from the start-up question rather than from a download.
  const checkFailed = useRef(false);

  const checkModels = useCallback(async () => {
    try {
      const missing = await native.modelsNeedDownload();
      if (!activeRef.current) return;
      checkFailed.current = false;
      setNeedsDownload(missing);
    } catch (error) {
      console.error("Failed to check model status:", error);
      if (!activeRef.current) return;
      checkFailed.current = true;
      setNeedsDownload(true);
      setDownloadState({ type: "error", error: `Failed to check model status: ${rejectionText(error)}` });
    }
  }, []);

  useEffect(() => {
    activeRef.current = true;
    void checkModels();
    return () => {
      activeRef.current = false;
    };
  }, [checkModels]);

  useEffect(() => {
    const subscriptions = createSubscriptionSet("Failed to remove listener");
    const onState = (payload: DownloadState) => {
      if (subscriptions.closed || !payload) return;
      checkFailed.current = false;
      setDownloadState(toDownloadViewState(payload));
      if (payload.type === "Complete") {
        setNeedsDownload(false);
        notify?.("Models ready", "Speech models downloaded successfully.");
        void captureAnalyticsEvent("model_download_complete");
      } else if (payload.type === "Error") {
        notify?.("Model download failed", payload.data);
      }
    };
    subscriptions
      .add(native.onModelDownloadState(onState))
      .catch((error: unknown) => console.warn("Unable to listen to model download states:", error));
    return () => subscriptions.close();
  }, [notify]);

  useEffect(() => {
    const subscriptions = createSubscriptionSet("Failed to remove listener");
    subscriptions
      .add(
        native.onModelsNeedDownload(() => {
          if (!subscriptions.closed) setNeedsDownload(true);
        }),
      )
      .catch((error: unknown) => console.warn("Unable to listen to models-need-download:", error));
    return () => subscriptions.close();
  }, []);

  const startDownload = useCallback(async () => {
    checkFailed.current = false;
    setDownloadState({ type: "fetching_manifest" });
    notifyRef.current?.("Model download started", "Downloading speech models...");
    try {
      await native.downloadModels();
    } catch (error) {
      if (activeRef.current) setDownloadState({ type: "error", error: rejectionText(error) });
    }
  }, []);

  const retryDownload = useCallback(async () => {
    if (checkFailed.current) {
      // The question failed, not a download: ask it again behind the checking card.
      checkFailed.current = false;
      setDownloadState({ type: "idle" });
      setNeedsDownload(null);
      await checkModels();
      return;
    }
    setDownloadState({ type: "idle" });
    await startDownload();
  }, [checkModels, startDownload]);

  return {
    needsDownload,
    downloadState,
    isDownloading: isDownloadRunning(downloadState),
    startDownload,
    retryDownload,
  };
}
