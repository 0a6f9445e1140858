// main/setup_app.cpp: the setup hook's steps, in their order.
#include "main/setup_app.h"

#include <atomic>
#include <memory>

#include "history/history_setup.h"
#include "hotkeys/hotkey_setup.h"
#include "logging/log.h"
#include "shell/log_path.h"
#include "main/history_cleanup_task.h"
#include "main/recording_cleanup_task.h"
#include "model_download/download_command.h"
#include "shell/runtime.h"
#include "settings/autostart.h"
#include "settings/settings.h"

namespace quill {

Result<void> setup_app(shell::App const& app, SetupServices const& services)
{
    // Step 1: the hotkey capture flag, shared later by the hotkey state and its listener.
    auto capture_active = std::make_shared<std::atomic<bool>>(false);

    // Step 2: resolve and cache the program's log path; a failure here does not stop start-up.
    (void)resolve_log_path(app);

    // Step 3.
    log::info(log::MAIN, "Quillotrane setup started");

    // Steps 4-5: load the settings, switch launch at login to match them, register SettingsState.
    {
        auto autostart = XdgAutostart::for_folders(app.folders());
        setup_settings(app, autostart);
    }

    // Steps 6-8: the history database in the application-data folder.
    auto history_store = QUILL_TRY(history::open_app_history_store(app.folders()));

    // Step 9: register the store and prune old entries in the background, not awaited.
    app.state().manage(history_store);
    spawn_history_cleanup(app, history_store);
    // Recordings a killed run or a failed stop left on disk; listed now, before the hotkey or the
    // page can start a recording of this run.
    spawn_recording_cleanup(app);
    // Partial downloads a killed run left in the models folder (a download run waits for this).
    app.runtime().spawn([] { model_download::remove_unfinished_downloads(); });

    // Steps 10-11: the tray menu and icon.
    auto const& tray = app.facilities().tray;
    if (!tray)
        return fail("No tray facility");
    QUILL_TRY(tray->build(platform::TrayIconSpec {
        .icon = services.tray_icon,
        .menu = tray_menu_items(),
        .on_menu = [weak = app.weak(), send = services.send_error_log](std::string const& id) {
            if (auto live = weak.lock())
                on_tray_menu_event(*live, id, send);
        },
        .on_icon = [weak = app.weak()](platform::TrayIconEvent const& event) {
            if (auto live = weak.lock())
                on_tray_icon_event(*live, event);
        },
    }));

    // Steps 12-17 (hotkey): the hotkey facility, its storage path, the hotkey manager with
    // "CTRL+Space", HotkeyState with capture_active, the first "hotkey-status", the listener thread.
    QUILL_TRY(hotkeys::setup_hotkeys(app, capture_active, services.start_hotkey_listener));

    // Step 18: the recognizer warm-up, not awaited, held back until the page has painted.
    if (services.start_warm_up)
        arm_warm_up_gate(app, services.start_warm_up, services.warm_up_fallback);

    return {};
}

} // namespace quill
