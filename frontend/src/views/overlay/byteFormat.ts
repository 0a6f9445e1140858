// Sizes and speeds of the model download, in powers of 1024.
import type { DownloadProgress } from "../../bridge/types";

const KB = 1024;
const MB = 1024 * 1024;
const GB = 1024 * 1024 * 1024;

// The value with a fixed count of decimals, rounded to the nearest, an exact tie going upward
// (1.25 KB shows as 1.3 KB, 1.125 GB as 1.13 GB).
function fixed(value: number, decimals: number): string {
  const scale = 10 ** decimals;
  const scaled = value * scale;
  const floor = Math.floor(scaled);
  const rounded = scaled - floor >= 0.5 ? floor + 1 : floor;
  return (rounded / scale).toFixed(decimals);
}

export function formatBytes(bytes: number): string {
  if (bytes < KB) return `${Math.round(bytes)} B`;
  if (bytes < MB) return `${fixed(bytes / KB, 1)} KB`;
  if (bytes < GB) return `${fixed(bytes / MB, 1)} MB`;
  return `${fixed(bytes / GB, 2)} GB`;
}

export function formatSpeed(bytesPerSecond: number): string {
  return `${formatBytes(bytesPerSecond)}/s`;
}

export function formatByteProgress(progress: DownloadProgress): string {
  return `${formatBytes(progress.bytes_downloaded)} / ${formatBytes(progress.total_bytes)}`;
}
