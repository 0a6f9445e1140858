// hotkeys/hotkey_listener.cpp
#include "hotkeys/hotkey_listener.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stop_token>
#include <system_error>
#include <thread>

#include "dictation/import_job.h"
#include "dictation/recording_slot.h"
#include "hotkeys/hotkey_commands.h"
#include "hotkeys/hotkey_flows.h"
#include "logging/log.h"
#include "shell/events.h"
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
        shell::events::send(app, shell::events::RECORDING_ERROR, dictation::IMPORT_RUNNING_TEXT);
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
    // Runs on the thread asking for the stop (at once when it was asked for already).
    std::stop_callback const wake_on_stop(stop, [&facility] { facility->wake(); });
    while (!stop.stop_requested()) {
        auto const event = facility->wait_next_event();   // None once woken for the stop.
        if (!event || event->state == platform::HotkeyEvent::State::Released)
            continue;
        if (event->state == platform::HotkeyEvent::State::Changed) {
            follow_hotkey_desktop_change(app);   // Binds a lost shortcut again, and tells the page.
            continue;
        }
        // Every press counts, whatever its identifier: only one shortcut is ever registered.
        if (capture_active->load())
            continue;   // Presses queued during a capture are dropped one by one.
        handle_press(app, *runtime);
    }
    // Only tests get here: the runtime's end waits for the flows still running.
}

void start_hotkey_listener(shell::App const& app, std::shared_ptr<platform::HotkeyFacility> facility,
    std::shared_ptr<std::atomic<bool>> capture_active)
{
    try {
        std::thread([app, facility = std::move(facility), capture_active = std::move(capture_active)]() mutable {
            pthread_setname_np(pthread_self(), "hotkey-listener");   // Named apart from the main thread in tools.
            run_hotkey_listener(std::move(app), std::move(facility), std::move(capture_active));
        }).detach();
    } catch (std::system_error const& error) {
        std::fprintf(stderr, "failed to spawn thread: %s\n", error.what());
        std::fflush(nullptr);
        std::_Exit(EXIT_FAILURE);
    }
}

} // namespace quill::hotkeys
