// dictation/mic_check.h: the microphone check: the default microphone's level as "mic-level" events.
//
// States: idle (MIC_CHECK_SLOT empty) -> running (a stream in the slot) [start_mic_check], and back
// [stop_mic_check, also called by a recording start and by an import]. The slot's lock is held for a
// read, a swap or the destruction of a stream; the capture thread never takes it, so destroying the
// stream under it cannot deadlock. Every end of a running check is sent as "mic-check-stopped"
// with what ended it, so a page that shows the check learns that a recording took the microphone.
#pragma once

#include "common/result.h"
#include "shell/app.h"

namespace quill::dictation {

// Refused during a recording (also while one is starting) or an import; succeeds at once when a
// check runs already. UI thread (a synchronous command), or any thread.
Result<void> start_mic_check(shell::App const& app);

// What ended a check: the "reason" of "mic-check-stopped" ("stopped", "recording", "import").
enum class MicCheckEnd { Stopped, Recording, Import };

// Stops and destroys a running check's stream, then sends "mic-check-stopped" {"reason"} through
// the application the check was started with; nothing when none runs. Never fails.
void stop_mic_check(MicCheckEnd why = MicCheckEnd::Stopped);

bool is_mic_check_running();

} // namespace quill::dictation
