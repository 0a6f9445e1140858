// The preferences card: launch at login and silenced notifications, always showing the stored values.
// After a failed load or save it reads "Not saved" beside the error, which is announced.
import type { SettingsResponse, SettingsUpdate } from "../../bridge/types";
import { CARD_HEADER_CLASSES, cardClasses } from "../format/cardTones";

export interface SettingsCardProps {
  settings: SettingsResponse;
  isLoading: boolean;
  error: string;
  onUpdateSettings: (updates: SettingsUpdate) => Promise<unknown> | void;
}

const ROWS: { key: "autostartEnabled" | "notificationsSilenced"; label: string }[] = [
  { key: "autostartEnabled", label: "Launch on startup" },
  { key: "notificationsSilenced", label: "Silence notifications" },
];

export function SettingsCard({ settings, isLoading, error, onUpdateSettings }: SettingsCardProps) {
  return (
    <article data-testid="settings-card" className={cardClasses("neutral")}>
      <header className={CARD_HEADER_CLASSES}>
        <span className="font-medium">Preferences</span>
        <span>{isLoading ? "Loading" : error ? "Not saved" : "Saved"}</span>
      </header>
      <div className="mt-3 grid gap-3 text-[var(--p-text)] text-sm">
        {ROWS.map(({ key, label }) => (
          <label key={key} className="flex items-center justify-between gap-4">
            {label}
            <input
              type="checkbox"
              className="h-4 w-4 accent-[var(--p-navy)]"
              checked={settings[key]}
              disabled={isLoading}
              onChange={(event) => void onUpdateSettings({ [key]: event.currentTarget.checked })}
            />
          </label>
        ))}
      </div>
      {error ? (
        <p role="alert" className="mt-3 text-rose-700 text-sm">
          {error}
        </p>
      ) : null}
    </article>
  );
}
