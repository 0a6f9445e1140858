// The scripted demonstration on "?demo=1": the real console and history list fed from a timeline,
// with handlers that do nothing. It sends no command and listens to no event.
import { useEffect, useState } from "react";
import { RecordingConsole } from "../console/RecordingConsole";
import { HistoryAndSettingsPanel } from "../history/HistoryAndSettingsPanel";
import { HistoryList } from "../history/HistoryList";
import { MAIN_GRID_CLASSES, MAIN_OUTER_CLASSES, rootPanelTabs } from "../startup/layout";
import { DEMO_STEPS, asHistoryEntries, initialDemoState, type DemoState } from "./demoTimeline";

const resolved = () => Promise.resolve();
const nothing = () => {};

function setBodyData(name: string, value: string) {
  document.body.dataset[name] = value;
}

export function DemoApp() {
  const [state, setState] = useState<DemoState>(initialDemoState);

  useEffect(() => {
    setBodyData("demoMode", "true");
    setBodyData("demoState", initialDemoState.beat);
    setBodyData("demoMounted", "true");
    const timers = DEMO_STEPS.map((step) =>
      window.setTimeout(() => {
        setState((previous) => step.apply(previous, Date.now()));
      }, step.at),
    );
    return () => {
      for (const timer of timers) window.clearTimeout(timer);
      delete document.body.dataset.demoMode;
      delete document.body.dataset.demoMounted;
      delete document.body.dataset.demoState;
    };
  }, []);

  useEffect(() => {
    if (document.body.dataset.demoMounted === "true") setBodyData("demoState", state.beat);
  }, [state.beat]);

  return (
    <main className={MAIN_OUTER_CLASSES}>
      <h1 className="sr-only">Quillotrane</h1>
      <div className={MAIN_GRID_CLASSES}>
        <RecordingConsole
          hasTranscription={state.hasTranscription}
          isProcessing={state.isProcessing}
          isRecording={state.isRecording}
          isTranscriptionCopied={state.isTranscriptionCopied}
          lastUpdatedAt={state.lastUpdatedAt}
          transcription={state.transcription}
          warmupStatus={state.warmupStatus}
          hotkeyDisplay="Ctrl + Space"
          importPath=""
          importPrivateMode={false}
          isCopying={false}
          isImportCancelling={false}
          isImporting={false}
          transcriptionSourceLabel={null}
          onRecordClick={resolved}
          onImportAudio={resolved}
          onCancelImportAudio={resolved}
          onBrowseImportAudio={resolved}
          onCopyTranscription={() => Promise.resolve(false)}
          onClearTranscription={nothing}
          onImportPrivateModeChange={nothing}
        />
        <HistoryAndSettingsPanel tabs={rootPanelTabs} activePanel="history" onChangeTab={nothing}>
          <HistoryList
            entries={asHistoryEntries(state.historyEntries)}
            error={null}
            isLoading={false}
            searchQuery=""
            onSearchChange={nothing}
            onCopyEntry={() => Promise.resolve(false)}
            onDeleteEntry={() => Promise.resolve(false)}
          />
        </HistoryAndSettingsPanel>
      </div>
    </main>
  );
}
