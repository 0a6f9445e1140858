// hotkeys/hotkey_listener.cpp
#include "hotkeys/hotkey_listener.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>

#include "dictation/import_job.h"
#include "dictation/recording_slot.h"
#include "hotkeys/hotkey_flows.h"
#include "logging/log.h"
#include "shell/runtime.h"

namespace quill::hotkeys {

namespace {

// What one press means, from the slots at this moment. Each slot is read under its own lock,
// never both at once; a concurrent command may overtake the decision, and the flows settle that
// through the recording slot.
void handle_press(shell::App const& app, rt::Runtime& runtime)
{
    if (!dictation::is_recording_slot_idle()) {
        runtime.spawn([app, &runtime] { run_hotkey_stop_flow(app, runtime); });
        return;
    }
    if (dictation::is_import_running()) {
        (void)app.emit("recording-error", dictation::IMPORT_RUNNING_TEXT);
        return;
    }
    runtime.spawn([app, &runtime] { run_hotkey_start_flow(app, runtime); });
}

} // namespace

void run_hotkey_listener(shell::App app, std::shared_ptr<platform::HotkeyFacility> facility,
    std::shared_ptr<std::atomic<bool>> capture_active, std::stop_token stop)
{
    std::unique_ptr<rt::Runtime> runtime;
    try {
        runtime = std::make_unique<rt::Runtime>("hotkey");
    } catch (std::exception const& error) {
        log::error(log::HOTKEYS, "Failed to build the hotkey runtime: {}", error.what());
        return;
    }
    while (!stop.stop_requested()) {
        auto const event = facility->try_next_event();
        if (!event || event->state == platform::HotkeyEvent::State::Released) {
            std::this_thread::sleep_for(HOTKEY_POLL_INTERVAL);
            continue;
        }
        // Every press counts, whatever its identifier: only one shortcut is ever registered.
        if (capture_active->load())
            continue;   // Presses queued during a capture are drained in one go.
        handle_press(app, *runtime);
        std::this_thread::sleep_for(HOTKEY_POLL_INTERVAL);
    }
    // Only tests get here: the runtime's end waits for the flows still running.
}

void start_hotkey_listener(shell::App const& app, std::shared_ptr<platform::HotkeyFacility> facility,
    std::shared_ptr<std::atomic<bool>> capture_active)
{
    try {
        std::thread(run_hotkey_listener, app, std::move(facility), std::move(capture_active), std::stop_token()).detach();
    } catch (std::system_error const& error) {
        std::fprintf(stderr, "failed to spawn thread: %s\n", error.what());
        std::fflush(nullptr);
        std::_Exit(EXIT_FAILURE);
    }
}

} // namespace quill::hotkeys
