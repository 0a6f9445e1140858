// Holds the page's one warm-up status. updateWarmupState is the same function for the page's life
// and always folds into the latest record, so payloads close together apply in arrival order.
import { useCallback, useState } from "react";
import { initialWarmupStatus, mergeWarmupStatus, type WarmupPayload, type WarmupStatus } from "./warmupStatus";

export interface WarmupStatusHolder {
  warmupStatus: WarmupStatus;
  updateWarmupState: (payload: WarmupPayload) => void;
}

export function useWarmupStatus(): WarmupStatusHolder {
  const [warmupStatus, setWarmupStatus] = useState<WarmupStatus>(initialWarmupStatus);
  const updateWarmupState = useCallback((payload: WarmupPayload) => {
    if (payload === null || payload === undefined || payload === "") return;
    setWarmupStatus((previous) => mergeWarmupStatus(previous, payload));
  }, []);
  return { warmupStatus, updateWarmupState };
}
