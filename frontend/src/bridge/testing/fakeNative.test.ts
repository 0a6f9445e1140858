import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { invoke, listen } from "../native";
import { FakeNative, Rejection, settle } from "./fakeNative";

let fake: FakeNative;

beforeEach(() => {
  fake = new FakeNative().install();
});

afterEach(() => {
  fake.uninstall();
  vi.useRealTimers();
});

describe("FakeNative", () => {
  it("answers with values, functions of the arguments and rejections, and names unknown commands", async () => {
    fake.answer("set_hotkey", ({ combo }: { combo: string }) => ({ ok: true, message: combo, accelerator: combo }));
    fake.answer("is_recording", () => {
      throw new Rejection("Lock error: poisoned");
    });
    fake.reject("stop_recording", "Not recording");
    await expect(invoke("set_hotkey", { combo: "Alt+F5" })).resolves.toMatchObject({ message: "Alt+F5" });
    await expect(invoke("is_recording")).rejects.toBe("Lock error: poisoned");
    await expect(invoke("stop_recording")).rejects.toBe("Not recording");
    await expect(invoke("get_settings")).rejects.toBe("Command get_settings not found");
    expect(fake.commandNames()).toEqual(["set_hotkey", "is_recording", "stop_recording", "get_settings"]);
  });

  it("holds calls open until the test settles them, and delays answers by the page's timers", async () => {
    vi.useFakeTimers();
    fake.hold("start_recording").answer("is_sherpa_ready", true).delay("is_sherpa_ready", 250);
    const held = invoke("start_recording");
    const delayed = invoke("is_sherpa_ready");
    let answered = false;
    void delayed.then(() => (answered = true));
    await settle();
    expect(answered).toBe(false);
    vi.advanceTimersByTime(250);
    await expect(delayed).resolves.toBe(true);
    fake.heldCalls("start_recording")[0].resolve("Recording started");
    await expect(held).resolves.toBe("Recording started");
    expect(fake.heldCalls("start_recording")).toEqual([]);
  });

  it("registers held subscriptions only when completed, and refuses or fails removals on request", async () => {
    const seen: unknown[] = [];
    fake.holdListen("mic-level").failUnlisten("mic-level", "gone");
    const registration = listen("mic-level", (payload) => seen.push(payload));
    fake.emit("mic-level", { level: 0.1, peak: 0.1 });
    fake.completeListens("mic-level");
    const unlisten = await registration;
    fake.emit("mic-level", { level: 0.2, peak: 0.2 });
    await expect(unlisten()).rejects.toBe("gone");
    expect(seen).toEqual([{ level: 0.2, peak: 0.2 }]);
    expect(fake.listenerCount("mic-level")).toBe(0);

    fake.refuseListen("hotkey-status", "not allowed");
    await expect(listen("hotkey-status", () => {})).rejects.toBe("not allowed");
  });
});
