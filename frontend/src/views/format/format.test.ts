import { afterEach, describe, expect, it, vi } from "vitest";
import { formatDuration, formatRelativeTime, sourceTypeLabel, truncateText } from "../history/historyFormat";
import { formatByteProgress, formatBytes, formatSpeed } from "../overlay/byteFormat";
import { formatClockTime } from "./clockTime";

afterEach(() => vi.restoreAllMocks());

describe("formatClockTime", () => {
  it("gives the local time of day with two-digit hours, minutes and seconds", () => {
    const moment = new Date(2026, 0, 5, 7, 3, 9).getTime();
    const expected = new Date(moment).toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit", second: "2-digit" });
    expect(formatClockTime(moment)).toBe(expected);
    expect(formatClockTime(moment)).toMatch(/0?7.03.09/);
  });

  it.each([Number.NaN, Number.POSITIVE_INFINITY, 8.64e15 + 1])("gives Recently for %s", (moment) => {
    expect(formatClockTime(moment)).toBe("Recently");
  });

  it("gives Recently and logs when the locale formatting throws", () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(Date.prototype, "toLocaleTimeString").mockImplementation(() => {
      throw new RangeError("bad locale");
    });
    expect(formatClockTime(0)).toBe("Recently");
    expect(error).toHaveBeenCalledWith("Error formatting timestamp:", expect.any(RangeError));
  });
});

describe("history row formatting", () => {
  it.each([
    [400, "1 s"],
    [0.2, "1 s"],
    [59_499, "59 s"],
    [59_500, "1 m 0 s"],
    [90_000, "1 m 30 s"],
    [3_599_499, "59 m 59 s"],
    [3_599_500, "1 h 0 m"],
    [7_265_000, "2 h 1 m"],
    [86_399_000, "23 h 59 m"],
    [90_061_000, "25 h 1 m"],
  ])("formatDuration(%d) is %s", (ms, shown) => {
    expect(formatDuration(ms)).toBe(shown);
  });

  const now = 1_800_000_000_000;
  it.each([
    [-5_000, "Just now"],
    [0, "Just now"],
    [59_999, "Just now"],
    [60_000, "1m ago"],
    [300_000, "5m ago"],
    [3_599_999, "59m ago"],
    [3_600_000, "1h ago"],
    [86_399_999, "23h ago"],
    [86_400_000, "1d ago"],
    [604_799_999, "6d ago"],
  ])("an age of %d ms reads %s", (age, shown) => {
    expect(formatRelativeTime(now - age, now)).toBe(shown);
  });

  it("shows the time of day alone from a week on, and Recently for no time", () => {
    expect(formatRelativeTime(now - 604_800_000, now)).toBe(formatClockTime(now - 604_800_000));
    expect(formatRelativeTime(Number.NaN, now)).toBe("Recently");
  });

  it("keeps texts of up to 150 code units whole and shortens longer ones, trimmed", () => {
    const exact = "a".repeat(150);
    expect(truncateText(exact)).toBe(exact);
    expect(truncateText(`  ${"b".repeat(148)}`)).toBe(`  ${"b".repeat(148)}`);
    expect(truncateText("c".repeat(151))).toBe(`${"c".repeat(150)}…`);
    expect(truncateText(`${"d".repeat(145)}      tail`)).toBe(`${"d".repeat(145)}…`);
    expect(truncateText("hello world", 5)).toBe("hello…");
  });

  it.each<[string, string, string]>([
    // name, text longer than 150 code units, what is kept before the ellipsis
    ["an emoji across the cut", `${"a".repeat(149)}😀tail`, "a".repeat(149)],
    ["an emoji ending at the cut", `${"a".repeat(148)}😀tail`, `${"a".repeat(148)}😀`],
    ["a family emoji across the cut", `${"a".repeat(140)}👩‍👩‍👧‍👦tail`, "a".repeat(140)],
    ["a flag across the cut", `${"a".repeat(148)}🇫🇷tail`, "a".repeat(148)],
    ["a letter with a combining mark at the cut", `${"a".repeat(149)}e\u0301tail`, "a".repeat(149)],
    ["Arabic text", "مرحبا ".repeat(30), "مرحبا ".repeat(25).trim()],
  ])("cuts a preview between characters: %s", (_, text, kept) => {
    const shown = truncateText(text);
    expect(shown).toBe(`${kept}…`);
    // No lone surrogate is ever left at the cut.
    expect(shown).not.toMatch(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/);
  });

  it.each([
    ["imported_file", "Imported file"],
    ["microphone", "Microphone"],
    ["something_else", "Microphone"],
  ])("sourceTypeLabel(%s) is %s", (type, label) => {
    expect(sourceTypeLabel(type)).toBe(label);
  });
});

describe("download sizes", () => {
  it.each([
    [0, "0 B"],
    [1_023, "1023 B"],
    [1_024, "1.0 KB"],
    [1_076, "1.1 KB"],
    [1_280, "1.3 KB"],
    [1_048_575, "1024.0 KB"],
    [1_048_576, "1.0 MB"],
    [1_310_720, "1.3 MB"],
    [1_073_741_823, "1024.0 MB"],
    [1_073_741_824, "1.00 GB"],
    [1_207_959_552, "1.13 GB"],
    [1_342_177_280, "1.25 GB"],
  ])("formatBytes(%d) is %s", (bytes, shown) => {
    expect(formatBytes(bytes)).toBe(shown);
  });

  it("shows a file's progress and speed", () => {
    const progress = {
      model_name: "parakeet",
      file_name: "model.tar.bz2",
      bytes_downloaded: 204_800_000,
      total_bytes: 487_587_840,
      percentage: 42,
      speed_bps: 2_621_440,
    };
    expect(formatByteProgress(progress)).toBe("195.3 MB / 465.0 MB");
    expect(formatSpeed(progress.speed_bps)).toBe("2.5 MB/s");
    expect(formatSpeed(0)).toBe("0 B/s");
  });
});
