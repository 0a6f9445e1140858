// shell/gtk/desktop_shell.h: the desktop shell's run, from the single-instance guard to the
// end of the GTK main loop.
//
// In order: the single-instance guard (a second start hands over and ends here with 0), the
// display, the facilities and the application handle, the main window with its bridge, the
// shell calls, the hand-over listener, the setup hook, and the main loop. The loop ends when the
// main window closes or the program asks to exit.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "shell/gtk/web_window.h"
#include "shell/app.h"
#include "shell/bridge.h"
#include "shell/call.h"

namespace quill::platform {

struct DesktopShellOptions {
    std::string identifier;     // Names the folders, the single-instance guard and the notification sender.
    std::string product_name;   // The automation session's application name.
    std::string version;
    std::vector<std::string> args;   // The command line after the program's name, for a hand-over.

    // The main window: label, page, title, size, icon and how its files are served.
    WebWindowSpec window;
    shell::Bridge::PermissionCheck permission_check;

    // Hooks of the program, all called on the UI thread.
    std::function<void(shell::App const&, std::vector<std::string> args, std::string cwd)> on_second_instance;
    std::function<Result<void>(shell::App const&)> setup;
    std::function<bool(shell::App const&, shell::Call&)> invoke_handler;
    // The main window's page has loaded or reloaded (a new page committed).
    std::function<void(shell::App const&)> on_page_load;
    // The main window's page has painted for the first time since it committed (a reload paints
    // again).
    std::function<void(shell::App const&)> on_page_painted;
    // SIGTERM, SIGINT or SIGHUP arrived (a logout, a closed terminal, Ctrl+C): the hook finishes
    // what must not be lost and then ends the program through the lifecycle, as the tray's Quit
    // does. Without a hook the program ends at once. A second signal, or QUIT_SIGNAL_LIMIT after
    // the first, ends it whatever the hook is doing.
    std::function<void(shell::App const&, std::string_view signal_name)> on_quit_signal;
};

// How long a termination signal's hook may take before the program ends anyway.
inline constexpr std::chrono::seconds QUIT_SIGNAL_LIMIT { 6 };

// Exit codes: 0 when the window closed, the program asked to exit with 0, or a second start handed
// over, and after a termination signal; 101 when the shell could not start (no display, a hand-over nobody took, a failed setup
// hook), with a message on standard error and in the log; once the display is open the message
// and the log's path are also shown in a dialog, and the exit waits until it is closed. Called
// once, on the main thread.
int run_desktop_shell(DesktopShellOptions options);

} // namespace quill::platform
