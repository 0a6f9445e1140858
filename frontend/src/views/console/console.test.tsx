import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { WarmupStatus } from "../viewTypes";
import { consoleLabels, importFileName } from "./consoleLabels";
import { RecordingConsole, type RecordingConsoleProps } from "./RecordingConsole";

const ready: WarmupStatus = { state: "ready", message: "Sherpa model ready.", progress: 100 };
const idle: WarmupStatus = { state: "idle", message: "Sherpa warm-up pending...", progress: null };

function flags(overrides: Partial<Parameters<typeof consoleLabels>[0]> = {}) {
  return { isRecording: false, isProcessing: false, isImporting: false, importPath: "/a/b.wav", warmupStatus: ready, ...overrides };
}

describe("consoleLabels", () => {
  it.each<[string, Partial<Parameters<typeof consoleLabels>[0]>, string, string | null, string, boolean, boolean, boolean]>([
    // name, flags, title, helper, record label, record disabled, browse disabled, import disabled
    ["idle, ready", {}, "Ready to capture", null, "Start Recording", false, false, false],
    ["idle at start", { warmupStatus: idle }, "Preparing model", "Sherpa warm-up pending...", "Warming up", true, true, true],
    [
      "warming at 45",
      { warmupStatus: { state: "warming", message: "Warming Sherpa model...", progress: 45 } },
      "Warming up Sherpa",
      "Warming Sherpa model...",
      "Warming up (45%)",
      true,
      true,
      true,
    ],
    [
      "warm-up failed",
      { warmupStatus: { state: "error", message: "Warm-up failed: no model", progress: null } },
      "Warm-up failed",
      "Warm-up failed: no model",
      "Warm-up failed",
      true,
      true,
      true,
    ],
    ["empty warm-up message", { warmupStatus: { state: "warming", message: "", progress: null } }, "Warming up Sherpa", "Preparing Sherpa model…", "Warming up", true, true, true],
    ["starting", { isProcessing: true }, "Ready to capture", null, "Starting…", true, false, true],
    ["recording", { isRecording: true }, "Listening for speech", null, "Stop Recording", false, true, true],
    ["stopping", { isRecording: true, isProcessing: true }, "Listening for speech", null, "Stopping…", true, true, true],
    ["recording while not warmed up", { isRecording: true, warmupStatus: idle }, "Listening for speech", "Sherpa warm-up pending...", "Stop Recording", false, true, true],
    ["importing", { isImporting: true, isProcessing: true }, "Ready to capture", null, "Starting…", true, true, true],
    ["no path", { importPath: "   " }, "Ready to capture", null, "Start Recording", false, false, true],
  ])("%s", (_, overrides, title, helper, label, recordOff, browseOff, importOff) => {
    const labels = consoleLabels(flags(overrides));
    expect([labels.panelTitle, labels.panelHelper, labels.recordButtonLabel]).toEqual([title, helper, label]);
    expect([labels.recordButtonDisabled, labels.browseImportDisabled, labels.importButtonDisabled]).toEqual([recordOff, browseOff, importOff]);
  });

  it.each([
    ["C:\\Audio\\Notes\\memo.m4a", "memo.m4a"],
    ["/home/ana/audio/memo.m4a", "memo.m4a"],
    ["/home/ana/audio/", "audio"],
    ["C:\\Audio\\Notes\\", "Notes"],
    ["  /x/y z.wav  ", "y z.wav"],
    ["   ", null],
    ["", null],
    ["///", null],
  ])("file name of %j is %j", (path, name) => {
    expect(importFileName(path)).toBe(name);
  });
});

function props(overrides: Partial<RecordingConsoleProps> = {}): RecordingConsoleProps {
  return {
    isRecording: false,
    isProcessing: false,
    isImporting: false,
    isImportCancelling: false,
    hotkeyDisplay: "Ctrl + Space",
    warmupStatus: ready,
    importPath: "",
    importPrivateMode: false,
    transcription: "",
    transcriptionSourceLabel: null,
    hasTranscription: false,
    isTranscriptionCopied: false,
    lastUpdatedAt: null,
    isCopying: false,
    onRecordClick: vi.fn(async () => {}),
    onBrowseImportAudio: vi.fn(async () => {}),
    onImportAudio: vi.fn(async () => {}),
    onCancelImportAudio: vi.fn(async () => {}),
    onImportPrivateModeChange: vi.fn(),
    onCopyTranscription: vi.fn(async () => true),
    onClearTranscription: vi.fn(),
    ...overrides,
  };
}

