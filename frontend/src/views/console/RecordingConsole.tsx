// The left column: Recorder and Import audio tabs over the transcript. It holds no dictation
// logic; every control calls one handler of the dictation controller.
import { useState } from "react";
import type { Tab, WarmupStatus } from "../viewTypes";
import { consoleLabels } from "./consoleLabels";
import { ImportPanel } from "./ImportPanel";
import { RecorderPanel } from "./RecorderPanel";
import { TranscriptionOutput, type TranscriptionOutputProps } from "./TranscriptionOutput";

export type ConsoleTab = "record" | "import";

export const consoleTabs: Tab<ConsoleTab>[] = [
  { id: "record", label: "Recorder" },
  { id: "import", label: "Import audio" },
];

// The transcript's values pass through to the output; the copied badge is the console's own state.
export interface RecordingConsoleProps extends Omit<TranscriptionOutputProps, "showCopied" | "setShowCopied"> {
  isRecording: boolean;
  isProcessing: boolean;
  isImporting: boolean;
  isImportCancelling: boolean;
  hotkeyDisplay?: string | null;
  warmupStatus: WarmupStatus;
  importPath: string;
  importPrivateMode: boolean;
  onRecordClick: () => Promise<unknown> | void;
  onBrowseImportAudio: () => Promise<unknown> | void;
  onImportAudio: () => Promise<unknown> | void;
  onCancelImportAudio: () => Promise<unknown> | void;
  onImportPrivateModeChange: (privateMode: boolean) => void;
  defaultTab?: ConsoleTab;
}

const TAB_BASE =
  "min-w-0 rounded-full [overflow-wrap:anywhere] px-3 py-2 text-center font-medium text-sm transition-all duration-[250ms] focus-visible:outline focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-[var(--p-navy)]";
const TAB_ACTIVE = "bg-[var(--p-navy)] text-white shadow-sm";
const TAB_INACTIVE = "text-[var(--p-text-light)] hover:text-[var(--p-navy)]";

export function RecordingConsole(props: RecordingConsoleProps) {
  const [activeTab, setActiveTab] = useState<ConsoleTab>(props.defaultTab ?? "record");
  const [showCopied, setShowCopied] = useState(false);
  const labels = consoleLabels(props);

  return (
    <section aria-label="Recording console" className="glass-panel flex min-w-0 flex-col gap-4 p-5">
      <div
        role="tablist"
        aria-label="Input mode"
        className="grid w-full grid-cols-2 rounded-full border border-[var(--p-warm)] bg-[var(--p-cream)] p-1 sm:max-w-sm"
      >
        {consoleTabs.map((tab) => (
          <button
            key={tab.id}
            type="button"
            role="tab"
            id={`primary-tab-${tab.id}`}
            aria-controls={`primary-panel-${tab.id}`}
            aria-selected={activeTab === tab.id}
            className={`${TAB_BASE} ${activeTab === tab.id ? TAB_ACTIVE : TAB_INACTIVE}`}
            onClick={() => setActiveTab(tab.id)}
          >
            {tab.label}
          </button>
        ))}
      </div>
      <div className="rounded-[28px] border border-[var(--p-warm)] bg-[var(--p-cream)] p-5">
        {activeTab === "record" ? (
          <RecorderPanel
            panelTitle={labels.panelTitle}
            panelHelper={labels.panelHelper}
            hotkeyDisplay={props.hotkeyDisplay}
            recordButtonLabel={labels.recordButtonLabel}
            recordButtonDisabled={labels.recordButtonDisabled}
            isRecording={props.isRecording}
            isProcessing={props.isProcessing}
            onRecordClick={props.onRecordClick}
          />
        ) : (
          <ImportPanel
            importPath={props.importPath}
            importPrivateMode={props.importPrivateMode}
            isImporting={props.isImporting}
            isImportCancelling={props.isImportCancelling}
            isRecording={props.isRecording}
            browseImportDisabled={labels.browseImportDisabled}
            importButtonDisabled={labels.importButtonDisabled}
            onBrowseImportAudio={props.onBrowseImportAudio}
            onImportAudio={props.onImportAudio}
            onCancelImportAudio={props.onCancelImportAudio}
            onImportPrivateModeChange={props.onImportPrivateModeChange}
          />
        )}
      </div>
      <TranscriptionOutput
        transcription={props.transcription}
        transcriptionSourceLabel={props.transcriptionSourceLabel}
        hasTranscription={props.hasTranscription}
        isTranscriptionError={props.isTranscriptionError}
        isTranscriptionCopied={props.isTranscriptionCopied}
        transcriptionHistoryError={props.transcriptionHistoryError}
        lastUpdatedAt={props.lastUpdatedAt}
        isCopying={props.isCopying}
        showCopied={showCopied}
        setShowCopied={setShowCopied}
        onCopyTranscription={props.onCopyTranscription}
        onClearTranscription={props.onClearTranscription}
      />
    </section>
  );
}
