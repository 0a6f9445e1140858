// The model download as the overlay pictures it, mapped from the native download states.
import type { DownloadProgress, DownloadState } from "../bridge/types";

export type DownloadViewState =
  | { type: "idle" }
  | { type: "fetching_manifest" }
  | { type: "checking_local" }
  | { type: "downloading"; progress: DownloadProgress }
  | { type: "verifying"; verifyingFile: string }
  | { type: "extracting"; extractingFile: string }
  | { type: "complete" }
  | { type: "error"; error: string };

export function toDownloadViewState(state: DownloadState): DownloadViewState {
  switch (state.type) {
    case "FetchingManifest":
      return { type: "fetching_manifest" };
    case "CheckingLocal":
      return { type: "checking_local" };
    case "Downloading":
      return { type: "downloading", progress: state.data };
    case "Verifying":
      return { type: "verifying", verifyingFile: state.data.file_name };
    case "Extracting":
      return { type: "extracting", extractingFile: state.data.file_name };
    case "Complete":
      return { type: "complete" };
    case "Error":
      return { type: "error", error: state.data };
  }
}

export function isDownloadRunning(state: DownloadViewState): boolean {
  return ["fetching_manifest", "checking_local", "downloading", "verifying", "extracting"].includes(state.type);
}
