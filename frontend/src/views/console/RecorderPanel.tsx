// The Recorder tab: what the recorder is doing, the hotkey, and the record button. The button
// stays in the tab order while it is busy or unavailable (aria-disabled, its clicks ignored), so
// the keyboard focus stays on it from Start Recording through Starting… to Stop Recording, and
// each change of the recorder's state is announced.
import { useEffect, useRef, useState } from "react";
import { DEFAULT_HOTKEY_TEXT } from "../viewTypes";

export interface RecorderPanelProps {
  panelTitle: string;
  panelHelper: string | null;
  hotkeyDisplay?: string | null;
  recordButtonLabel: string;
  recordButtonDisabled: boolean;
  isRecording: boolean;
  isProcessing: boolean;
  onRecordClick: () => Promise<unknown> | void;
}

const RECORD_BASE =
  "min-w-[min(12rem,100%)] max-w-full shrink-0 rounded-full px-6 py-3 font-medium text-sm tracking-wider text-white transition-all duration-[350ms] focus-visible:outline focus-visible:outline-2 focus-visible:outline-offset-2";
const RECORD_IDLE = "bg-[var(--p-navy)] hover:bg-[var(--p-navy-mid)] focus-visible:outline-[var(--p-navy)]";
const RECORD_LIVE = "bg-rose-700 hover:bg-rose-800 focus-visible:outline-rose-700";

// What the recorder is doing, once it has changed since the panel was drawn.
function useRecorderAnnouncement(status: string): string {
  const [announced, setAnnounced] = useState("");
  const first = useRef(status);
  useEffect(() => {
    if (status !== first.current || announced !== "") setAnnounced(status);
    // Read at each change of the status only.
  }, [status]);
  return announced;
}

export function RecorderPanel(props: RecorderPanelProps) {
  const { panelTitle, panelHelper, hotkeyDisplay, recordButtonLabel, recordButtonDisabled, isRecording, isProcessing } = props;
  const classes = [RECORD_BASE, isRecording ? RECORD_LIVE : RECORD_IDLE, isProcessing ? "opacity-80" : "", recordButtonDisabled ? "cursor-not-allowed" : ""]
    .filter(Boolean)
    .join(" ");
  const announcement = useRecorderAnnouncement(isProcessing ? recordButtonLabel : panelTitle);
  return (
    <div
      role="tabpanel"
      id="primary-panel-record"
      aria-labelledby="primary-tab-record"
      className="flex flex-col gap-4 lg:flex-row lg:items-start lg:justify-between"
    >
      <div className="min-w-0 space-y-2">
        <h2 className="text-2xl text-[var(--p-navy)]">{panelTitle}</h2>
        {panelHelper ? <p className="max-w-2xl text-sm text-[var(--p-text-light)]">{panelHelper}</p> : null}
        <p className="text-sm text-[var(--p-text-dim)]">
          Hotkey{" "}
          <span className="rounded bg-[var(--p-linen)] px-2 py-1 font-medium text-[var(--p-navy)]">
            {hotkeyDisplay || DEFAULT_HOTKEY_TEXT}
          </span>
        </p>
      </div>
      <button
        type="button"
        id="recordButton"
        className={classes}
        aria-disabled={recordButtonDisabled || undefined}
        onClick={() => {
          if (!recordButtonDisabled) void Promise.resolve(props.onRecordClick()).catch(() => {});
        }}
      >
        {recordButtonLabel}
      </button>
      <p role="status" className="sr-only" data-testid="recorder-status">
        {announcement}
      </p>
    </div>
  );
}
