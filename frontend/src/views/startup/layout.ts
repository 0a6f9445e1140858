// The main view's two-column layout and the right column's tabs, shared by the application and the demo.
import type { Tab } from "../viewTypes";

export type RootPanelId = "history" | "system";

export const rootPanelTabs: Tab<RootPanelId>[] = [
  { id: "history", label: "History" },
  { id: "system", label: "Settings" },
];

export const MAIN_OUTER_CLASSES = "relative mx-auto flex w-full max-w-[1200px] flex-col gap-5";
export const MAIN_GRID_CLASSES = "grid gap-5 xl:grid-cols-[minmax(0,2.1fr)_minmax(0,1fr)]";
