// hotkeys/hotkey_setup.cpp
#include "hotkeys/hotkey_setup.h"

#include <mutex>

#include <fmt/format.h>

#include "hotkeys/hotkey_file.h"
#include "hotkeys/hotkey_manager.h"
#include "hotkeys/hotkey_status.h"
#include "logging/log.h"
#include "shell/events.h"

namespace quill::hotkeys {

Result<void> setup_hotkeys(shell::App const& app, std::shared_ptr<std::atomic<bool>> capture_active,
    StartListener const& start_listener)
{
    auto facility = app.facilities().hotkeys;
    auto path = hotkey_config_path(app.folders());
    // This comes before the facility check, so an unresolvable path ends the setup even on a
    // desktop without shortcuts. It returns the error with no log line and no status event.
    if (!path)
        return fail("Unable to resolve hotkey storage path");

    // A desktop without global shortcuts: the program runs without a hotkey, and says so.
    if (!facility) {
        log::warn(log::MAIN, "{}", NO_GLOBAL_SHORTCUTS_TEXT);
        auto state = std::make_shared<HotkeyState>(HotkeyState { std::make_shared<HotkeyState::Locked>(), capture_active });
        state->manager->manager.config_path = std::move(*path);
        app.state().manage(state);
        // Once managed, the state can be reached through the app, so the manager is read under its
        // mutex. Setting config_path above needs no lock because the state is still local there.
        std::scoped_lock lock(state->manager->mutex);
        shell::events::send(app, shell::events::HOTKEY_STATUS, to_json(hotkey_status_of(state->manager->manager)));
        return {};
    }

    auto created = create_hotkey_manager(DEFAULT_HOTKEY, facility, *path);
    if (!created) {
        log::error(log::MAIN, "Failed to prepare hotkey runtime: {}", created.error());
        shell::events::send(app, shell::events::HOTKEY_STATUS, to_json(HotkeyStatus { .ok = false, .message = created.error(), .accelerator = std::nullopt }));
        return fail(created.error());
    }

    auto state = std::make_shared<HotkeyState>(HotkeyState { std::make_shared<HotkeyState::Locked>(), capture_active });
    // The manager goes in before the state is managed, so code that fetches the state finds it
    // already prepared.
    state->manager->manager = std::move(*created);
    app.state().manage(state);

    {
        std::scoped_lock lock(state->manager->mutex);
        shell::events::send(app, shell::events::HOTKEY_STATUS, to_json(hotkey_status_of(state->manager->manager)));
    }

    // Calling an empty std::function would throw, hence the test. The state keeps its own copy of
    // capture_active, so it shares one flag with the listener.
    if (start_listener)
        start_listener(app, std::move(facility), std::move(capture_active));
    return {};
}

} // namespace quill::hotkeys
