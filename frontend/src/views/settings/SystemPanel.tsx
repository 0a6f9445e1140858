// The Settings tab: warm-up (until ready), microphone check, hotkey, analytics consent, preferences.
import type { SettingsResponse, SettingsUpdate } from "../../bridge/types";
import { AnalyticsConsentSection } from "../onboarding/AnalyticsConsentSection";
import type { WarmupStatus } from "../viewTypes";
import { HotkeyCard, type HotkeyCardProps } from "./HotkeyCard";
import { MicCheckCard } from "./MicCheckCard";
import { SettingsCard } from "./SettingsCard";
import { WarmupCard } from "./WarmupCard";

export interface SystemPanelProps extends HotkeyCardProps {
  warmupStatus: WarmupStatus;
  settings: SettingsResponse;
  settingsLoading: boolean;
  settingsError: string;
  onUpdateSettings: (updates: SettingsUpdate) => Promise<unknown> | void;
}

export function SystemPanel(props: SystemPanelProps) {
  return (
    <div className="grid gap-4">
      {props.warmupStatus.state !== "ready" ? <WarmupCard warmupStatus={props.warmupStatus} /> : null}
      <MicCheckCard />
      <HotkeyCard
        hotkeyInfo={props.hotkeyInfo}
        hotkeyDraft={props.hotkeyDraft}
        hotkeyError={props.hotkeyError}
        isCapturingHotkey={props.isCapturingHotkey}
        onStartCapture={props.onStartCapture}
        onCancelCapture={props.onCancelCapture}
        onSaveHotkey={props.onSaveHotkey}
      />
      <AnalyticsConsentSection />
      <SettingsCard
        settings={props.settings}
        isLoading={props.settingsLoading}
        error={props.settingsError}
        onUpdateSettings={props.onUpdateSettings}
      />
    </div>
  );
}
