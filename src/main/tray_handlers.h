// main/tray_handlers.h: the tray icon's menu and click handling, and bringing the window forward.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/facilities.h"
#include "shell/app.h"

namespace quill {

inline constexpr char const* MAIN_WINDOW = "main";

// The tray menu, in display order: "open" "Show Quillotrane", "send-log" "Send Error Log",
// "quit" "Quit".
std::vector<platform::TrayMenuItem> tray_menu_items();

// Opens the e-mail error report (send_error_log of the error report), as the tray item needs it.
using SendErrorLog = std::function<Result<void>(shell::App const&)>;

// Acts on a tray menu item by its exact id: "open" shows the main window, "send-log" opens the
// error report (a failure is only logged as the warning "Failed to open log report: {}"), "quit"
// ends the program with exit code 0. Any other id does nothing. UI thread.
void on_tray_menu_event(shell::App const& app, std::string_view id, SendErrorLog const& send_error_log);

// A left click released on the icon shows the main window; every other icon event does nothing.
// UI thread.
void on_tray_icon_event(shell::App const& app, platform::TrayIconEvent const& event);

// Asks the window "main" to show, then to unminimize, then to take the focus, whatever each request
// answers; does nothing when there is no such window. UI thread.
void show_main_window(shell::App const& app);

} // namespace quill
