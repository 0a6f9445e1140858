import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeNative } from "../bridge/testing/fakeNative";
import { copyTextToClipboard } from "./clipboard";
import { createNotifier, shouldNotify } from "./notifier";

const FOCUSED = "plugin:window|is_focused";
const VISIBLE = "plugin:window|is_visible";
const GRANTED = "plugin:notification|is_permission_granted";
const REQUEST = "plugin:notification|request_permission";
const NOTIFY = "plugin:notification|notify";
const WRITE = "plugin:clipboard-manager|write_text";
let fake: FakeNative;

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
  fake = new FakeNative().install().answer(FOCUSED, false).answer(VISIBLE, false).answer(GRANTED, true).answer(NOTIFY, null);
});

afterEach(() => {
  fake.uninstall();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("shouldNotify", () => {
  it.each([
    [false, false, false, true],
    [false, true, false, true],
    [false, false, true, true],
    [false, true, true, false],
    [true, false, false, false],
    [true, true, true, false],
  ])("silenced %s, focused %s, visible %s: %s", (isSilenced, isWindowFocused, isWindowVisible, shown) => {
    expect(shouldNotify({ isSilenced, isWindowFocused, isWindowVisible })).toBe(shown);
  });
});

describe("notifier", () => {
  it("shows the title and body when the window is not in front", async () => {
    await createNotifier().notify("Transcription ready", "Copied to clipboard.", false);
    expect(fake.callsOf(NOTIFY)).toEqual([
      { cmd: NOTIFY, args: { options: { title: "Transcription ready", body: "Copied to clipboard." } } },
    ]);
    expect(fake.callsOf(FOCUSED)[0].args).toEqual({ label: "main" });
  });

  it("silenced: asks the window but neither the permission nor shows anything", async () => {
    await createNotifier().notify("t", "b", true);
    expect(fake.commandNames().sort()).toEqual([FOCUSED, VISIBLE].sort());
  });

  it.each([
    ["focused and visible", true, true, false],
    ["focused only", true, false, true],
    ["visible only", false, true, true],
  ])("window %s: shown %s", async (_what, focused, visible, shown) => {
    fake.answer(FOCUSED, focused).answer(VISIBLE, visible);
    await createNotifier().notify("t", "b", false);
    expect(fake.callsOf(NOTIFY)).toHaveLength(shown ? 1 : 0);
  });

  it("window queries that fail count as neither focused nor visible", async () => {
    fake.answer(FOCUSED, true).reject(VISIBLE, "no window");
    await createNotifier().notify("t", "b", false);
    expect(fake.callsOf(NOTIFY)).toHaveLength(1);
  });

  it("remembers a granted permission, asks again after a dismissed request, and stops for good after a denial", async () => {
    const notifier = createNotifier();
    fake.answer(GRANTED, false).answer(REQUEST, "default");
    await notifier.notify("t", "b", false);
    await notifier.notify("t", "b", false);
    expect(fake.callsOf(REQUEST)).toHaveLength(2);
    expect(fake.callsOf(NOTIFY)).toHaveLength(0);

    fake.answer(REQUEST, "denied");
    await notifier.notify("t", "b", false);
    await notifier.notify("t", "b", false);
    expect(fake.callsOf(REQUEST)).toHaveLength(3);
    expect(fake.callsOf(NOTIFY)).toHaveLength(0);

    const granted = createNotifier();
    fake.answer(GRANTED, true);
    await granted.notify("t", "b", false);
    await granted.notify("t", "b", false);
    expect(fake.callsOf(GRANTED)).toHaveLength(4);
    expect(fake.callsOf(NOTIFY)).toHaveLength(2);
  });

  it("a failed notification is a warning and never reaches the caller", async () => {
    fake.reject(NOTIFY, "no notification server");
    await expect(createNotifier().notify("t", "b", false)).resolves.toBeUndefined();
    expect(console.warn).toHaveBeenCalledWith("Notification failed", "no notification server");
  });
});

describe("copyTextToClipboard", () => {
  it("an empty text resolves false and sends nothing", async () => {
    await expect(copyTextToClipboard("")).resolves.toBe(false);
    await expect(copyTextToClipboard(undefined)).resolves.toBe(false);
    expect(fake.calls).toEqual([]);
  });

  it("writes through the shell, and through the page's clipboard when the shell fails", async () => {
    fake.answer(WRITE, null);
    await expect(copyTextToClipboard("hello")).resolves.toBe(true);
    expect(fake.callsOf(WRITE)[0].args).toEqual({ text: "hello" });

    fake.reject(WRITE, "not allowed");
    const writeText = vi.fn(async () => {});
    vi.stubGlobal("navigator", { clipboard: { writeText } });
    await expect(copyTextToClipboard("hello")).resolves.toBe(true);
    expect(writeText).toHaveBeenCalledWith("hello");
  });

  it("rejects with the page clipboard's error, or with the shell's when there is no page clipboard", async () => {
    fake.reject(WRITE, "not allowed");
    vi.stubGlobal("navigator", { clipboard: { writeText: async () => Promise.reject(new Error("Document is not focused")) } });
    await expect(copyTextToClipboard("x")).rejects.toThrow("Document is not focused");
    vi.stubGlobal("navigator", {});
    await expect(copyTextToClipboard("x")).rejects.toBe("not allowed");
    expect(console.error).toHaveBeenCalledWith("Unable to write to clipboard:", "not allowed");
  });
});
