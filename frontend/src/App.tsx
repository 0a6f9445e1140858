// The application: creates the long-lived state holders once, picks the start-up gate, keeps the
// model-download overlay above everything and lays out the console beside History / Settings.
// The first-run guide and the Settings tab, which a returning user's first view does not show, are
// loaded when first needed: the start-up placeholder stands until the guide has arrived, and a
// switch to Settings keeps the History tab in view until the Settings tab can be drawn.
// The main view is the page's main landmark under a top-level heading (read, not shown); when the
// guide closes, the keyboard focus goes to the record button rather than to the page.
import { lazy, startTransition, Suspense, useEffect, useLayoutEffect, useRef, useState } from "react";
import { captureInstallComplete } from "./analytics";
import { useDictation } from "./state/useDictation";
import { useHotkey } from "./state/useHotkey";
import { useNotifier } from "./state/useNotifier";
import { useSettings } from "./state/useSettings";
import { useTranscriptionHistory } from "./state/useTranscriptionHistory";
import { useWarmupStatus } from "./state/useWarmupStatus";
import { RecordingConsole } from "./views/console/RecordingConsole";
import { HistoryAndSettingsPanel } from "./views/history/HistoryAndSettingsPanel";
import { HistoryList } from "./views/history/HistoryList";
import { ModelDownloadOverlay } from "./views/overlay/ModelDownloadOverlay";
import { MAIN_GRID_CLASSES, MAIN_OUTER_CLASSES, rootPanelTabs, type RootPanelId } from "./views/startup/layout";
import { StartupPlaceholder } from "./views/startup/StartupPlaceholder";
import { computeStartupGates, markBodyStartupState, markBodyWarmupState } from "./views/startup/startupGates";

const OnboardingDialog = lazy(() =>
  import("./views/onboarding/OnboardingDialog").then((module) => ({ default: module.OnboardingDialog })),
);
const SystemPanel = lazy(() => import("./views/settings/SystemPanel").then((module) => ({ default: module.SystemPanel })));

export function App() {
  const [activePanel, setActivePanel] = useState<RootPanelId>(rootPanelTabs[0].id);
  const { warmupStatus, updateWarmupState } = useWarmupStatus();
  const { settings, isLoading: settingsLoading, error: settingsError, updateSettings } = useSettings();
  const { notify } = useNotifier(settings.notificationsSilenced);
  const hotkey = useHotkey();
  const dictation = useDictation({ updateWarmupState, onHotkeyTriggered: hotkey.markHotkeyTriggered, notify });
  const history = useTranscriptionHistory();

  const { startupChecksPending, isOnboardingOpen, isMainViewOpen } = computeStartupGates(
    settingsLoading,
    settings.onboardingCompleted,
  );
  const hotkeyDisplay = hotkey.isCapturingHotkey ? hotkey.hotkeyDraft?.label : hotkey.hotkeyInfo.accelerator;
  const finishOnboarding = () => updateSettings({ onboardingCompleted: true });

  useEffect(() => {
    void captureInstallComplete();
  }, []);

  const guideWasOpen = useRef(isOnboardingOpen);
  useLayoutEffect(() => {
    if (guideWasOpen.current && !isOnboardingOpen && isMainViewOpen) document.getElementById("recordButton")?.focus();
    guideWasOpen.current = isOnboardingOpen;
  }, [isOnboardingOpen, isMainViewOpen]);

  useEffect(() => {
    markBodyStartupState(startupChecksPending);
  }, [startupChecksPending]);

  useEffect(() => {
    markBodyWarmupState(warmupStatus.state);
  }, [warmupStatus.state]);

  return (
    <>
      {isOnboardingOpen ? (
        <Suspense fallback={<StartupPlaceholder />}>
          <OnboardingDialog
            isOpen
            hotkeyDisplay={hotkey.hotkeyInfo.accelerator}
            error={settingsError}
            completeOnboarding={finishOnboarding}
            skipOnboarding={finishOnboarding}
          />
        </Suspense>
      ) : null}
      <ModelDownloadOverlay notify={notify} warmupOutcome={warmupStatus.state === "ready" || warmupStatus.state === "error" ? warmupStatus.state : null} />
      {isMainViewOpen ? (
        <main className={MAIN_OUTER_CLASSES}>
          <h1 className="sr-only">Quillotrane</h1>
          <div className={MAIN_GRID_CLASSES}>
            <RecordingConsole
              hasTranscription={dictation.hasTranscription}
              isTranscriptionError={dictation.isTranscriptionError}
              hotkeyDisplay={hotkeyDisplay}
              importPath={dictation.importPath}
              importPrivateMode={dictation.importPrivateMode}
              isCopying={dictation.isCopying}
              isImportCancelling={dictation.isImportCancelling}
              isImporting={dictation.isImporting}
              isProcessing={dictation.isProcessing}
              isRecording={dictation.isRecording}
              isTranscriptionCopied={dictation.isTranscriptionCopied}
              transcriptionHistoryError={dictation.transcriptionHistoryError}
              lastUpdatedAt={dictation.lastUpdatedAt}
              transcription={dictation.transcription}
              transcriptionSourceLabel={dictation.transcriptionSourceLabel}
              warmupStatus={warmupStatus}
              onRecordClick={dictation.handleRecordClick}
              onImportAudio={dictation.handleImportAudio}
              onCancelImportAudio={dictation.handleCancelImportAudio}
              onBrowseImportAudio={dictation.handleBrowseImportAudio}
              onCopyTranscription={dictation.handleCopyTranscription}
              onClearTranscription={dictation.handleClearTranscription}
              onImportPrivateModeChange={dictation.setImportPrivateMode}
            />
            <HistoryAndSettingsPanel
              tabs={rootPanelTabs}
              activePanel={activePanel}
              onChangeTab={(id) => startTransition(() => setActivePanel(id as RootPanelId))}
            >
              {/* Shown only on a switch, which is a transition: React keeps the tab in view meanwhile. */}
              <Suspense fallback={null}>
                {activePanel === "history" ? (
                  <HistoryList
                    entries={history.entries}
                    error={history.error}
                    isLoading={history.isLoading}
                    searchQuery={history.searchQuery}
                    onSearchChange={history.setSearchQuery}
                    onCopyEntry={history.copyEntry}
                    onDeleteEntry={history.deleteEntry}
                  />
                ) : (
                  <SystemPanel
                    settings={settings}
                    settingsError={settingsError}
                    settingsLoading={settingsLoading}
                    onUpdateSettings={updateSettings}
                    warmupStatus={warmupStatus}
                    hotkeyInfo={hotkey.hotkeyInfo}
                    hotkeyDraft={hotkey.hotkeyDraft}
                    hotkeyError={hotkey.hotkeyError}
                    isCapturingHotkey={hotkey.isCapturingHotkey}
                    onStartCapture={hotkey.startHotkeyCapture}
                    onCancelCapture={hotkey.cancelHotkeyCapture}
                    onSaveHotkey={hotkey.handleHotkeySave}
                  />
                )}
              </Suspense>
            </HistoryAndSettingsPanel>
          </div>
        </main>
      ) : startupChecksPending ? (
        <StartupPlaceholder />
      ) : null}
    </>
  );
}
