// hotkeys/hotkey_flows.h: the dictation started and stopped by the shortcut.
//
// Both flows report through events instead of command results, and a dictation stopped by the
// shortcut reaches the clipboard and the front end but never the history:
//   start  "start-recording" null                              | "recording-error" M
//   stop   "transcription-progress" "Stopping recording and preparing audio...", then
//          "transcription-progress" "Transcription complete!", "stop-recording" T
//        | "transcription-progress" "Error: M", "recording-error" M
//        | "transcription-progress" and "recording-error" "Transcription timed out after 5 minutes"
// A failed send is ignored and the flow goes on.
#pragma once

#include <chrono>

#include "dictation/recording_stop.h"
#include "shell/app.h"

namespace quill::rt {
class Runtime;
}

namespace quill::hotkeys {

// Starts a recording whose live worker runs on runtime (the listener's). Logs "Error starting
// recording: {}" on failure. A task of runtime.
void run_hotkey_start_flow(shell::App const& app, rt::Runtime& runtime);

// Stops and transcribes within limit, counted from the stop's start. Logs "Error stopping
// recording: {}" on failure (not on the time limit). A task of runtime.
void run_hotkey_stop_flow(shell::App const& app, rt::Runtime& runtime,
    std::chrono::milliseconds limit = dictation::STOP_TIMEOUT);

} // namespace quill::hotkeys
