// dictation/recording_start.h: starting a dictation recording.
//
// begin_recording is shared by the record button (start_recording) and the hotkey start flow. It
// stops a running microphone check, reserves the recording slot, opens the default microphone, the
// private temporary WAV file and the live worker, starts the capture stream and stores the running
// recording. Every failure undoes what was done, newest first: stream, worker, writer, then the file
// (only if this start created it), then the reservation (only if the slot is still reserved under
// its id).
#pragma once

#include <string>

#include "common/result.h"
#include "shell/app.h"

namespace quill::rt {
class Runtime;
}

namespace quill::dictation {

inline constexpr char const* RECORDING_STARTED = "Recording started";

// The record button's command: "Already recording" unless the slot is idle, "Imported audio
// transcription is already running" during an import, else begin_recording on the application's
// runtime. A task on the application's runtime.
Result<std::string> start_recording(shell::App const& app);

// Starts a recording whose live worker runs on `runtime` (the caller's: the application's for the
// record button, the hotkey listener's own for the hotkey). Gives RECORDING_STARTED or the error
// text; logs none of its errors. Blocking (opens the device and the stream); a runtime's thread.
Result<std::string> begin_recording(shell::App const& app, rt::Runtime& runtime);

} // namespace quill::dictation
