// shell/gtk/desktop_shell.cpp
#include "shell/gtk/desktop_shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "common/environment.h"
#include "logging/log.h"
#include "platform/linux/gtk_facilities.h"
#include "platform/linux/hotkey_registrar_choice.h"
#include "platform/linux/libnotify_notifier.h"
#include "platform/linux/pulse_audio_host.h"
#include "shell/gtk/shell_calls.h"
#include "platform/linux/single_instance.h"
#include "platform/linux/status_notifier_tray.h"
#include "platform/linux/ui_thread.h"
#include "platform/linux/window_state.h"
#include "shell/runtime.h"

namespace quill::platform {

namespace {

constexpr int EXIT_FAILED_TO_RUN = 101;
constexpr auto HANDOVER_WAIT = std::chrono::seconds(5);

int failed_to_run(std::string const& reason)
{
    std::fprintf(stderr, "Failed to run the application: %s\n", reason.c_str());
    log::error(log::MAIN, "Failed to run the application: {}", reason);
    return EXIT_FAILED_TO_RUN;
}

// The start-failure dialog while it is shown: a termination signal closes it.
GtkDialog* g_start_failure_dialog = nullptr;

// A start that fails after the display is open is told in a dialog too: a program started from
// the desktop's menu has no terminal, and would otherwise just not appear. Waits until the user
// closes the dialog. Main thread, before or instead of the main loop.
void show_start_failure(std::string const& product_name, std::string const& message)
{
    auto const log_file = log::file_path();
    std::string const details = log_file.empty() ? message
                                                 : fmt::format("{}\n\nThe log has the details:\n{}", message, log_file.string());
    GtkWidget* dialog = new_message_dialog(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
        fmt::format("{} could not start", product_name), details, product_name);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    g_start_failure_dialog = GTK_DIALOG(dialog);
    gtk_dialog_run(GTK_DIALOG(dialog));
    g_start_failure_dialog = nullptr;
    gtk_widget_destroy(dialog);
}

std::string current_dir()
{
    std::error_code error;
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

// The termination signals and what their arrival runs, on the main loop (GLib turns the signal
// into a main-loop source, so nothing runs in the signal handler itself).
struct QuitSignals {
    shell::App app;
    std::shared_ptr<GtkLifecycle> lifecycle;
    std::function<void(shell::App const&, std::string_view)> hook;
    bool received { false };
};

struct QuitSignal {
    QuitSignals* shared;
    int number;
    char const* name;
};

gboolean on_quit_signal(gpointer data)
{
    auto* signal = static_cast<QuitSignal*>(data);
    auto* shared = signal->shared;
    if (g_start_failure_dialog) {   // The start failed already: the program ends once it is closed.
        log::info(log::MAIN, "Received {}; closing the start-up failure message", signal->name);
        gtk_dialog_response(g_start_failure_dialog, GTK_RESPONSE_CLOSE);
        return G_SOURCE_CONTINUE;
    }
    if (shared->received) {
        log::warn(log::MAIN, "Received {} again; quitting now", signal->name);
        shared->lifecycle->exit(0);
        return G_SOURCE_CONTINUE;
    }
    shared->received = true;
    log::info(log::MAIN, "Received {}; quitting", signal->name);
    g_timeout_add_seconds(static_cast<guint>(QUIT_SIGNAL_LIMIT.count()), [](gpointer data) -> gboolean {
        auto* waiting = static_cast<QuitSignals*>(data);
        log::warn(log::MAIN, "Quitting before the work a quit waits for has ended");
        waiting->lifecycle->exit(0);
        return G_SOURCE_REMOVE;
    }, shared);
    if (shared->hook)
        shared->hook(shared->app, signal->name);
    else
        shared->lifecycle->exit(0);
    return G_SOURCE_CONTINUE;
}

// From here on the three signals end the program through the main loop instead of at once.
void watch_quit_signals(shell::App const& app, std::shared_ptr<GtkLifecycle> lifecycle,
    std::function<void(shell::App const&, std::string_view)> hook)
{
    auto* shared = new QuitSignals { app, std::move(lifecycle), std::move(hook) };   // For the whole run.
    for (auto [number, name] : { std::pair { SIGTERM, "SIGTERM" }, std::pair { SIGINT, "SIGINT" }, std::pair { SIGHUP, "SIGHUP" } })
        g_unix_signal_add(number, on_quit_signal, new QuitSignal { shared, number, name });
}

} // namespace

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
    auto guard = SingleInstance::acquire(*guard_dir, options.identifier);
    if (!guard)
        return failed_to_run(guard.error());
    if (!*guard) {
        auto handed = hand_over_to_running_instance(*guard_dir, options.identifier,
            handover_message(current_dir(), options.args), HANDOVER_WAIT);
        if (!handed)
            return failed_to_run(handed.error());
        return 0;
    }

