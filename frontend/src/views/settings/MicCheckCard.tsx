// The microphone check card: start, stop, and a meter that follows the input level. Start and Stop
// are one button that changes its label, so the focus stays on it; errors are announced.
import { useMicCheck } from "../../state/useMicCheck";
import { CARD_HEADER_CLASSES, cardClasses, type CardTone } from "../format/cardTones";
import { formatClockTime } from "../format/clockTime";
import { FILLED_BUTTON, GHOST_BUTTON } from "./buttonClasses";

export function micCheckTone(error: string, isActive: boolean): CardTone {
  if (error) return "error";
  return isActive ? "warming" : "neutral";
}

export function MicCheckCard() {
  const { level, peak, isActive, error, notice, lastUpdatedAt, startMicCheck, stopMicCheck } = useMicCheck();
  return (
    <article data-testid="mic-check-card" className={cardClasses(micCheckTone(error, isActive))}>
      <header className={CARD_HEADER_CLASSES}>
        <span className="font-medium">Mic check</span>
        <span>{isActive ? "Live" : "Idle"}</span>
      </header>
      <p className="mt-3 text-sm">Speak to verify input.</p>
      <meter aria-label="Microphone volume" className="mt-4 h-2 w-full" min={0} max={100} value={Math.round(level * 100)} />
      <div className="mt-2 flex items-center justify-between text-[var(--p-text)] text-xs">
        <span>Peak: {Math.round(peak * 100)}%</span>
        <span>{lastUpdatedAt === null ? "Waiting for input" : `Updated ${formatClockTime(lastUpdatedAt)}`}</span>
      </div>
      <div className="mt-3 flex flex-wrap gap-3">
        {isActive ? (
          <button type="button" className={GHOST_BUTTON} onClick={() => void stopMicCheck()}>
            Stop Mic Check
          </button>
        ) : (
          <button type="button" className={FILLED_BUTTON} onClick={() => void startMicCheck()}>
            Start Mic Check
          </button>
        )}
      </div>
      <p className={`mt-2 text-sm ${error ? "text-rose-700" : "text-[var(--p-text)]"}`} aria-live="polite" data-testid="mic-check-hint">
        {error || notice || "Run this before recording if the mic seems off."}
      </p>
    </article>
  );
}
