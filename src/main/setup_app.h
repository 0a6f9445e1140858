// main/setup_app.h: the shell's setup hook, run once on the UI thread when the event loop is ready.
//
// It creates and registers the program's shared state, builds the tray icon with its menu, and
// starts the background work. The first failing step ends start-up with its error.
#pragma once

#include <chrono>
#include <functional>

#include "common/result.h"
#include "hotkeys/hotkey_setup.h"
#include "main/tray_handlers.h"
#include "main/warm_up_gate.h"
#include "platform/facilities.h"
#include "shell/app.h"

namespace quill {

struct SetupServices {
    platform::RgbaImage tray_icon;   // The application context's window icon.
    SendErrorLog send_error_log;     // The tray's "Send Error Log".
    // Starts the hotkey listener thread (hotkeys/hotkey_listener.h); none starts nothing.
    hotkeys::StartListener start_hotkey_listener;
    // Starts the recognizer warm-up without waiting for it; none starts nothing. Called once the
    // page has painted (page_painted in main/warm_up_gate.h), or after warm_up_fallback without a
    // paint, on the thread that opened the gate.
    std::function<void(shell::App const&)> start_warm_up;
    std::chrono::milliseconds warm_up_fallback { WARM_UP_FALLBACK };
};

Result<void> setup_app(shell::App const& app, SetupServices const& services);

} // namespace quill
