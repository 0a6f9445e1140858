import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { appWindow, clipboard, dialog, invoke, listen, notification } from "./native";

type Handler = (payload: unknown) => void;

// Stands in for the bridge object that the native side injects: answers calls from a table of
// results (a thrown value rejects) and keeps listeners until they are removed.
class FakeQuillIpc {
  calls: Array<{ cmd: string; args: unknown }> = [];
  answers = new Map<string, () => unknown>();
  listeners = new Map<string, Set<Handler>>();
  refuseListen = "";

  invoke = async (cmd: string, args?: Record<string, unknown>) => {
    this.calls.push({ cmd, args });
    const answer = this.answers.get(cmd);
    if (!answer) throw `Command ${cmd} not found`;
    return answer();
  };

  listen = async (event: string, handler: Handler) => {
    if (this.refuseListen) throw this.refuseListen;
    const set = this.listeners.get(event) ?? new Set<Handler>();
    set.add(handler);
    this.listeners.set(event, set);
    return async () => {
      set.delete(handler);
    };
  };

  emit(event: string, payload: unknown) {
    for (const handler of this.listeners.get(event) ?? []) handler(payload);
  }
}

let fake: FakeQuillIpc;

beforeEach(() => {
  fake = new FakeQuillIpc();
  window.__QUILL_IPC__ = fake;
});

afterEach(() => {
  delete window.__QUILL_IPC__;
});

describe("invoke", () => {
  it("sends the command with its named arguments and resolves with the native result", async () => {
    fake.answers.set("set_hotkey", () => ({ ok: true, message: "Alt + F5 hotkey ready", accelerator: "Alt + F5" }));
    fake.answers.set("is_recording", () => false);

    await expect(invoke("set_hotkey", { combo: "Alt+F5" })).resolves.toEqual({
      ok: true,
      message: "Alt + F5 hotkey ready",
      accelerator: "Alt + F5",
    });
    await expect(invoke("is_recording")).resolves.toBe(false);
    expect(fake.calls).toEqual([
      { cmd: "set_hotkey", args: { combo: "Alt+F5" } },
      { cmd: "is_recording", args: undefined },
    ]);
  });

  it.each([
    ["a bare text", "Already recording", "Already recording"],
    ["an Error", new Error("Bridge closed"), "Bridge closed"],
    ["another value", 42, "42"],
  ])("rejects with the error text when the native side rejects with %s", async (_kind, thrown, text) => {
    fake.answers.set("start_recording", () => {
      throw thrown;
    });
    await expect(invoke("start_recording")).rejects.toBe(text);
  });

  it("rejects with a text when the page runs without the native bridge", async () => {
    delete window.__QUILL_IPC__;
    await expect(invoke("get_settings")).rejects.toBe("The native bridge is not available");
  });
});

describe("listen", () => {
  it("delivers payloads in order until the subscription ends", async () => {
    const seen: unknown[] = [];
    const unlisten = await listen("mic-level", (level) => seen.push(level));

    fake.emit("mic-level", { level: 0.1, peak: 0.2 });
    fake.emit("hotkey-status", { ok: true, message: "x", accelerator: null });
    fake.emit("mic-level", { level: 0.3, peak: 0.4 });
    await unlisten();
    fake.emit("mic-level", { level: 0.5, peak: 0.6 });

    expect(seen).toEqual([
      { level: 0.1, peak: 0.2 },
      { level: 0.3, peak: 0.4 },
    ]);
  });

  it("rejects with the refusal text when the subscription is refused", async () => {
    fake.refuseListen = "Command plugin:event|listen not allowed by ACL";
    await expect(listen("history-updated", () => {})).rejects.toBe("Command plugin:event|listen not allowed by ACL");
  });
});

describe("shell calls", () => {
  it.each([
    ["window focus", () => appWindow.isFocused(), "plugin:window|is_focused", { label: "main" }, true],
    ["window visibility", () => appWindow.isVisible(), "plugin:window|is_visible", { label: "main" }, false],
    [
      "file dialog",
      () => dialog.open({ multiple: false, filters: [{ name: "Audio", extensions: ["wav", "mp3"] }] }),
      "plugin:dialog|open",
      { options: { multiple: false, filters: [{ name: "Audio", extensions: ["wav", "mp3"] }] } },
      "/home/ana/talk.wav",
    ],
    ["clipboard", () => clipboard.writeText("hello"), "plugin:clipboard-manager|write_text", { text: "hello" }, null],
    [
      "notification probe",
      () => notification.isPermissionGranted(),
      "plugin:notification|is_permission_granted",
      undefined,
      true,
    ],
    [
      "notification request",
      () => notification.requestPermission(),
      "plugin:notification|request_permission",
      undefined,
      "granted",
    ],
    [
      "notification",
      () => notification.notify({ title: "Transcription complete", body: "hello" }),
      "plugin:notification|notify",
      { options: { title: "Transcription complete", body: "hello" } },
      null,
    ],
  ])("%s goes out under its wire name", async (_what, run, wireName, args, result) => {
    fake.answers.set(wireName, () => result);
    await expect(run()).resolves.toEqual(result);
    expect(fake.calls).toEqual([{ cmd: wireName, args }]);
  });

  it("passes a refused shell call's text on unchanged", async () => {
    fake.answers.set("plugin:clipboard-manager|write_text", () => {
      throw "Command plugin:clipboard-manager|write_text not allowed by ACL";
    });
    await expect(clipboard.writeText("x")).rejects.toBe("Command plugin:clipboard-manager|write_text not allowed by ACL");
  });
});
