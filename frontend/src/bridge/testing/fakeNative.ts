// FakeNative: a scriptable stand-in for the native side, for unit tests only. It installs itself
// as the bridge object the program injects into the page, so the code under test runs through
// bridge/native.ts exactly as in the program. A test scripts what each command answers (a value, a
// function of the arguments, a rejection text, or a call held open until the test settles it),
// delays answers by a time, emits events, delays or refuses subscriptions, and reads back every
// call in order.
import type { CommandName, EventName, Payload } from "../types";

type Handler = (payload: unknown) => void;
type Answer = (args: Record<string, unknown> | undefined) => unknown;

export interface CallRecord {
  cmd: string;
  args: Record<string, unknown> | undefined;
}

// A command call held open: the test answers it when the scenario needs it.
export interface HeldCall extends CallRecord {
  resolve(value: unknown): void;
  reject(text: string): void;
}

// A subscription whose registration the test completes later.
interface HeldListen {
  event: string;
  complete(): void;
}

// Thrown by an answer function to reject the call with that text.
export class Rejection {
  constructor(readonly text: string) {}
}

export class FakeNative {
  readonly calls: CallRecord[] = [];
  private answers = new Map<string, Answer>();
  private held = new Map<string, HeldCall[]>();
  private holding = new Set<string>();
  private delays = new Map<string, number>();
  private listeners = new Map<string, Set<Handler>>();
  private listenRefusals = new Map<string, string>();
  private listenHolding = new Set<string>();
  private heldListens: HeldListen[] = [];
  private unlistenFailures = new Map<string, string>();
  readonly listenOrder: string[] = [];
  readonly unlistened: string[] = [];

  // Puts this fake in place of the native bridge; `uninstall` removes it again.
  install(): this {
    window.__QUILL_IPC__ = { invoke: this.invoke, listen: this.listen };
    return this;
  }

  uninstall(): void {
    delete window.__QUILL_IPC__;
  }

  // -- Scripting commands. The command names are the program's, or a shell call's wire name.

  // Every later call of `cmd` resolves with `value`, or with what `value` gives for the arguments
  // (it may return a promise; throwing a Rejection or a string rejects with that text).
  answer(cmd: CommandName | `plugin:${string}`, value: unknown): this {
    this.answers.set(cmd, typeof value === "function" ? (value as Answer) : () => value);
    return this;
  }

  // Every later call of `cmd` rejects with `text`.
  reject(cmd: CommandName | `plugin:${string}`, text: string): this {
    this.answers.set(cmd, () => {
      throw new Rejection(text);
    });
    return this;
  }

  // Later calls of `cmd` stay open until the test settles them through `heldCalls`.
  hold(cmd: CommandName | `plugin:${string}`): this {
    this.holding.add(cmd);
    return this;
  }

  // Later calls of `cmd` are answered `ms` milliseconds after they were made (the page's timers, so
  // fake timers move them on).
  delay(cmd: CommandName | `plugin:${string}`, ms: number): this {
    this.delays.set(cmd, ms);
    return this;
  }

  // Calls of `cmd` are answered by the script again (held calls stay held).
  release(cmd: CommandName | `plugin:${string}`): this {
    this.holding.delete(cmd);
    return this;
  }

  // The calls of `cmd` still held open, oldest first.
  heldCalls(cmd: CommandName | `plugin:${string}`): HeldCall[] {
    return this.held.get(cmd) ?? [];
  }

  // The calls of one command, oldest first.
  callsOf(cmd: CommandName | `plugin:${string}`): CallRecord[] {
    return this.calls.filter((call) => call.cmd === cmd);
  }

  commandNames(): string[] {
    return this.calls.map((call) => call.cmd);
  }

  // -- Scripting events.

  // Sends an event to every handler registered for it, as the native side would.
  emit<E extends EventName>(event: E, payload: Payload<E> | unknown): void {
    for (const handler of [...(this.listeners.get(event) ?? [])]) handler(payload);
  }

  listenerCount(event: EventName): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  // Later subscriptions to `event` are refused with `text`.
  refuseListen(event: EventName, text: string): this {
    this.listenRefusals.set(event, text);
    return this;
  }

  // Later subscriptions to `event` are registered only when the test calls `completeListens`.
  holdListen(event: EventName): this {
    this.listenHolding.add(event);
    return this;
  }

  // Completes the held registrations (of one event, or all), in the order they were asked for.
  completeListens(event?: EventName): void {
    const due = this.heldListens.filter((held) => !event || held.event === event);
    this.heldListens = this.heldListens.filter((held) => !due.includes(held));
    for (const held of due) held.complete();
  }

  // Ending a subscription to `event` fails with `text` (the subscription is still dropped).
  failUnlisten(event: EventName, text: string): this {
    this.unlistenFailures.set(event, text);
    return this;
  }

  // -- The bridge object's two functions.

  private invoke = (cmd: string, args?: Record<string, unknown>): Promise<unknown> => {
    this.calls.push({ cmd, args });
    if (this.holding.has(cmd)) {
      return new Promise((resolve, reject) => {
        const list = this.held.get(cmd) ?? [];
        const call: HeldCall = {
          cmd,
          args,
          resolve: (value) => {
            list.splice(list.indexOf(call), 1);
            resolve(value);
          },
          reject: (text) => {
            list.splice(list.indexOf(call), 1);
            reject(text);
          },
        };
        list.push(call);
        this.held.set(cmd, list);
      });
    }
    const delay = this.delays.get(cmd);
    if (delay === undefined) return this.answerNow(cmd, args);
    return new Promise((resolve) => setTimeout(resolve, delay)).then(() => this.answerNow(cmd, args));
  };

  private answerNow(cmd: string, args: Record<string, unknown> | undefined): Promise<unknown> {
    const answer = this.answers.get(cmd);
    if (!answer) return Promise.reject(`Command ${cmd} not found`);
    try {
      return Promise.resolve(answer(args)).catch((error: unknown) => {
        throw error instanceof Rejection ? error.text : error;
      });
    } catch (error) {
      return Promise.reject(error instanceof Rejection ? error.text : error);
    }
  }

  private listen = (event: string, handler: Handler): Promise<() => Promise<void>> => {
    this.listenOrder.push(event);
    const refusal = this.listenRefusals.get(event);
    if (refusal !== undefined) return Promise.reject(refusal);
    const register = () => {
      const set = this.listeners.get(event) ?? new Set<Handler>();
      set.add(handler);
      this.listeners.set(event, set);
      return async () => {
        set.delete(handler);
        this.unlistened.push(event);
        const failure = this.unlistenFailures.get(event);
        if (failure !== undefined) throw failure;
      };
    };
    if (!this.listenHolding.has(event)) return Promise.resolve(register());
    return new Promise((resolve) => {
      this.heldListens.push({ event, complete: () => resolve(register()) });
    });
  };
}

// Lets every promise callback that is already due run (several rounds, for chains of awaits).
export async function settle(rounds = 20): Promise<void> {
  for (let i = 0; i < rounds; i += 1) await Promise.resolve();
}
