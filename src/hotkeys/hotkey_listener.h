// hotkeys/hotkey_listener.h: the thread that turns presses of the shortcut into dictations.
//
// It sleeps in the hotkey facility's wait until an event comes, and decides each press afresh from
// the recording slot and the import slot: an idle slot starts a dictation (unless an import runs),
// a reserved or active one stops it. Presses while the front end captures a new shortcut are
// dropped, and releases are ignored. The flows run on a runtime of the listener's own, never on the
// shell's, and are not awaited: the listener goes back to waiting while they run.
#pragma once

#include <atomic>
#include <memory>
#include <stop_token>

#include "platform/hotkey_facility.h"
#include "shell/app.h"

namespace quill::hotkeys {

// The listener thread's body: builds its runtime, then waits for events and handles them until stop
// is requested, which the program never does (tests do); the request wakes the wait. When the runtime cannot be built, it returns at once and the
// shortcut does nothing for the rest of the run.
void run_hotkey_listener(shell::App app, std::shared_ptr<platform::HotkeyFacility> facility,
    std::shared_ptr<std::atomic<bool>> capture_active, std::stop_token stop = {});

// Runs run_hotkey_listener on a new thread that is never joined. A thread that cannot be started
// ends the program at once with the system's reason.
void start_hotkey_listener(shell::App const& app, std::shared_ptr<platform::HotkeyFacility> facility,
    std::shared_ptr<std::atomic<bool>> capture_active);

} // namespace quill::hotkeys