describe("RecordingConsole", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it("has a labelled tab list whose tabs control their panels, and shows only the active panel", () => {
    render(<RecordingConsole {...props({ importPath: "C:\\Audio\\memo.m4a" })} />);
    const region = screen.getByRole("region", { name: "Recording console" });
    const tabs = within(within(region).getByRole("tablist", { name: "Input mode" })).getAllByRole("tab");
    expect(tabs.map((tab) => [tab.textContent, tab.id, tab.getAttribute("aria-controls"), tab.getAttribute("aria-selected")])).toEqual([
      ["Recorder", "primary-tab-record", "primary-panel-record", "true"],
      ["Import audio", "primary-tab-import", "primary-panel-import", "false"],
    ]);
    expect(document.getElementById("recordButton")?.textContent).toBe("Start Recording");
    expect(document.getElementById("primary-panel-import")).toBeNull();

    fireEvent.click(tabs[1]);
    expect(document.getElementById("primary-panel-record")).toBeNull();
    const panel = screen.getByRole("tabpanel");
    expect(panel.id).toBe("primary-panel-import");
    expect(panel.getAttribute("aria-labelledby")).toBe("primary-tab-import");
    expect(screen.getByTestId("import-file-name").textContent).toBe("memo.m4a");
  });

  it("shows Ctrl + Space when the hotkey text is empty or absent", () => {
    const { rerender } = render(<RecordingConsole {...props({ hotkeyDisplay: undefined })} />);
    expect(screen.getByText("Ctrl + Space")).toBeTruthy();
    rerender(<RecordingConsole {...props({ hotkeyDisplay: "" })} />);
    expect(screen.getByText("Ctrl + Space")).toBeTruthy();
    rerender(<RecordingConsole {...props({ hotkeyDisplay: "Ctrl + Shift + K" })} />);
    expect(screen.getByText("Ctrl + Shift + K")).toBeTruthy();
  });

  it("draws the record button rose while recording and faded while busy", () => {
    const { rerender } = render(<RecordingConsole {...props({ isRecording: true })} />);
    const button = document.getElementById("recordButton") as HTMLButtonElement;
    expect(button.className).toContain("bg-rose-600");
    expect(button.className).not.toContain("opacity-80");
    rerender(<RecordingConsole {...props({ isRecording: true, isProcessing: true })} />);
    expect(button.textContent).toBe("Stopping…");
    expect(button.disabled).toBe(true);
    expect(button.className).toContain("opacity-80");
  });

  it("locks browse and private mode while importing and offers a cancel that can be clicked once", () => {
    const onCancelImportAudio = vi.fn(async () => {});
    const base = { importPath: "/x/memo.wav", isImporting: true, isProcessing: true, onCancelImportAudio, defaultTab: "import" as const };
    const { rerender } = render(<RecordingConsole {...props(base)} />);
    expect((screen.getByRole("button", { name: "Browse audio files" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("checkbox", { name: "Private mode" }) as HTMLInputElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Transcribing…" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Cancel import" }));
    expect(onCancelImportAudio).toHaveBeenCalledTimes(1);
    rerender(<RecordingConsole {...props({ ...base, isImportCancelling: true })} />);
    expect((screen.getByRole("button", { name: "Cancelling…" }) as HTMLButtonElement).disabled).toBe(true);
    rerender(<RecordingConsole {...props({ ...base, isImporting: false, isProcessing: false })} />);
    expect(screen.queryByRole("button", { name: /Cancel/ })).toBeNull();
    expect(screen.getByRole("button", { name: "Transcribe file" })).toBeTruthy();
  });

  it("reports the private mode box's new state and keeps it across tab switches", () => {
    const onImportPrivateModeChange = vi.fn();
    const { rerender } = render(<RecordingConsole {...props({ onImportPrivateModeChange, defaultTab: "import" })} />);
    fireEvent.click(screen.getByRole("checkbox", { name: "Private mode" }));
    expect(onImportPrivateModeChange).toHaveBeenLastCalledWith(true);
    rerender(<RecordingConsole {...props({ onImportPrivateModeChange, importPrivateMode: true })} />);
    fireEvent.click(screen.getByRole("tab", { name: "Recorder" }));
    fireEvent.click(screen.getByRole("tab", { name: "Import audio" }));
    const box = screen.getByRole("checkbox", { name: "Private mode" }) as HTMLInputElement;
    expect(box.checked).toBe(true);
    fireEvent.click(box);
    expect(onImportPrivateModeChange).toHaveBeenLastCalledWith(false);
  });

  it("shows the hint, then the text with its source, time and copied mark", () => {
    const { rerender } = render(<RecordingConsole {...props()} />);
    const output = screen.getByRole("region", { name: "Transcription output" });
    expect(output.getAttribute("tabindex")).toBe("0");
    expect(output.getAttribute("aria-live")).toBe("polite");
    expect(output.textContent).toBe("Finish recording or import a file to see text here.");
    expect((screen.getByRole("button", { name: "Copy" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.queryByRole("button", { name: "Clear transcription text" })).toBeNull();

    const at = new Date(2026, 3, 1, 9, 5, 7).getTime();
    rerender(
      <RecordingConsole
        {...props({ transcription: "Hello there", hasTranscription: true, transcriptionSourceLabel: "Microphone", lastUpdatedAt: at, isTranscriptionCopied: true })}
      />,
    );
    expect(output.textContent).toBe("Hello there");
    const meta = Array.from(screen.getByTestId("transcription-meta").children).map((item) => item.textContent);
    expect(meta).toEqual(["Microphone", `Updated ${new Date(at).toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit", second: "2-digit" })}`, "Copied to clipboard"]);
  });

  it("says beside a delivered text that the history did not keep it, and why", () => {
    const unsaved = { transcription: "ab ab", hasTranscription: true, transcriptionSourceLabel: "Microphone", isTranscriptionCopied: true };
    const { rerender } = render(
      <RecordingConsole {...props({ ...unsaved, transcriptionHistoryError: "Failed to insert: database is locked" })} />,
    );
    expect(screen.getByRole("status").textContent).toBe("Not saved to history: Failed to insert: database is locked");
    expect(screen.getByRole("region", { name: "Transcription output" }).textContent).toBe("ab ab");
    expect(screen.getByTestId("transcription-meta").textContent).toContain("Copied to clipboard");
    rerender(<RecordingConsole {...props({ ...unsaved, transcriptionHistoryError: null })} />);
    expect(screen.queryByTestId("history-save-error")).toBeNull();
  });

  it("shows Copied for 2 s after each successful copy, on the first copy's timer", async () => {
    const onClearTranscription = vi.fn();
    const text = { transcription: "Hello", hasTranscription: true, onClearTranscription };
    const { rerender } = render(<RecordingConsole {...props(text)} />);
    const copyButton = screen.getByRole("button", { name: "Copy" });
    await act(async () => fireEvent.click(copyButton));
    expect(copyButton.textContent).toBe("✓Copied");
    expect(copyButton.querySelector('[aria-hidden="true"]')?.textContent).toBe("✓");
    await act(async () => vi.advanceTimersByTime(1000));
    await act(async () => fireEvent.click(copyButton));
    await act(async () => vi.advanceTimersByTime(999));
    expect(copyButton.textContent).toBe("✓Copied");
    await act(async () => vi.advanceTimersByTime(1));
    expect(copyButton.textContent).toBe("Copy");

    // Clear right after a copy: the hint comes back, Clear goes, Copy keeps its badge until the timer ends.
    await act(async () => fireEvent.click(copyButton));
    fireEvent.click(screen.getByRole("button", { name: "Clear transcription text" }));
    expect(onClearTranscription).toHaveBeenCalledTimes(1);
    rerender(<RecordingConsole {...props({ onClearTranscription })} />);
    expect(screen.queryByRole("button", { name: "Clear transcription text" })).toBeNull();
    expect((copyButton as HTMLButtonElement).disabled).toBe(true);
    expect(copyButton.textContent).toBe("✓Copied");
    await act(async () => vi.advanceTimersByTime(2000));
    expect(copyButton.textContent).toBe("Copy");
  });

  it("shows no badge when the copy fails, and Copying… while one is under way", async () => {
    const onCopyTranscription = vi.fn(async () => false);
    const { rerender } = render(<RecordingConsole {...props({ transcription: "x", hasTranscription: true, onCopyTranscription })} />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy" })));
    expect(screen.getByRole("button", { name: "Copy" })).toBeTruthy();
    rerender(<RecordingConsole {...props({ transcription: "x", hasTranscription: true, isCopying: true })} />);
    expect((screen.getByRole("button", { name: "Copying…" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("ignores a rejected handler", async () => {
    const onRecordClick = vi.fn(() => Promise.reject("Stop recording before running Mic Check"));
    render(<RecordingConsole {...props({ onRecordClick })} />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Start Recording" })));
    expect(onRecordClick).toHaveBeenCalledTimes(1);
  });
});
