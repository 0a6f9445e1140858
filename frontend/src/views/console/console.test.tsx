import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { WarmupStatus } from "../viewTypes";
import { consoleLabels, importFileName, newTranscriptText } from "./consoleLabels";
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

// Busy or unavailable, but still in the tab order.
function unavailable(element: HTMLElement): boolean {
  return element.getAttribute("aria-disabled") === "true" && !(element as HTMLButtonElement).disabled;
}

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
    expect(button.className).toContain("bg-rose-700");
    expect(button.className).not.toContain("opacity-80");
    rerender(<RecordingConsole {...props({ isRecording: true, isProcessing: true })} />);
    expect(button.textContent).toBe("Stopping…");
    expect(unavailable(button)).toBe(true);
    expect(button.className).toContain("opacity-80");
  });

  it("locks browse and private mode while importing and offers a cancel that can be clicked once", () => {
    const onCancelImportAudio = vi.fn(async () => {});
    const base = { importPath: "/x/memo.wav", isImporting: true, isProcessing: true, onCancelImportAudio, defaultTab: "import" as const };
    const { rerender } = render(<RecordingConsole {...props(base)} />);
    expect(unavailable(screen.getByRole("button", { name: "Browse audio files" }))).toBe(true);
    expect((screen.getByRole("checkbox", { name: "Private mode" }) as HTMLInputElement).disabled).toBe(true);
    expect(unavailable(screen.getByRole("button", { name: "Transcribing…" }))).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Cancel import" }));
    expect(onCancelImportAudio).toHaveBeenCalledTimes(1);
    rerender(<RecordingConsole {...props({ ...base, isImportCancelling: true })} />);
    expect(unavailable(screen.getByRole("button", { name: "Cancelling…" }))).toBe(true);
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
    expect(output.getAttribute("dir")).toBe("auto");
    expect(output.textContent).toBe("Finish recording or import a file to see text here.");
    expect(unavailable(screen.getByRole("button", { name: "Copy" }))).toBe(true);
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
    expect(screen.getByTestId("history-save-error").textContent).toBe("Not saved to history: Failed to insert: database is locked");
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
    expect(unavailable(copyButton)).toBe(true);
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
    expect(unavailable(screen.getByRole("button", { name: "Copying…" }))).toBe(true);
  });

  it("ignores a rejected handler", async () => {
    const onRecordClick = vi.fn(() => Promise.reject("Stop recording before running Mic Check"));
    render(<RecordingConsole {...props({ onRecordClick })} />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Start Recording" })));
    expect(onRecordClick).toHaveBeenCalledTimes(1);
  });
});

describe("newTranscriptText", () => {
  it.each<[string, string, string, string]>([
    // name, previous, next, what is announced
    ["the first words", "", "Hello there", "Hello there"],
    ["words added after a space", "Hello there", "Hello there general", "general"],
    ["a space then a word", "Hello", "Hello world", "world"],
    ["a word continued, heard whole", "Hello wor", "Hello world again", "world again"],
    ["a revised last word", "Hello word", "Hello world", "world"],
    ["a wholly new text", "Hello there", "Error: microphone lost", "Error: microphone lost"],
    ["an unchanged text", "Hello", "Hello", ""],
    ["a cleared text", "Hello", "", ""],
    ["Arabic words added", "مرحبا", "مرحبا بالعالم", "بالعالم"],
  ])("%s", (_, previous, next, announced) => {
    expect(newTranscriptText(previous, next)).toBe(announced);
  });
});

