// Shown while the settings load, before the guide or the main view can be chosen.
export function StartupPlaceholder() {
  return (
    <div
      aria-busy="true"
      aria-live="polite"
      className="mx-auto w-full max-w-[1200px] rounded-3xl border border-[var(--color-border)] bg-[var(--color-surface)]/80 px-6 py-10 text-[var(--color-text-secondary)] text-sm shadow-[var(--shadow-soft)]"
    >
      Running start-up checks…
    </div>
  );
}
