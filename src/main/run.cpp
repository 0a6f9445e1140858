// main/run.cpp: the program's entry and the assembly of the shell.
//
// The facilities, in the order they are registered (the settings store and launch at login are the
// settings code's own files, read and written by the setup hook and the settings commands):
//    1 logging               info; clipboard records at error only; HTTP client and protocol at warn
//    2 single instance       on_second_instance
//    3 JSON key-value store  (settings/settings_store)
//    4 notifications         the freedesktop service, sender named after the identifier
//    5 launch at login       (settings/autostart), no launch arguments
//    6 window state          all six aspects of every window, in ".window-state.json"
//    7 updater               registered, never called: no update channel exists on this platform
//    8 process control       registered, never called
//    9 link opening          the page's "open" is granted; nothing calls it
//   10 file dialogs
//   11 URL opener            link interception on
//   12 clipboard             text writing for the page
// Facilities 7 to 9 have no code behind them here: the page's calls to them pass the permission
// check and are then refused as not supported on this platform.
#include "main/run.h"

#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

#include <fmt/format.h>

#include "app_context/app_context.h"
#include "app_context/asset_request.h"
#include "common/environment.h"
#include "hotkeys/hotkey_commands.h"
#include "hotkeys/hotkey_listener.h"
#include "logging/log.h"
#include "main/dispatcher.h"
#include "main/quit_signal.h"
#include "main/setup_app.h"
#include "main/tray_handlers.h"
#include "main/warm_up_gate.h"
#include "main/warm_up_task.h"
#include "shell/gtk/desktop_shell.h"
#include "settings/error_report.h"
#include "shell/bridge.h"
#include "shell/runtime.h"

namespace quill {

namespace {

constexpr int EXIT_START_FAILED = 101;
constexpr std::size_t CONTEXT_THREAD_STACK = 8 * 1024 * 1024;

// What run registers on the shell before the context exists; the shell applies it with the context.
struct ShellBuilder {
    log::Config logging;
    std::function<void(shell::App const&, std::vector<std::string>, std::string)> on_second_instance;
    std::function<Result<void>(shell::App const&)> setup;
    std::function<bool(shell::App const&, shell::Call&)> invoke_handler;
    std::function<void(shell::App const&)> on_page_load;
    std::function<void(shell::App const&)> on_page_painted;
};

struct ContextJob {
    app_context::AssetTable assets;
    std::optional<Result<app_context::AppContext>> context;
    std::string panic;
};

void* build_context(void* data)
{
    auto* job = static_cast<ContextJob*>(data);
    try {
        job->context = app_context::build_app_context(job->assets);
    } catch (std::exception const& error) {
        job->panic = error.what();
    } catch (...) {
        job->panic = "unknown error";
    }
    return nullptr;
}

// Builds the context on its own thread with an 8 MiB stack while this thread waits.
Result<app_context::AppContext> build_context_on_big_stack(app_context::AssetTable assets)
{
    ContextJob job { assets, std::nullopt, {} };
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, CONTEXT_THREAD_STACK);
    pthread_t thread;
    int const created = pthread_create(&thread, &attributes, build_context, &job);
    pthread_attr_destroy(&attributes);
    if (created != 0)
        return fail(fmt::format("unable to create thread with 8MiB stack: {} (os error {})", std::strerror(created), created));
    pthread_setname_np(thread, "app-context");
    pthread_join(thread, nullptr);
    if (!job.context)
        return fail(fmt::format("building the application context panicked: {}", job.panic));
    if (!*job.context)
        return fail(fmt::format("building the application context failed: {}", job.context->error()));
    return std::move(**job.context);
}

// Step 7: the shell applies the builder's facilities with the context and runs until the end.
int run_shell(ShellBuilder builder, app_context::AppContext built, std::vector<std::string> args)
{
    // The context lives for the whole run: the scheme serves from its files, the bridge checks its
    // permission set.
    static std::optional<app_context::AppContext> kept;
    kept = std::move(built);
    auto const& context = *kept;
    auto const& config = context.config;
    shell::Folders folders(config.identifier);
    auto logging = std::move(builder.logging);
    if (auto log_dir = folders.app_log_dir())
        logging.log_dir = *log_dir;
    logging.file_name = config.product_name + ".log";
    log::init(std::move(logging));

    auto const& window = context.main_window();
    auto const* assets = context.assets.get();
    auto const* permissions = &context.permissions;
    platform::DesktopShellOptions options {
        .identifier = config.identifier,
        .product_name = config.product_name,
        .version = config.version,
        .args = std::move(args),
        .window = platform::WebWindowSpec {
            .label = window.label,
            .url = shell::app_page_url(window.url),
            .title = window.title,
            .width = static_cast<int>(window.width),
            .height = static_cast<int>(window.height),
            .resizable = window.resizable,
            .decorations = window.decorations,
            .icon = context.window_icon,
            .serve = [assets](std::string_view path) -> Result<platform::ServedFile> {
                auto response = QUILL_TRY(app_context::resolve_asset_request(*assets, path));
                return platform::ServedFile { std::move(response.bytes), std::move(response.content_type) };
            },
        },
        .permission_check = [permissions](std::string_view cmd, std::string_view label, bool local) {
            return permissions->check(cmd, label, local);
        },
        .on_second_instance = std::move(builder.on_second_instance),
        .setup = std::move(builder.setup),
        .invoke_handler = std::move(builder.invoke_handler),
        .on_page_load = std::move(builder.on_page_load),
        .on_page_painted = std::move(builder.on_page_painted),
        .on_quit_signal = quit_after_signal,
    };
    return platform::run_desktop_shell(std::move(options));
}

} // namespace

void on_second_instance(shell::App const& app, std::vector<std::string>, std::string)
{
    show_main_window(app);
}

int run(std::vector<std::string> args)
{
    // Steps 1-4: the builder with its facilities, the setup hook and the dispatcher.
    ShellBuilder builder;
    builder.logging = log::Config {
        .level = log::Level::Info,
        .target_levels = {
            { std::string(log::CLIPBOARD), log::Level::Error },
            { std::string(log::HTTP_CLIENT), log::Level::Warn },
            { std::string(log::HTTP_PROTOCOL), log::Level::Warn },
        },
    };
    builder.on_second_instance = on_second_instance;
    builder.invoke_handler = invoke_handler;
    // A reload during a hotkey capture would otherwise leave the shortcut ignored until restart.
    builder.on_page_load = hotkeys::reset_hotkey_capture;
    // The warm-up waits for the first paint (main/warm_up_gate.h).
    builder.on_page_painted = page_painted;

    // Steps 5-6: the embedded files and the context, built on a thread of its own.
    auto context = build_context_on_big_stack(app_context::make_asset_table());
    if (!context) {
        std::fprintf(stderr, "%s\n", context.error().c_str());
        return EXIT_START_FAILED;
    }
    // The tray icon's image is the context's window icon.
    builder.setup = [icon = context->window_icon](shell::App const& app) {
        return setup_app(app, SetupServices {
            .tray_icon = icon,
            .send_error_log = [](shell::App const& a) { return send_error_log(a); },
            .start_hotkey_listener = hotkeys::start_hotkey_listener,
            .start_warm_up = [](shell::App const& a) { a.runtime().spawn([a] { run_model_warm_up(a); }); },
            .warm_up_fallback = warm_up_fallback_from(env::get(env::QUILLOTRANE_WARM_UP_FALLBACK_MS)),
        });
    };

    // Step 7.
    return run_shell(std::move(builder), std::move(*context), std::move(args));
}

} // namespace quill
