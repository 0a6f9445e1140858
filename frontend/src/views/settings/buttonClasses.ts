// The two button looks of the Settings tab's cards.
export const FILLED_BUTTON =
  "rounded-full border border-[var(--p-navy)] bg-[var(--p-navy)] px-4 py-2 font-medium text-sm text-white transition-all duration-[350ms] hover:bg-[var(--p-navy-mid)] focus-visible:outline focus-visible:outline-2 focus-visible:outline-[var(--p-navy)] focus-visible:outline-offset-2";
export const GHOST_BUTTON =
  "btn-parch-ghost rounded-full px-4 py-2 font-medium text-sm focus-visible:outline focus-visible:outline-2 focus-visible:outline-[var(--p-navy)] focus-visible:outline-offset-2";
