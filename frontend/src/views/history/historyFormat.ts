// How a history row tells its entry's source, duration, age and text.
import type { HistoryEntry } from "../../bridge/types";
import { formatClockTime } from "../format/clockTime";

const MINUTE = 60_000;
const HOUR = 3_600_000;
const DAY = 86_400_000;

// The age of an entry; older than a week (or not a time at all), its time of day alone.
export function formatRelativeTime(createdAt: number, now: number = Date.now()): string {
  const elapsed = now - createdAt;
  const minutes = Math.floor(elapsed / MINUTE);
  const hours = Math.floor(elapsed / HOUR);
  const days = Math.floor(elapsed / DAY);
  if (minutes < 1) return "Just now";
  if (minutes < 60) return `${minutes}m ago`;
  if (hours < 24) return `${hours}h ago`;
  if (days < 7) return `${days}d ago`;
  return formatClockTime(createdAt);
}

// Shortens a text to maxLength UTF-16 code units, trimmed, with an ellipsis.
export function truncateText(text: string, maxLength = 150): string {
  if (text.length <= maxLength) return text;
  return `${text.slice(0, maxLength).trim()}…`;
}

export function formatDuration(durationMs: number): string {
  const seconds = Math.max(1, Math.round(durationMs / 1000));
  const minutes = Math.floor(seconds / 60);
  const rest = seconds % 60;
  if (minutes < 1) return `${rest} s`;
  if (minutes < 60) return `${minutes} m ${rest} s`;
  return `${Math.floor(minutes / 60)} h ${minutes % 60} m`;
}

export function sourceTypeLabel(sourceType: HistoryEntry["sourceType"] | string | null | undefined): string {
  return sourceType === "imported_file" ? "Imported file" : "Microphone";
}
