// The right column: History and Settings tabs over the active tab's content.
import type { ReactNode } from "react";
import type { Tab } from "../viewTypes";

export interface HistoryAndSettingsPanelProps {
  tabs: Tab[];
  activePanel: string;
  onChangeTab: (id: string) => void;
  children: ReactNode;
}

const TAB_BASE =
  "min-w-0 flex-1 rounded-full border [overflow-wrap:anywhere] px-3 py-2 font-medium text-sm transition-all duration-[350ms] focus-visible:outline focus-visible:outline-2 focus-visible:outline-offset-2";
const TAB_ACTIVE = "border-[var(--p-navy)] bg-[var(--p-navy)] text-white focus-visible:outline-[var(--p-navy)]";
const TAB_INACTIVE =
  "border-[var(--p-warm)] text-[var(--p-text)] hover:border-[var(--p-gold-light)] hover:text-[var(--p-navy)] focus-visible:outline-[var(--p-navy)]";

export function HistoryAndSettingsPanel({ tabs, activePanel, onChangeTab, children }: HistoryAndSettingsPanelProps) {
  return (
    <section aria-label="History and settings" className="glass-panel flex min-w-0 flex-col gap-4 p-4">
      <div role="tablist" className="flex items-center gap-2">
        {tabs.map((tab) => {
          const active = tab.id === activePanel;
          return (
            <button
              key={tab.id}
              type="button"
              role="tab"
              id={`side-tab-${tab.id}`}
              aria-selected={active}
              className={`${TAB_BASE} ${active ? TAB_ACTIVE : TAB_INACTIVE}`}
              onClick={() => onChangeTab(tab.id)}
            >
              {tab.label}
            </button>
          );
        })}
      </div>
      <div role="tabpanel" aria-labelledby={`side-tab-${activePanel}`}>
        {children}
      </div>
    </section>
  );
}
