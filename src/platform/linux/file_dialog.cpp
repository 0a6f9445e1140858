// platform/linux/file_dialog.cpp: GtkFileChooserNative (a portal dialog where one runs).
#include "platform/linux/file_dialog.h"

#include <gtk/gtk.h>

#include <cctype>

#include <fmt/format.h>

namespace quill::platform {

namespace {

// Turns JSON options into a native GTK file chooser and hands the chosen paths back as JSON.
// file_dialog_options_from_json checks the options before a dialog exists. open_file_dialog then
// builds and shows the dialog without waiting for the user; the answer arrives in on_response,
// which calls done. A DialogRun carries the dialog and the callback between the two. Extensions
// are limited to plain characters, because they become part of a glob pattern.
bool is_plain_extension(std::string const& extension)
{
    if (extension.empty())
        return false;
    // unsigned char keeps bytes above 127 from reaching isalnum as negative numbers, which would
    // be undefined.
    for (unsigned char c : extension) {
        if (!std::isalnum(c) && c != '_' && c != '-' && c != '+')
            return false;
    }
    return true;
}

// "*.[wW][aA][vV]": the dialog's patterns are case-sensitive, file names on disk are not uniform.
std::string any_case_pattern(std::string const& extension)
{
    // "mp3" becomes "*.[mM][pP]3": letters turn into pairs, digits and signs are copied as they
    // are.
    std::string pattern = "*.";
    for (unsigned char c : extension) {
        if (std::isalpha(c))
            pattern += fmt::format("[{}{}]", char(std::tolower(c)), char(std::toupper(c)));
        else
            pattern += char(c);
    }
    return pattern;
}

// One per open dialog. It carries the reference from gtk_file_chooser_native_new, which
// on_response releases after the answer.
struct DialogRun {
    GtkFileChooserNative* dialog { nullptr };
    bool multiple { false };
    std::function<void(Result<Json>)> done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data)
{
    // Taking ownership here frees the run when the handler returns, so a dialog may deliver only
    // one response to it.
    std::unique_ptr<DialogRun> run(static_cast<DialogRun*>(data));
    // Stays null when the dialog is cancelled or closed, so the caller gets a JSON null and not an
    // error.
    Json chosen = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        if (run->multiple) {
            // With multiple set, even one file comes back as an array: ["/a.wav"] rather than
            // "/a.wav".
            chosen = Json::array();
            for (GSList* item = files; item; item = item->next)
                chosen.push_back(static_cast<char const*>(item->data));
        } else if (files) {
            chosen = static_cast<char const*>(files->data);
        }
        g_slist_free_full(files, g_free);
    }
    run->done(std::move(chosen));
    g_object_unref(run->dialog);
}

} // namespace

// Null options give the defaults. Wrong types fail for the flags and the filters, while a title or
// defaultPath that is not a string is ignored.
Result<FileDialogOptions> file_dialog_options_from_json(Json const& options)
{
    FileDialogOptions result;
    if (options.is_null())
        return result;
    if (!options.is_object())
        return fail("File dialog options must be an object");
    // A missing or null flag leaves the target at its default.
    auto flag = [&](char const* key, bool& target) -> Result<void> {
        auto it = options.find(key);
        if (it == options.end() || it->is_null())
            return {};
        if (!it->is_boolean())
            return fail(fmt::format("File dialog option `{}` must be true or false", key));
        target = it->get<bool>();
        return {};
    };
    QUILL_TRY(flag("directory", result.directory));
    QUILL_TRY(flag("multiple", result.multiple));
    if (auto it = options.find("title"); it != options.end() && it->is_string())
        result.title = it->get<std::string>();
    if (auto it = options.find("defaultPath"); it != options.end() && it->is_string())
        result.default_path = it->get<std::string>();
    if (auto it = options.find("filters"); it != options.end() && !it->is_null()) {
        if (!it->is_array())
            return fail("File dialog option `filters` must be an array");
        for (auto const& entry : *it) {
            auto name = entry.find("name");
            auto extensions = entry.find("extensions");
            if (!entry.is_object() || name == entry.end() || !name->is_string() || extensions == entry.end() || !extensions->is_array())
                return fail("Each file dialog filter needs a `name` and a list of `extensions`");
            FileFilter filter { name->get<std::string>(), {} };
            // ".wav", "tar.gz" and "*" are refused for their dot or star, and one bad extension
            // fails the whole call.
            for (auto const& extension : *extensions) {
                if (!extension.is_string() || !is_plain_extension(extension.get<std::string>()))
                    return fail(fmt::format("File dialog filter '{}' has an extension that is not a plain name", filter.name));
                filter.extensions.push_back(extension.get<std::string>());
            }
            result.filters.push_back(std::move(filter));
        }
    }
    return result;
}

void open_file_dialog(GtkWindow* parent, FileDialogOptions const& options, std::function<void(Result<Json>)> done)
{
    auto action = options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    auto* dialog = gtk_file_chooser_native_new(options.title.empty() ? nullptr : options.title.c_str(), parent, action, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, options.multiple);
    // on_response asks for filenames, which only local files have.
    gtk_file_chooser_set_local_only(chooser, TRUE);
    for (auto const& filter : options.filters) {
        GtkFileFilter* gtk_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
        for (auto const& extension : filter.extensions)
            gtk_file_filter_add_pattern(gtk_filter, any_case_pattern(extension).c_str());
        gtk_file_chooser_add_filter(chooser, gtk_filter);   // The chooser takes the floating reference.
    }
    if (options.default_path) {
        // An existing folder is opened as the starting place; any other path goes to the chooser
        // as a file name.
        if (g_file_test(options.default_path->c_str(), G_FILE_TEST_IS_DIR))
            gtk_file_chooser_set_current_folder(chooser, options.default_path->c_str());
        else
            gtk_file_chooser_set_filename(chooser, options.default_path->c_str());
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    // Ownership passes to the response handler, which calls done without a check, so done must not
    // be empty.
    auto* run = new DialogRun { dialog, options.multiple, std::move(done) };
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), run);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

} // namespace quill::platform
