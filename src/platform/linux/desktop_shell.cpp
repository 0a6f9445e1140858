// platform/linux/desktop_shell.cpp
#include "platform/linux/desktop_shell.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "logging/log.h"
#include "platform/linux/gtk_facilities.h"
#include "platform/linux/hotkey_registrar_choice.h"
#include "platform/linux/libnotify_notifier.h"
#include "platform/linux/pulse_audio_host.h"
#include "platform/linux/shell_calls.h"
#include "platform/linux/single_instance.h"
#include "platform/linux/status_notifier_tray.h"
#include "platform/linux/ui_thread.h"
#include "platform/linux/window_state.h"
#include "shell/runtime.h"

namespace quill::platform {

namespace {

// Starts the desktop program, runs the GTK main loop and returns the exit code. A start first
// tries to become the single instance; if one already runs, it sends its folder and arguments
// there and ends with 0. Otherwise the facilities, the app and the web window are built in that
// order, because each needs the one before. Only then are second starts listened for and the
// caller's setup run. Window callbacks that need shared state reach it through a Running object
// that is never freed.
constexpr int EXIT_FAILED_TO_RUN = 101;
constexpr auto HANDOVER_WAIT = std::chrono::seconds(5);

int failed_to_run(std::string const& reason)
{
    std::fprintf(stderr, "Failed to run the application: %s\n", reason.c_str());
    log::error(log::MAIN, "Failed to run the application: {}", reason);
    return EXIT_FAILED_TO_RUN;
}

std::string current_dir()
{
    std::error_code error;
    // With the error_code overload, a deleted working folder gives an empty string instead of an
    // exception.
    auto cwd = std::filesystem::current_path(error);
    return error ? std::string() : cwd.string();
}

// Everything the running shell shares with other threads. It is never destroyed: when the main
// loop ends the process exits at once, and worker threads may still hold the application handle.
struct Running {
    shell::App app;
    std::shared_ptr<GtkLifecycle> lifecycle;
    std::shared_ptr<GtkWindows> windows;
    std::unique_ptr<WebWindow> window;
    std::unique_ptr<SingleInstance> guard;
};

} // namespace

// The calling thread becomes the UI thread. The call returns after the main loop ends, or earlier
// on a failed start or a handover.
int run_desktop_shell(DesktopShellOptions options)
{
    shell::Folders folders(options.identifier);

    // A second start needs no display: it hands over and ends before GTK is touched.
    auto private_dir = folders.app_cache_dir();
    if (!private_dir)
        return failed_to_run(private_dir.error());
    auto guard_dir = single_instance_dir(folders.runtime_dir(), *private_dir);
    if (!guard_dir)
        return failed_to_run(guard_dir.error());
    // There are three outcomes: an error, a null guard when another instance is running, or a
    // guard that this process keeps.
    auto guard = SingleInstance::acquire(*guard_dir, options.identifier);
    if (!guard)
        return failed_to_run(guard.error());
    if (!*guard) {
        // The working folder goes along because relative paths among the arguments mean nothing
        // without it.
        auto handed = hand_over_to_running_instance(*guard_dir, options.identifier,
            handover_message(current_dir(), options.args), HANDOVER_WAIT);
        if (!handed)
            return failed_to_run(handed.error());
        return 0;
    }

    // gtk_init would end the process itself when no display opens; the check variant lets the
    // reason reach the log and the exit code be 101.
    if (!gtk_init_check(nullptr, nullptr))
        return failed_to_run("cannot open a display (is DISPLAY set to a running X server?)");
    mark_ui_thread();

    auto config_dir = folders.app_config_dir();
    auto data_dir = folders.app_data_dir();
    auto cache_dir = folders.app_cache_dir();
    if (!config_dir || !data_dir || !cache_dir)
        return failed_to_run(!config_dir ? config_dir.error() : !data_dir ? data_dir.error() : cache_dir.error());

    auto lifecycle = std::make_shared<GtkLifecycle>();
    auto tray = std::make_shared<StatusNotifierTray>(options.identifier);
    auto windows = std::make_shared<GtkWindows>();
    Facilities facilities {
        .clipboard = std::make_shared<GtkClipboardWriter>(),
        .url_opener = std::make_shared<GioUrlOpener>(),
        .windows = windows,
        .tray = tray,
        .lifecycle = lifecycle,
        .audio = std::make_shared<PulseAudioHost>(),
        .hotkeys = choose_hotkey_registrar(options.identifier),
    };
    // The guard moves into Running, so it is not destroyed when this function returns.
    auto* running = new Running { shell::App(shell::AppParts { .folders = folders, .facilities = facilities }), lifecycle,
        windows, nullptr, std::move(*guard) };
    auto const& app = running->app;
    auto notifier = std::make_shared<LibnotifyNotifier>(options.identifier);

    auto spec = std::move(options.window);
    spec.data_dir = *data_dir / "webview";
    spec.cache_dir = *cache_dir / "webview";
    spec.state_file = *config_dir / WINDOW_STATE_FILE;
    spec.url_opener = facilities.url_opener;
    spec.on_painted = [app, painted = options.on_page_painted] {
        if (painted)
            painted(app);
    };
    // Unset, empty and "0" leave automation off; any other value turns it on, "false" included.
    if (char const* automation = std::getenv(AUTOMATION_VARIABLE); automation && *automation && std::string_view(automation) != "0")
        spec.automation = WebWindowSpec::Automation { options.product_name, options.version };
    // gtk_main_quit is valid only inside a running loop, hence the level test for a window
    // destroyed before gtk_main starts.
    spec.on_destroyed = [running, label = spec.label] {
        running->windows->remove(label);
        // Closing the main window ends the program; nothing intercepts it.
        if (gtk_main_level() > 0)
            gtk_main_quit();
    };
    // Copied before spec is moved into create, as the label is needed again for the window list
    // and the shell calls.
    auto label = spec.label;
    auto invoke = options.invoke_handler;
    auto window = WebWindow::create(std::move(spec), shell::Bridge::Config {
        .window_label = label,
        .permission_check = options.permission_check,
        .command_handler = [app, invoke](shell::Call& call) { return invoke && invoke(app, call); },
        .on_page_committed = [app, loaded = options.on_page_load] {
            if (loaded)
                loaded(app);
        },
    });
    if (!window)
        return failed_to_run(window.error());
    running->window = std::move(*window);
    windows->add(label, running->window->window());
    auto bridge = running->window->bridge();
    add_shell_calls(*bridge, ShellCallServices { label, windows, facilities.clipboard, notifier, &app.runtime() });
    app.listen(bridge->app_listener());

    // Listening starts once the window and its bridge exist. The message is handled through
    // post_to_ui and not directly in the guard's callback, because GTK work belongs to the UI
    // thread.
    running->guard->start([app, on_second = options.on_second_instance](std::string message) {
        post_to_ui([app, on_second, message = std::move(message)] {
            std::string cwd;
            std::vector<std::string> args;
            parse_handover_message(message, cwd, args);
            if (on_second)
                on_second(app, std::move(args), std::move(cwd));
        });
    });

    // Runs before the main loop, so a failure can return the exit code directly with no loop to
    // quit.
    if (options.setup) {
        if (auto ready = options.setup(app); !ready) {
            std::fprintf(stderr, "Failed to setup app: %s\n", ready.error().c_str());
            log::error(log::MAIN, "Failed to setup app: {}", ready.error());
            return EXIT_FAILED_TO_RUN;
        }
    }

    gtk_main();
    tray->flush();
    // The tray's Quit leaves the window open: its state is saved here, as a close would have.
    if (running->window && running->window->window())
        running->window->save_state();
    // gtk_main returns nothing, so the exit code comes from the lifecycle object that the
    // facilities share.
    return lifecycle->exit_code();
}

} // namespace quill::platform
