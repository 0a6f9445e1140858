// The local time of day of a moment, as every view shows it: two-digit hour, minute and second in
// the page's locale, which picks the 12- or 24-hour clock and the separators.
export function formatClockTime(moment: number): string {
  try {
    const date = new Date(moment);
    if (!Number.isFinite(date.getTime())) return "Recently";
    return date.toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit", second: "2-digit" });
  } catch (error) {
    console.error("Error formatting timestamp:", error);
    return "Recently";
  }
}

// The machine-readable form of a moment, for a time element; nothing for a number outside the
// date range (a damaged or tampered record), which has no such form.
export function isoTime(moment: number): string | undefined {
  const date = new Date(moment);
  return Number.isFinite(date.getTime()) ? date.toISOString() : undefined;
}
