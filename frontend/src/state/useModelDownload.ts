// Whether the speech models are present, and the download that brings them. The start-up question
// `models_need_download` decides between nothing and the download card; the native download states
// drive the card step by step. When the question itself fails, the card shows that failed check
// with the choice of asking again or starting the download anyway, instead of leaving the checking
// card over the window.
import { useCallback, useEffect, useRef, useState } from "react";
import { captureAnalyticsEvent } from "../analytics";
import * as native from "../bridge/commands";
import type { DownloadState } from "../bridge/types";
import { isDownloadRunning, toDownloadViewState, type DownloadViewState } from "./modelDownload";
import type { Notify } from "./notifier";
import { createSubscriptionSet, type SubscriptionSet } from "./subscriptions";

export interface ModelDownloadOptions {
  notify?: Notify;
  // How the warm-up ended: it loaded the transcription model ("ready") or failed ("error"); null
  // while it runs. The question is asked again at each new outcome. An archive found at start is
  // unpacked by the warm-up, after the page asked; the answer also counts the voice-activity model,
  // which the warm-up does not load, and only it takes the card away. A model whose files are
  // there but cannot be loaded counts as missing once the warm-up has failed on it, so its download
  // is offered whether the page first asked before or after that failure, also after a step that
  // said "ready" before the library refused the files.
  warmupOutcome?: "ready" | "error" | null;
}

export interface ModelDownloadHolder {
  needsDownload: boolean | null;
  downloadState: DownloadViewState;
  isDownloading: boolean;
  // The error shown is the start-up question's, not a download's.
  modelCheckFailed: boolean;
  startDownload: () => Promise<void>;
  retryDownload: () => Promise<void>;
  // Asks the start-up question again, behind the checking card.
  checkModelsAgain: () => Promise<void>;
  // Models placed by hand, offered beside a failed download.
  handPlacement: HandPlacement;
}

export interface HandPlacement {
  // The models folder as the native side names it; null until known (or when it cannot be told).
  folder: string | null;
  // A search for placed files is under way.
  checking: boolean;
  // What the last search or opening of the folder said, when it did not end the card.
  note: string | null;
  openFolder: () => Promise<void>;
  // Looks for placed files without a restart; the card goes once they make the models complete.
  checkPlaced: () => Promise<void>;
}

export const NOTHING_PLACED_NOTE = "The models are not complete in this folder yet.";

// The "model-download-state" subscriptions: the one in force applies the states; one taken out for
// a new notify operation replaces it only once registered, and only then is the old one dropped,
// so no state is lost in between and none is applied twice.
interface DownloadStateSubscriptions {
  inForce: SubscriptionSet | null;
  retiring: SubscriptionSet[];
}