    if (!gtk_init_check(nullptr, nullptr))
        return failed_to_run("cannot open a display (is DISPLAY set to a running X server?)");
    mark_ui_thread();

    auto config_dir = folders.app_config_dir();
    auto data_dir = folders.app_data_dir();
    auto cache_dir = folders.app_cache_dir();
    if (!config_dir || !data_dir || !cache_dir)
        return failed_to_run(!config_dir ? config_dir.error() : !data_dir ? data_dir.error() : cache_dir.error());

    auto lifecycle = std::make_shared<GtkLifecycle>();
    // The desktop entry's icon, installed in the icon theme, is named after the identifier.
    auto tray = std::make_shared<StatusNotifierTray>(options.identifier, options.product_name, options.identifier);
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
    auto* running = new Running { shell::App(shell::AppParts { .folders = folders, .facilities = facilities }), lifecycle,
        windows, nullptr, std::move(*guard) };
    auto const& app = running->app;
    auto notifier = std::make_shared<LibnotifyNotifier>(options.identifier);
    watch_quit_signals(app, lifecycle, std::move(options.on_quit_signal));

    auto spec = std::move(options.window);
    spec.data_dir = *data_dir / "webview";
    spec.cache_dir = *cache_dir / "webview";
    spec.state_file = *config_dir / WINDOW_STATE_FILE;
    spec.url_opener = facilities.url_opener;
    spec.on_painted = [app, painted = options.on_page_painted] {
        if (painted)
            painted(app);
    };
    if (char const* automation = env::get(env::QUILLOTRANE_AUTOMATION); automation && *automation && std::string_view(automation) != "0")
        spec.automation = WebWindowSpec::Automation { options.product_name, options.version };
    spec.on_destroyed = [running, label = spec.label] {
        running->windows->remove(label);
        // Closing the main window ends the program; nothing intercepts it.
        if (gtk_main_level() > 0)
            gtk_main_quit();
    };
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
    if (!window) {
        int const code = failed_to_run(window.error());
        show_start_failure(options.product_name, "Failed to run the application: " + window.error());
        return code;
    }
    running->window = std::move(*window);
    windows->add(label, running->window->window());
    auto bridge = running->window->bridge();
    add_shell_calls(*bridge, ShellCallServices { label, windows, facilities.clipboard, notifier, &app.runtime() });
    app.listen(bridge->app_listener());

    running->guard->start([app, on_second = options.on_second_instance](std::string message) {
        post_to_ui([app, on_second, message = std::move(message)] {
            std::string cwd;
            std::vector<std::string> args;
            parse_handover_message(message, cwd, args);
            if (on_second)
                on_second(app, std::move(args), std::move(cwd));
        });
    });

    if (options.setup) {
        if (auto ready = options.setup(app); !ready) {
            std::fprintf(stderr, "Failed to setup app: %s\n", ready.error().c_str());
            log::error(log::MAIN, "Failed to setup app: {}", ready.error());
            // The window goes out of reach: a second start handing over must not bring forward
            // a window whose program is ending.
            windows->remove(label);
            if (running->window->window())
                gtk_widget_hide(GTK_WIDGET(running->window->window()));
            show_start_failure(options.product_name, "Failed to setup app: " + ready.error());
            return EXIT_FAILED_TO_RUN;
        }
    }

    gtk_main();
    tray->flush();
    // The tray's Quit leaves the window open: its state is saved here, as a close would have.
    if (running->window && running->window->window())
        running->window->save_state();
    return lifecycle->exit_code();
}

} // namespace quill::platform
