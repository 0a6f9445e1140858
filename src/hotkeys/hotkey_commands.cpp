// hotkeys/hotkey_commands.cpp
#include "hotkeys/hotkey_commands.h"

#include <mutex>

#include "shell/events.h"

namespace quill::hotkeys {

// Runs the hotkey commands on the shared hotkey state. Changing, reading and following the desktop
// hold the manager's mutex to the end, sending included, so statuses go out in the order of the
// changes they describe. The capture flag is a separate atomic and needs no mutex.
Result<HotkeyStatus> set_hotkey(shell::App const& app, HotkeyState& state, std::string const& combo)
{
    std::scoped_lock lock(state.manager->mutex);
    auto& manager = state.manager->manager;
    auto changed = set_hotkey_combo(manager, combo);
    // A failed send changes nothing for the caller.
    shell::events::send(app, shell::events::HOTKEY_STATUS, to_json(changed ? *changed : hotkey_status_of(manager)));
    return changed;
}

HotkeyStatus get_hotkey_status(HotkeyState& state)
{
    std::scoped_lock lock(state.manager->mutex);
    return hotkey_status_of(state.manager->manager);
}

void set_hotkey_capture_active(HotkeyState& state, bool active)
{
    (void)state.capture_active->exchange(active);
}

void follow_hotkey_desktop_change(shell::App const& app)
{
    auto state = app.state().get<HotkeyState>();
    // No state is registered when set-up could not register a shortcut; there is then nothing to
    // follow.
    if (!state)
        return;
    std::scoped_lock lock(state->manager->mutex);
    shell::events::send(app, shell::events::HOTKEY_STATUS, to_json(follow_desktop_change(state->manager->manager)));
}

void reset_hotkey_capture(shell::App const& app)
{
    if (auto state = app.state().get<HotkeyState>())
        set_hotkey_capture_active(*state, false);
}

} // namespace quill::hotkeys