describe("RecordingConsole for the keyboard and a screen reader", () => {
  afterEach(cleanup);

  it("keeps the focus on the record button from Start through Starting… to Stop, ignoring presses while busy", () => {
    const onRecordClick = vi.fn(async () => {});
    const { rerender } = render(<RecordingConsole {...props({ onRecordClick })} />);
    const button = document.getElementById("recordButton") as HTMLButtonElement;
    button.focus();
    fireEvent.click(button);
    rerender(<RecordingConsole {...props({ onRecordClick, isProcessing: true })} />);
    expect([button.textContent, unavailable(button), document.activeElement === button]).toEqual(["Starting…", true, true]);
    fireEvent.click(button);
    expect(onRecordClick).toHaveBeenCalledTimes(1);
    rerender(<RecordingConsole {...props({ onRecordClick, isRecording: true })} />);
    expect([button.textContent, unavailable(button), document.activeElement === button]).toEqual(["Stop Recording", false, true]);
    fireEvent.click(button);
    expect(onRecordClick).toHaveBeenCalledTimes(2);
    // Unavailable during the warm-up, yet never taken out of the tab order.
    rerender(<RecordingConsole {...props({ onRecordClick, warmupStatus: idle })} />);
    fireEvent.click(button);
    expect([unavailable(button), button.tabIndex, onRecordClick.mock.calls.length]).toEqual([true, 0, 2]);
  });

  it("announces each change of the recorder's state, not the state it was drawn in", () => {
    const { rerender } = render(<RecordingConsole {...props()} />);
    const status = screen.getByRole("status");
    expect(status.textContent).toBe("");
    const heard = [
      [{ isProcessing: true }, "Starting…"],
      [{ isRecording: true }, "Listening for speech"],
      [{ isRecording: true, isProcessing: true }, "Stopping…"],
      [{}, "Ready to capture"],
    ] as const;
    for (const [state, text] of heard) {
      rerender(<RecordingConsole {...props(state)} />);
      expect(status.textContent).toBe(text);
    }
  });

  it("gives the focus to Transcribe file when Cancel import goes away with it", () => {
    const base = { importPath: "/x/memo.wav", defaultTab: "import" as const };
    const { rerender } = render(<RecordingConsole {...props({ ...base, isImporting: true, isProcessing: true })} />);
    const cancel = screen.getByRole("button", { name: "Cancel import" });
    cancel.focus();
    rerender(<RecordingConsole {...props({ ...base, isImporting: true, isProcessing: true, isImportCancelling: true })} />);
    expect(document.activeElement).toBe(cancel);
    rerender(<RecordingConsole {...props(base)} />);
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Transcribe file" }));
  });

  it("says on the Import tab why Browse and Transcribe are unavailable while the microphone records", () => {
    const { rerender } = render(<RecordingConsole {...props({ importPath: "/x/memo.wav", isRecording: true, defaultTab: "import" })} />);
    const reason = "Recording from the microphone. Stop recording to import a file.";
    expect(screen.getByRole("status").textContent).toBe(reason);
    for (const name of ["Browse audio files", "Transcribe file"]) {
      const button = screen.getByRole("button", { name });
      expect([unavailable(button), button.getAttribute("aria-describedby")]).toEqual([true, "import-unavailable-reason"]);
      expect(document.getElementById("import-unavailable-reason")?.textContent).toBe(reason);
    }
    rerender(<RecordingConsole {...props({ importPath: "/x/memo.wav", defaultTab: "import" })} />);
    expect(screen.queryByText(reason)).toBeNull();
    expect(screen.getByRole("button", { name: "Browse audio files" }).getAttribute("aria-describedby")).toBeNull();
  });

  it("announces only the words each partial adds, and never the whole text again", () => {
    const { rerender } = render(<RecordingConsole {...props()} />);
    const announcer = screen.getByTestId("transcription-announcer");
    const output = screen.getByRole("region", { name: "Transcription output" });
    expect([announcer.getAttribute("aria-live"), output.getAttribute("aria-live")]).toEqual(["polite", null]);
    const partials = ["This is", "This is my", "This is my first dictation"];
    const heard = partials.map((text) => {
      rerender(<RecordingConsole {...props({ transcription: text, hasTranscription: true })} />);
      return announcer.textContent;
    });
    expect(heard).toEqual(["This is", "my", "first dictation"]);
  });

  it("offers no Copy for an error text, and Clear hands the focus to the text box", () => {
    const onCopyTranscription = vi.fn(async () => true);
    const error = { transcription: "Error: Audio data in cancelled call.m4a is corrupt", hasTranscription: true, isTranscriptionError: true };
    const { rerender } = render(<RecordingConsole {...props({ ...error, onCopyTranscription })} />);
    const copy = screen.getByRole("button", { name: "Copy" });
    expect(unavailable(copy)).toBe(true);
    fireEvent.click(copy);
    expect(onCopyTranscription).not.toHaveBeenCalled();
    const clear = screen.getByRole("button", { name: "Clear transcription text" });
    clear.focus();
    fireEvent.click(clear);
    rerender(<RecordingConsole {...props({ onCopyTranscription })} />);
    expect(document.activeElement).toBe(screen.getByRole("region", { name: "Transcription output" }));
  });

  it("follows new text at the end of its own scroll, until the user scrolls up", () => {
    const { rerender } = render(<RecordingConsole {...props({ transcription: "one", hasTranscription: true })} />);
    const output = screen.getByRole("region", { name: "Transcription output" });
    expect(output.className).toContain("overflow-y-auto");
    let height = 1000;
    Object.defineProperty(output, "scrollHeight", { get: () => height, configurable: true });
    Object.defineProperty(output, "clientHeight", { get: () => 200, configurable: true });
    rerender(<RecordingConsole {...props({ transcription: "one two", hasTranscription: true })} />);
    expect(output.scrollTop).toBe(1000);
    output.scrollTop = 300;
    fireEvent.scroll(output);
    height = 1400;
    rerender(<RecordingConsole {...props({ transcription: "one two three", hasTranscription: true })} />);
    expect(output.scrollTop).toBe(300);
    // Back at the end, it follows again.
    output.scrollTop = 1200;
    fireEvent.scroll(output);
    height = 1800;
    rerender(<RecordingConsole {...props({ transcription: "one two three four", hasTranscription: true })} />);
    expect(output.scrollTop).toBe(1800);
  });
});
