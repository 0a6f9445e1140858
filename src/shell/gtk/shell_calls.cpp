// shell/gtk/shell_calls.cpp
#include "shell/gtk/shell_calls.h"

#include <fmt/format.h>

#include "platform/linux/file_dialog.h"
#include "shell/runtime.h"

namespace quill::platform {

namespace {

// The window a query names: its "label", else the calling window.
Result<std::string> window_label(std::string_view cmd, Json const& args, std::string const& caller)
{
    auto it = args.find("label");
    // A missing label and an explicit null mean the same: the query is about the calling window.
    if (it == args.end() || it->is_null())
        return caller;
    // A label of another type is rejected instead of falling back to the caller, which would
    // answer about a window the page did not ask for.
    if (!it->is_string())
        return fail(shell::invalid_arg_error(cmd, "label", "expected a window label"));
    return it->get<std::string>();
}

// Makes the handler for a query that takes the windows and a label and returns a Result. The
// handler settles the label, runs the query and passes its value or error to the responder; cmd
// only serves the error texts.
template <typename Query>
shell::Bridge::ShellCall window_query(std::string cmd, ShellCallServices const& services, Query query)
{
    // Captures copies, since services is a reference and the handler runs long after this function
    // has returned.
    return [cmd, caller = services.window_label, windows = services.windows, query](Json const& args, shell::Responder responder) {
        auto label = window_label(cmd, args, caller);
        if (!label)
            return responder.reject(label.error());
        auto answer = query(*windows, *label);
        if (answer)
            responder.resolve(*answer);
        else
            responder.reject(answer.error());
    };
}

// Reads a required string. key is what is looked up in object, shown_key is what the error names:
// for a notification's title they are "title" and "options.title", so the message gives the place
// within the whole arguments.
Result<std::string> text_field(std::string_view cmd, Json const& object, char const* key, std::string_view shown_key)
{
    // Only an absent key counts as missing; a null value goes on to the type check and is reported
    // as not being a string.
    auto it = object.find(key);
    if (it == object.end())
        return fail(shell::missing_key_error(cmd, shown_key));
    if (!it->is_string())
        return fail(shell::invalid_arg_error(cmd, shown_key, "expected a string"));
    return it->get<std::string>();
}

} // namespace

// Registers the handlers under the command names the page passes to invoke. Handlers that need
// services keep their own copy, as the parameter ends with this call.
void add_shell_calls(shell::Bridge& bridge, ShellCallServices services)
{
    bridge.add_shell_call("plugin:window|is_focused",
        window_query("plugin:window|is_focused", services, [](GtkWindows const& w, std::string const& l) { return w.is_focused(l); }));
    bridge.add_shell_call("plugin:window|is_visible",
        window_query("plugin:window|is_visible", services, [](GtkWindows const& w, std::string const& l) { return w.is_visible(l); }));

    bridge.add_shell_call("plugin:dialog|open", [services](Json const& args, shell::Responder responder) {
        // Absent options are passed on as JSON null, so file_dialog_options_from_json alone
        // decides what a call without them means.
        auto options_it = args.find("options");
        auto options = file_dialog_options_from_json(options_it == args.end() ? Json(nullptr) : *options_it);
        if (!options)
            return responder.reject(shell::invalid_arg_error("plugin:dialog|open", "options", options.error()));
        // The parent window is looked up by label at each call. The answer is given from the
        // callback, which therefore holds its own copy of the responder.
        open_file_dialog(services.windows->find(services.window_label), *options, [responder](Result<Json> chosen) {
            if (chosen)
                responder.resolve(std::move(*chosen));
            else
                responder.reject(chosen.error());
        });
    });

    bridge.add_shell_call("plugin:clipboard-manager|write_text", [services](Json const& args, shell::Responder responder) {
        auto text = text_field("plugin:clipboard-manager|write_text", args, "text", "text");
        if (!text)
            return responder.reject(text.error());
        if (auto written = services.clipboard->write_text(*text); !written)
            return responder.reject(written.error());
        // There is no value to report, so the page's promise resolves with null.
        responder.resolve(nullptr);
    });

    // The freedesktop notification service asks no permission: the program may always notify.
    bridge.add_shell_call("plugin:notification|is_permission_granted",
        [](Json const&, shell::Responder responder) { responder.resolve(true); });
    // The page's notification script accepts only "granted", "denied" or "default" here and
    // ignores other answers, so the spelling matters.
    bridge.add_shell_call("plugin:notification|request_permission",
        [](Json const&, shell::Responder responder) { responder.resolve("granted"); });

    bridge.add_shell_call("plugin:notification|notify", [services](Json const& args, shell::Responder responder) {
        constexpr std::string_view cmd = "plugin:notification|notify";
        auto options = args.find("options");
        if (options == args.end())
            return responder.reject(shell::missing_key_error(cmd, "options"));
        if (!options->is_object())
            return responder.reject(shell::invalid_arg_error(cmd, "options", "expected an object with `title` and `body`"));
        auto title = text_field(cmd, *options, "title", "options.title");
        if (!title)
            return responder.reject(title.error());
        // The body is optional, unlike the title: absent or not a string, it stays empty.
        // {"title":"Done","body":5} shows "Done" with no body instead of failing.
        std::string body;
        if (auto it = options->find("body"); it != options->end() && it->is_string())
            body = it->get<std::string>();
        // The bus call may take as long as the notification server does; the UI never waits on it.
        services.runtime->spawn_blocking([notifier = services.notifier, title = *title, body, responder] {
            // Runs after the handler has returned, when args may be gone, so title and body were
            // captured as strings. The page's promise stays pending until show returns.
            if (auto shown = notifier->show(title, body); !shown)
                responder.reject(shown.error());
            else
                responder.resolve(nullptr);
        });
    });
}

} // namespace quill::platform
