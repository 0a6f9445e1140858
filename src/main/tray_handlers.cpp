// main/tray_handlers.cpp
#include "main/tray_handlers.h"

#include "logging/log.h"

namespace quill {

// Supplies the tray menu and turns its events into window requests, an error report or the
// program's exit. The ids listed here are the strings on_tray_menu_event compares, so both must
// change together. The "open" item and a left click both end in show_main_window, and a missing
// lifecycle or window facility makes the request a silent no-op.
std::vector<platform::TrayMenuItem> tray_menu_items()
{
    return {
        { "open", "Show Quillotrane" },
        { "send-log", "Send Error Log" },
        { "quit", "Quit" },
    };
}

void on_tray_menu_event(shell::App const& app, std::string_view id, SendErrorLog const& send_error_log)
{
    if (id == "send-log") {
        // Calling an empty std::function would throw, so a missing sender becomes an ordinary
        // failure and ends in the same warning.
        Result<void> sent = send_error_log ? send_error_log(app) : fail("the error report is not available");
        if (!sent)
            log::warn(log::MAIN, "Failed to open log report: {}", sent.error());
    } else if (id == "quit") {
        if (auto const& lifecycle = app.facilities().lifecycle)
            lifecycle->exit(0);
    } else if (id == "open") {
        show_main_window(app);
    }
}

void on_tray_icon_event(shell::App const& app, platform::TrayIconEvent const& event)
{
    using Event = platform::TrayIconEvent;
    // Acting on the release alone keeps a press and its release from raising the window twice.
    if (event.kind == Event::Kind::Click && event.button == Event::Button::Left && event.state == Event::ButtonState::Up)
        show_main_window(app);
}

void show_main_window(shell::App const& app)
{
    auto const& windows = app.facilities().windows;
    if (!windows || !windows->exists(MAIN_WINDOW))
        return;
    // Each step is tried on its own; a window that cannot be shown or raised stays as it is.
    (void)windows->show(MAIN_WINDOW);
    (void)windows->unminimize(MAIN_WINDOW);
    (void)windows->set_focus(MAIN_WINDOW);
}

} // namespace quill
