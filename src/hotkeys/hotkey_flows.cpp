// hotkeys/hotkey_flows.cpp
#include "hotkeys/hotkey_flows.h"

#include <fmt/format.h>

#include "dictation/recording_start.h"
#include "logging/log.h"

namespace quill::hotkeys {

void run_hotkey_start_flow(shell::App const& app, rt::Runtime& runtime)
{
    auto started = dictation::begin_recording(app, runtime);
    if (!started) {
        log::error(log::HOTKEYS, "Error starting recording: {}", started.error());
        (void)app.emit("recording-error", started.error());
        return;
    }
    (void)app.emit("start-recording", nullptr);   // The confirmation text is not shown.
}

void run_hotkey_stop_flow(shell::App const& app, rt::Runtime& runtime, std::chrono::milliseconds limit)
{
    (void)app.emit("transcription-progress", dictation::STOPPING_TEXT);
    auto stopped = dictation::stop_and_transcribe_within(app, runtime, limit);
    if (!stopped) {
        (void)app.emit("transcription-progress", dictation::STOP_TIMEOUT_TEXT);
        (void)app.emit("recording-error", dictation::STOP_TIMEOUT_TEXT);
        return;
    }
    if (!*stopped) {
        log::error(log::HOTKEYS, "Error stopping recording: {}", stopped->error());
        (void)app.emit("transcription-progress", fmt::format("Error: {}", stopped->error()));
        (void)app.emit("recording-error", stopped->error());
        return;
    }
    (void)app.emit("transcription-progress", dictation::TRANSCRIPTION_COMPLETE_TEXT);
    (void)app.emit("stop-recording", **stopped);
}

} // namespace quill::hotkeys
