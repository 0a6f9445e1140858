// The five tones of the Settings tab's cards, and the classes every card shares.
export type CardTone = "ready" | "warming" | "error" | "idle" | "neutral";

export const cardToneClasses: Record<CardTone, string> = {
  ready: "border-emerald-200 bg-emerald-50 text-emerald-800",
  warming: "border-amber-200 bg-amber-50 text-amber-800",
  error: "border-rose-200 bg-rose-50 text-rose-800",
  idle: "border-[var(--p-warm)] bg-[var(--p-cream)] text-[var(--p-text)]",
  neutral: "border-[var(--p-warm)] bg-[var(--p-linen)] text-[var(--p-text)]",
};

export const CARD_CLASSES = "rounded-2xl border p-4 transition";
export const CARD_HEADER_CLASSES = "flex items-center justify-between text-xs tracking-[0.2em]";

export function cardClasses(tone: CardTone): string {
  return `${CARD_CLASSES} ${cardToneClasses[tone]}`;
}
