// The Settings tab's card for the speech model's warm-up, shown until the model is ready.
import { CARD_HEADER_CLASSES, cardClasses, type CardTone } from "../format/cardTones";
import type { WarmupStatus } from "../viewTypes";

export function warmupStateLabel(state: WarmupStatus["state"]): string {
  if (state === "error") return "Attention";
  if (state === "warming") return "Preparing";
  return "Idle";
}

export function WarmupCard({ warmupStatus }: { warmupStatus: WarmupStatus }) {
  const { state, message, progress } = warmupStatus;
  return (
    <article data-testid="warmup-card" className={cardClasses(state as CardTone)}>
      <header className={CARD_HEADER_CLASSES}>
        <span className="font-medium">Model</span>
        <span>{warmupStateLabel(state)}</span>
      </header>
      <p className="mt-3 text-sm">{message}</p>
      {progress !== null ? (
        <div className="mt-3">
          <div className="flex items-center justify-between text-[var(--p-text)] text-xs">
            <span id="warmup-label">Warm-up</span>
            <span className="font-medium text-[var(--p-navy)]">{progress}%</span>
          </div>
          <div
            role="progressbar"
            aria-labelledby="warmup-label"
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={progress}
            className="mt-2 h-2 rounded-full bg-[var(--p-cream)]"
          >
            <div className="h-full rounded-full bg-[var(--p-navy)] transition-[width] duration-200" style={{ width: `${progress}%` }} />
          </div>
        </div>
      ) : null}
    </article>
  );
}
