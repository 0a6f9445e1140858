// hotkeys/hotkey_flows.cpp
#include "hotkeys/hotkey_flows.h"

#include <fmt/format.h>

#include "dictation/recording_start.h"
#include "logging/log.h"
#include "shell/events.h"

namespace quill::hotkeys {

// The start event goes out only after begin_recording has succeeded, so a failed start sends the
// error alone.
void run_hotkey_start_flow(shell::App const& app, rt::Runtime& runtime)
{
    auto started = dictation::begin_recording(app, runtime);
    if (!started) {
        log::error(log::HOTKEYS, "Error starting recording: {}", started.error());
        shell::events::send(app, shell::events::RECORDING_ERROR, started.error());
        return;
    }
    shell::events::send(app, shell::events::START_RECORDING);   // The confirmation text is not shown.
}

void run_hotkey_stop_flow(shell::App const& app, rt::Runtime& runtime, std::chrono::milliseconds limit)
{
    // Sent before the call below, which may hold this task until the limit runs out.
    shell::events::send(app, shell::events::TRANSCRIPTION_PROGRESS, dictation::STOPPING_TEXT);
    // Two layers: the outer is empty when the limit ran out, the inner holds the stop's own text
    // or error. The outer must be checked before it is dereferenced.
    auto stopped = dictation::stop_and_transcribe_within(app, runtime, limit);
    if (!stopped) {
        // Also sent as progress, to replace the stopping text sent above.
        shell::events::send(app, shell::events::TRANSCRIPTION_PROGRESS, dictation::STOP_TIMEOUT_TEXT);
        shell::events::send(app, shell::events::RECORDING_ERROR, dictation::STOP_TIMEOUT_TEXT);
        return;
    }
    if (!*stopped) {
        log::error(log::HOTKEYS, "Error stopping recording: {}", stopped->error());
        // Only the progress text gets the prefix: "Not recording" goes out as "Error: Not
        // recording" here and bare in the error event.
        shell::events::send(app, shell::events::TRANSCRIPTION_PROGRESS, fmt::format("Error: {}", stopped->error()));
        shell::events::send(app, shell::events::RECORDING_ERROR, stopped->error());
        return;
    }
    shell::events::send(app, shell::events::TRANSCRIPTION_PROGRESS, dictation::TRANSCRIPTION_COMPLETE_TEXT);
    shell::events::send(app, shell::events::STOP_RECORDING, **stopped);
}

} // namespace quill::hotkeys
