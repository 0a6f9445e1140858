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

const graphemes = typeof Intl !== "undefined" && "Segmenter" in Intl ? new Intl.Segmenter(undefined, { granularity: "grapheme" }) : null;

// The longest start of text of at most maxLength UTF-16 code units that ends between two characters
// as a reader sees them (grapheme clusters): an emoji, a flag or a letter with its marks is kept
// whole or left out whole, never split into a lone surrogate or a bare mark.
export function graphemePrefix(text: string, maxLength: number): string {
  if (text.length <= maxLength) return text;
  if (graphemes === null) {
    // Without a segmenter, at least never end on the first half of a surrogate pair.
    const last = text.charCodeAt(maxLength - 1);
    return text.slice(0, last >= 0xd800 && last <= 0xdbff ? maxLength - 1 : maxLength);
  }
  let end = 0;
  for (const { index, segment } of graphemes.segment(text)) {
    if (index + segment.length > maxLength) break;
    end = index + segment.length;
  }
  return text.slice(0, end);
}

// Shortens a text to maxLength UTF-16 code units at most, cut between characters, trimmed, with an
// ellipsis.
export function truncateText(text: string, maxLength = 150): string {
  if (text.length <= maxLength) return text;
  return `${graphemePrefix(text, maxLength).trim()}…`;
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
