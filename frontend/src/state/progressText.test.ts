// @vitest-environment node
import { describe, expect, it } from "vitest";
import { classifyStatusKind } from "./dictationState";
import { fixedProgressText } from "./progressText";
import { mergeWarmupStatus, type WarmupStatus } from "./warmupStatus";

const ready: WarmupStatus = { state: "ready", progress: 100, message: "Sherpa model ready." };
const failed: WarmupStatus = { state: "error", progress: null, message: "Models not found. Please download models to continue." };

describe("fixedProgressText", () => {
  it.each([
    ["Preparing imported audio: model failed ready.m4a", "Preparing imported audio: "],
    ["Error: Audio file not found: /home/ana/sherpa model.wav", "Error: Audio file not found: "],
    ["Error: Audio path is not a file: /home/ana/models", "Error: Audio path is not a file: "],
    [
      "Error: Audio data in model ready.m4a is corrupt or unsupported. The decoder reported malformed stream data: x.",
      "Error: Audio data in  is corrupt or unsupported. The decoder reported malformed stream data: x.",
    ],
    [
      "Error: Unsupported audio codec or container in warm-up.aac. Decoder limits were reached while probing: y.",
      "Error: Unsupported audio codec or container in . Decoder limits were reached while probing: y.",
    ],
    [
      "Error: Unsupported audio file type .model. Supported import types are .wav, .mp3, .m4a, and .aac.",
      "Error: Unsupported audio file type .. Supported import types are .wav, .mp3, .m4a, and .aac.",
    ],
    ["Error: Failed to decode audio with Sherpa recognizer", "Error: Failed to decode audio with Sherpa recognizer"],
    ["Sherpa model ready.", "Sherpa model ready."],
  ])("%j is read as %j", (message, fixed) => {
    expect(fixedProgressText(message)).toBe(fixed);
  });

  it("keeps file names from moving the warm-up, in either direction", () => {
    // A broken file named after the model must not look like a failed warm-up...
    const broken = "Error: Audio data in model notes.m4a is corrupt or unsupported. Bad header.";
    expect(mergeWarmupStatus(ready, broken)).toEqual({ ...ready, message: broken });
    // ...nor a missing one named "ready" like a finished one.
    const missing = "Error: Audio file not found: /home/ana/sherpa ready.wav";
    expect(mergeWarmupStatus(failed, missing)).toEqual({ ...failed, message: missing });
    // Both are still failures of the import itself.
    expect(classifyStatusKind(fixedProgressText(broken))).toBe("error");
    expect(classifyStatusKind(fixedProgressText("Preparing imported audio: error log.wav"))).toBe("progress");
  });
});
