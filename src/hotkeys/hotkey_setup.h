// hotkeys/hotkey_setup.h: the setup hook's hotkey steps, in their order.
//
//   the desktop's shortcut registrar (the application's hotkey facility)
//   the path of "hotkey.json"
//   the hotkey manager with "CTRL+Space" (stored combo, default or fallback)
//   HotkeyState registered with the capture flag
//   the first "hotkey-status"
//   the listener thread
// The first failing step ends start-up with its error; a manager that cannot be made is also
// logged and reported to the front end as a status with ok false. A desktop that offers no way to
// register a global shortcut (the application has no hotkey facility) does not end start-up: the
// state is registered without a shortcut, the status says ok false with NO_GLOBAL_SHORTCUTS_TEXT,
// and no listener starts.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "common/result.h"
#include "platform/hotkey_facility.h"
#include "shell/app.h"

namespace quill::hotkeys {

// Starts the listener on a thread of its own, never joined (hotkeys/hotkey_listener.h).
using StartListener = std::function<void(shell::App const&, std::shared_ptr<platform::HotkeyFacility>,
    std::shared_ptr<std::atomic<bool>> capture_active)>;

// UI thread, once. start_listener may be none, which starts nothing.
Result<void> setup_hotkeys(shell::App const& app, std::shared_ptr<std::atomic<bool>> capture_active,
    StartListener const& start_listener);

} // namespace quill::hotkeys
