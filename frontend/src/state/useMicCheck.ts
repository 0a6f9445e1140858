// The microphone check as the Settings tab's card sees it: starts and stops the native check,
// follows its "mic-level" events and lets the meter sink between them. The native check also ends
// when a recording (a hotkey press) or an import takes the microphone; its "mic-check-stopped"
// event, followed for the card's whole life so that no end is missed, turns the card idle and says why.
//
// The hook lives inside the card. When the card goes away while a check runs (the Settings tab is
// left), it stops the native check too, so the microphone is not left open with nothing on screen;
// a start that is answered only after the card went is stopped as soon as the answer arrives.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { captureAnalyticsEvent } from "../analytics";
import * as native from "../bridge/commands";
import type { MicCheckStopped, MicLevel } from "../bridge/types";
import { createSubscriptionSet } from "./subscriptions";

export const METER_DECAY_MS = 90;
const LEVEL_DECAY = 0.05;
const PEAK_DECAY = 0.02;

export function clampUnit(value: number): number {
  return Math.min(1, Math.max(0, value));
}

// The meter's level and peak after one event; the peak follows the level when it is missing.
export function readMicLevel(payload: Partial<MicLevel> | null | undefined): { level: number; peak: number } {
  const record = payload ?? {};
  const level = typeof record.level === "number" ? clampUnit(record.level) : 0;
  const peak = typeof record.peak === "number" ? clampUnit(record.peak) : level;
  return { level, peak };
}

// What the card says when the native check was ended by something else than its own stop.
export function micCheckEndNotice(payload: Partial<MicCheckStopped> | null | undefined): string {
  switch (payload?.reason) {
    case "recording":
      return "Mic check stopped: a recording took the microphone.";
    case "import":
      return "Mic check stopped: an import took the microphone.";
    default:
      return "Mic check stopped.";
  }
}

export interface MicCheck {
  level: number;
  peak: number;
  isActive: boolean;
  error: string;
  // Why the check ended without the card's own stop; empty otherwise.
  notice: string;
  lastUpdatedAt: number | null;
  startMicCheck: () => Promise<void>;
  stopMicCheck: () => Promise<void>;
}

type Phase = "idle" | "starting" | "live";

function textOf(reason: unknown, fallback: string): string {
  const text = typeof reason === "string" ? reason : reason instanceof Error ? reason.message : "";
  return text || fallback;
}

function stopOnLeave(phase: { current: Phase }) {
  phase.current = "idle";
  native.stopMicCheck().catch((reason: unknown) => console.warn("Unable to stop Mic Check:", reason));
}

export function useMicCheck(): MicCheck {
  const [level, setLevel] = useState(0);
  const [peak, setPeak] = useState(0);
  const [isActive, setIsActive] = useState(false);
  const [error, setError] = useState("");
  const [notice, setNotice] = useState("");
  const [lastUpdatedAt, setLastUpdatedAt] = useState<number | null>(null);
  // Where the native check stands on this card's behalf, and whether the card is shown.
  const phase = useRef<Phase>("idle");
  const mounted = useRef(false);

  // Set while the card's DOM is committed, not after paint: a click on a card drawn a moment ago can
  // be answered before the passive effects have run, and the start would then count the card gone.
  useLayoutEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      // A start still on its way is stopped when its answer arrives (below).
      if (phase.current === "live") stopOnLeave(phase);
    };
  }, []);

  // A check this card started that the native side ended (or that another stop ended): idle from now
  // on. Ends reported while no check of this card is live are stale and change nothing.
  useEffect(() => {
    const subscriptions = createSubscriptionSet("Failed to remove mic check listener");
    subscriptions
      .add(
        native.onMicCheckStopped((payload) => {
          if (phase.current !== "live") return;
          phase.current = "idle";
          setIsActive(false);
          if (payload?.reason !== "stopped") setNotice(micCheckEndNotice(payload));
        }),
      )
      .catch((reason: unknown) => console.warn("Unable to listen to mic check events:", reason));
    return () => subscriptions.close();
  }, []);

  useEffect(() => {
    if (!isActive) {
      setLevel(0);
      setPeak(0);
      setLastUpdatedAt(null);
      return;
    }
    const subscriptions = createSubscriptionSet("Failed to remove mic level listener");
    subscriptions
      .add(
        native.onMicLevel((payload) => {
          const next = readMicLevel(payload);
          setLevel(next.level);
          setPeak(next.peak);
          setLastUpdatedAt(Date.now());
        }),
      )
      .catch((reason: unknown) => console.warn("Unable to listen to mic level events:", reason));
    const timer = window.setInterval(() => {
      setLevel((value) => clampUnit(value - LEVEL_DECAY));
      setPeak((value) => clampUnit(value - PEAK_DECAY));
    }, METER_DECAY_MS);
    return () => {
      window.clearInterval(timer);
      subscriptions.close();
    };
  }, [isActive]);

  const startMicCheck = useCallback(async () => {
    setError("");
    setNotice("");
    const before = phase.current;
    phase.current = "starting";
    try {
      await native.startMicCheck();
    } catch (reason) {
      phase.current = before;
      if (mounted.current) setError(textOf(reason, "Unable to start Mic Check"));
      return;
    }
    phase.current = "live";
    // The card went while the start was on its way: close the microphone again.
    if (!mounted.current) stopOnLeave(phase);
    else setIsActive(true);
  }, []);

  const stopMicCheck = useCallback(async () => {
    try {
      await native.stopMicCheck();
    } catch (reason) {
      if (mounted.current) setError(textOf(reason, "Unable to stop Mic Check"));
      return;
    }
    phase.current = "idle";
    if (!mounted.current) return;
    setIsActive(false);
    void captureAnalyticsEvent("mic_check_complete");
  }, []);

  return { level, peak, isActive, error, notice, lastUpdatedAt, startMicCheck, stopMicCheck };
}
