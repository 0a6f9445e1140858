// hotkeys/hotkey_commands.h: the bodies of the commands set_hotkey, get_hotkey_status and
// set_hotkey_capture_active. They run on the UI thread; the first two hold the manager's lock for
// their whole run.
#pragma once

#include <string>

#include "common/result.h"
#include "hotkeys/hotkey_manager.h"
#include "hotkeys/hotkey_status.h"
#include "shell/app.h"

namespace quill::hotkeys {

// Changes the shortcut and sends "hotkey-status" after the attempt: the new status on success,
// else the status of the shortcut that stays in force. Fails with the change's error text.
Result<HotkeyStatus> set_hotkey(shell::App const& app, HotkeyState& state, std::string const& combo);

// The status of the shortcut in force.
HotkeyStatus get_hotkey_status(HotkeyState& state);

// Raises or lowers the capture flag in one atomic step.
void set_hotkey_capture_active(HotkeyState& state, bool active);

// The desktop changed the hotkey's binding (the facility's Changed event): binds a lost shortcut
// again where the desktop can take it, and sends "hotkey-status" with the status now. The
// listener's thread.
void follow_hotkey_desktop_change(shell::App const& app);

// The page has loaded or reloaded: a capture the old page began can no longer be ended by it, so
// the flag goes down (else the shortcut would stay dead until the program restarts). UI thread.
void reset_hotkey_capture(shell::App const& app);

} // namespace quill::hotkeys
