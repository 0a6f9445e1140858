// Which start-up gate the window shows, and the body markers that tell outside observers.
import type { WarmupState } from "../viewTypes";
export interface StartupGates {
  startupChecksPending: boolean;
  isOnboardingOpen: boolean;
  isMainViewOpen: boolean;
}

export function computeStartupGates(settingsLoading: boolean, onboardingCompleted: boolean): StartupGates {
  const startupChecksPending = settingsLoading;
  const isOnboardingOpen = !settingsLoading && !onboardingCompleted;
  return { startupChecksPending, isOnboardingOpen, isMainViewOpen: !startupChecksPending && !isOnboardingOpen };
}

export function markAppReady(ready: boolean) {
  document.body.dataset.appReady = ready ? "true" : "false";
}

export function markBodyStartupState(startupChecksPending: boolean) {
  markAppReady(true);
  document.body.dataset.startupChecksPending = startupChecksPending ? "true" : "false";
}

// The warm-up's state ("idle", "warming", "ready" or "error"), for observers that wait until the
// console can record without reading its labels.
export function markBodyWarmupState(state: WarmupState) {
  document.body.dataset.warmupState = state;
}