const rejectionText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function useModelDownload(options: ModelDownloadOptions = {}): ModelDownloadHolder {
  const { notify, warmupOutcome = null } = options;
  const [needsDownload, setNeedsDownload] = useState<boolean | null>(null);
  const [downloadState, setDownloadState] = useState<DownloadViewState>({ type: "idle" });
  const notifyRef = useRef(notify);
  notifyRef.current = notify;
  const activeRef = useRef(false);
  const [modelCheckFailed, setModelCheckFailed] = useState(false);
  const stateSubscriptions = useRef<DownloadStateSubscriptions>({ inForce: null, retiring: [] });

  // Only the latest question's answer counts: one asked before the warm-up unpacked an archive can
  // arrive after the question asked once it had.
  const lastQuestion = useRef(0);

  const checkModels = useCallback(async () => {
    const question = ++lastQuestion.current;
    try {
      const missing = await native.modelsNeedDownload();
      if (!activeRef.current || question !== lastQuestion.current) return;
      setModelCheckFailed(false);
      setNeedsDownload(missing);
    } catch (error) {
      console.error("Failed to check model status:", error);
      if (!activeRef.current || question !== lastQuestion.current) return;
      setModelCheckFailed(true);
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

  // Renewed whenever notify changes (when notifications are silenced or un-silenced).
  useEffect(() => {
    const subscriptions = stateSubscriptions.current;
    const mine = createSubscriptionSet("Failed to remove listener");
    const onState = (payload: DownloadState) => {
      if (subscriptions.inForce !== mine || !payload) return;
      setModelCheckFailed(false);
      setDownloadState(toDownloadViewState(payload));
      if (payload.type === "Complete") {
        setNeedsDownload(false);
        notifyRef.current?.("Models ready", "Speech models downloaded successfully.");
        void captureAnalyticsEvent("model_download_complete");
      } else if (payload.type === "Error") {
        notifyRef.current?.("Model download failed", payload.data);
      }
    };
    mine.add(native.onModelDownloadState(onState)).then(
      () => {
        // Replaced again before its registration completed: a newer one takes over instead.
        if (mine.closed || subscriptions.retiring.includes(mine)) return;
        subscriptions.inForce = mine;
        for (const old of subscriptions.retiring.splice(0)) old.close();
      },
      (error: unknown) => console.warn("Unable to listen to model download states:", error),
    );
    // The one in force keeps applying states until its replacement is registered.
    return () => void subscriptions.retiring.push(mine);
  }, [notify]);

  // Declared after the effect above, so its clean-up runs after that one's: on unmount every
  // download-state subscription ends, also one still registering.
  useEffect(() => {
    const subscriptions = stateSubscriptions.current;
    return () => {
      subscriptions.inForce?.close();
      for (const set of subscriptions.retiring.splice(0)) set.close();
      subscriptions.inForce = null;
    };
  }, []);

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

  // A download under way keeps its card until it ends; otherwise the end of a warm-up has the
  // question asked again.
  const downloadRunning = isDownloadRunning(downloadState);
  useEffect(() => {
    if (warmupOutcome !== null && !downloadRunning) void checkModels();
  }, [warmupOutcome, downloadRunning, checkModels]);

  const startDownload = useCallback(async () => {
    setModelCheckFailed(false);
    setDownloadState({ type: "fetching_manifest" });
    notifyRef.current?.("Model download started", "Downloading speech models...");
    try {
      await native.downloadModels();
    } catch (error) {
      if (activeRef.current) setDownloadState({ type: "error", error: rejectionText(error) });
    }
  }, []);

  const retryDownload = useCallback(async () => {
    setDownloadState({ type: "idle" });
    await startDownload();
  }, [startDownload]);

  const [modelsFolder, setModelsFolder] = useState<string | null>(null);
  const [checkingPlaced, setCheckingPlaced] = useState(false);
  const [placementNote, setPlacementNote] = useState<string | null>(null);
  const failed = downloadState.type === "error";
  useEffect(() => {
    if (!failed || modelsFolder !== null) return;
    native.getModelsFolder().then(
      (folder) => {
        if (activeRef.current) setModelsFolder(folder);
      },
      (error: unknown) => console.warn("Unable to name the models folder:", error),
    );
  }, [failed, modelsFolder]);

  const openFolder = useCallback(async () => {
    try {
      await native.openModelsFolder();
    } catch (error) {
      if (activeRef.current) setPlacementNote(rejectionText(error));
    }
  }, []);

  const checkPlaced = useCallback(async () => {
    setCheckingPlaced(true);
    setPlacementNote(null);
    try {
      const missing = await native.checkModelsAgain();
      if (!activeRef.current) return;
      if (missing) {
        setPlacementNote(NOTHING_PLACED_NOTE);
      } else {
        setDownloadState({ type: "idle" });
        setNeedsDownload(false);
      }
    } catch (error) {
      if (activeRef.current) setPlacementNote(rejectionText(error));
    } finally {
      if (activeRef.current) setCheckingPlaced(false);
    }
  }, []);

  const checkModelsAgain = useCallback(async () => {
    setModelCheckFailed(false);
    setDownloadState({ type: "idle" });
    setNeedsDownload(null);
    await checkModels();
  }, [checkModels]);

  return {
    needsDownload,
    downloadState,
    isDownloading: downloadRunning,
    modelCheckFailed,
    startDownload,
    retryDownload,
    checkModelsAgain,
    handPlacement: { folder: modelsFolder, checking: checkingPlaced, note: placementNote, openFolder, checkPlaced },
  };
}
