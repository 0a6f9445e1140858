// @vitest-environment node
import { describe, expect, it } from "vitest";
import { clampPercent, initialWarmupStatus, mergeWarmupStatus, type WarmupPayload, type WarmupStatus } from "./warmupStatus";

const status = (state: WarmupStatus["state"], progress: number | null, message = "before"): WarmupStatus => ({
  state,
  progress,
  message,
});

describe("mergeWarmupStatus", () => {
  it.each<[string, WarmupStatus, WarmupPayload, WarmupStatus]>([
    [
      "an explicit error wins over the words and drops the progress",
      status("warming", 10),
      { message: "Models not found. Please download models to continue.", progress: null, state: "error" },
      status("error", null, "Models not found. Please download models to continue."),
    ],
    [
      "the same text alone reads as warming and keeps the progress",
      status("warming", 10),
      "Models not found. Please download models to continue.",
      status("warming", 10, "Models not found. Please download models to continue."),
    ],
    [
      "an explicit warming at 100 stays warming",
      status("warming", 95),
      { message: "Sherpa model ready.", progress: 100, state: "warming" },
      status("warming", 100, "Sherpa model ready."),
    ],
    [
      "a plain ready text turns idle into ready at 100",
      status("idle", null),
      "Sherpa model ready.",
      status("ready", 100, "Sherpa model ready."),
    ],
    [
      "a plain ready text turns error into ready at 100",
      status("error", null),
      "Sherpa model ready.",
      status("ready", 100, "Sherpa model ready."),
    ],
    [
      "a plain ready text cannot end a warm-up in progress",
      status("warming", 90),
      "Sherpa model ready.",
      status("warming", 90, "Sherpa model ready."),
    ],
    [
      "a recording's text without subject words only replaces the message",
      status("warming", 40),
      "Stopping recording and preparing audio...",
      status("warming", 40, "Stopping recording and preparing audio..."),
    ],
    [
      "a plain failure names the warm-up: error without progress",
      status("warming", 40),
      "Warm-up failed: missing tokens.txt",
      status("error", null, "Warm-up failed: missing tokens.txt"),
    ],
    [
      "an error naming the recognizer also reads as a warm-up failure",
      status("ready", 100),
      "Error: Failed to decode audio with Sherpa recognizer",
      status("error", null, "Error: Failed to decode audio with Sherpa recognizer"),
    ],
    [
      "ready always carries 100",
      status("warming", 10),
      { message: "x", progress: 50, state: "ready" },
      status("ready", 100, "x"),
    ],
    [
      "a progress without a state while idle turns into warming",
      status("idle", null),
      { message: "Loading", progress: 12 },
      status("warming", 12, "Loading"),
    ],
    [
      "an empty message keeps the previous one but still merges state and progress",
      status("warming", 10),
      { message: "", progress: 60, state: "warming" },
      status("warming", 60, "before"),
    ],
    [
      "a missing progress while warming keeps the previous number",
      status("warming", 33),
      { message: "Still going", state: "warming" },
      status("warming", 33, "Still going"),
    ],
    [
      "a text progress while warming keeps the previous number",
      status("warming", 33),
      { message: "Still going", progress: "45", state: "warming" },
      status("warming", 33, "Still going"),
    ],
  ])("%s", (_what, previous, payload, expected) => {
    expect(mergeWarmupStatus(previous, payload)).toEqual(expected);
  });

  it("a file name in an import's progress text does not move the warm-up", () => {
    for (const name of ["model notes.m4a", "download later.wav", "sherpa failed.mp3"]) {
      for (const previous of [status("ready", 100), status("error", null), status("idle", null)]) {
        const next = mergeWarmupStatus(previous, `Preparing imported audio: ${name}`);
        expect(next).toEqual({ ...previous, message: `Preparing imported audio: ${name}` });
      }
    }
  });

  it("nothing to merge gives back the same record, never a changed copy", () => {
    const previous = status("warming", 20, "same");
    expect(mergeWarmupStatus(previous, "same")).toBe(previous);
    expect(mergeWarmupStatus(previous, null)).toBe(previous);
    expect(mergeWarmupStatus(previous, {})).toBe(previous);
    const untouched = structuredClone(previous);
    mergeWarmupStatus(previous, { message: "new", progress: 70, state: "ready" });
    expect(previous).toEqual(untouched);
  });

  it("follows the native reports of a start with models and of one without", () => {
    const withModels: WarmupPayload[] = [
      { message: "Checking for models...", progress: 0, state: "warming" },
      { message: "Preparing Sherpa model (first launch may take a minute)...", progress: 5, state: "warming" },
      { message: "Checking cached Sherpa models...", progress: 5, state: "warming" },
      { message: "Sherpa model assets verified.", progress: 95, state: "warming" },
      { message: "Sherpa model ready.", progress: 100, state: "warming" },
      { message: "Initialising Sherpa recognizer...", progress: 90, state: "warming" },
      { message: "Sherpa model ready. Warm-up took 1.2s", progress: 100, state: "ready" },
      { message: "Sherpa model ready.", progress: 100, state: "ready" },
    ];
    const seen: Array<[string, number | null]> = [];
    withModels.reduce<WarmupStatus>((current, payload) => {
      const next = mergeWarmupStatus(current, payload);
      seen.push([next.state, next.progress]);
      return next;
    }, initialWarmupStatus);
    expect(seen).toEqual([
      ["warming", 0],
      ["warming", 5],
      ["warming", 5],
      ["warming", 95],
      ["warming", 100],
      ["warming", 90],
      ["ready", 100],
      ["ready", 100],
    ]);

    const withoutModels: WarmupPayload[] = [
      { message: "Checking for models...", progress: 0, state: "warming" },
      { message: "Preparing Sherpa model (first launch may take a minute)...", progress: 5, state: "warming" },
      { message: "Checking cached Sherpa models...", progress: 5, state: "warming" },
      { message: "Looking for Sherpa model archive...", progress: 15, state: "warming" },
      { message: "Models not found. Download required...", progress: 10, state: "warming" },
      { message: "Models not found. Please download models to continue.", progress: null, state: "error" },
    ];
    const end = withoutModels.reduce<WarmupStatus>((current, payload) => mergeWarmupStatus(current, payload), initialWarmupStatus);
    expect(end).toEqual(status("error", null, "Models not found. Please download models to continue."));
  });
});

describe("clampPercent", () => {
  it.each([
    [42.5, 43],
    [42.4, 42],
    [-3, 0],
    [250, 100],
    [0, 0],
    [Number.NaN, null],
    [null, null],
    [undefined, null],
    ["50", null],
  ])("%s gives %s", (value, expected) => {
    expect(clampPercent(value)).toBe(expected);
  });
});
