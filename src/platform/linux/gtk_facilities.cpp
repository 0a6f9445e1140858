// platform/linux/gtk_facilities.cpp
#include "platform/linux/gtk_facilities.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <fmt/format.h>

#include "platform/linux/child_environment.h"
#include "platform/linux/ui_thread.h"

namespace quill::platform {

// Carries out clipboard writes, the opening of addresses and paths, window commands and program
// exit through GTK and GIO. The clipboard write hands a closure to the UI thread and returns its
// outcome; exit() stores its code and posts the quit there. Window commands look their label up in
// m_windows through require(), so an unknown label comes back as a failure instead of a null
// pointer reaching GTK. show_message() builds on new_message_dialog(), which leaves presenting the
// dialog to its caller.
Result<void> GtkClipboardWriter::write_text(std::string const& text)
{
    // Given an explicit length, g_utf8_validate also refuses a NUL byte inside the text, not just
    // broken sequences.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return fail("Could not write to the clipboard: the text is not valid UTF-8");
    Result<void> outcome = fail("Could not write to the clipboard: no display");
    // The closure writes outcome by reference and the return below reads it, so this call must not
    // come back before the closure has run. Without a display the preset failure stands.
    run_on_ui([&] {
        auto* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        if (!clipboard)
            return;
        gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
        // Hands the text to a clipboard manager, if one runs, so it outlives the program.
        gtk_clipboard_store(clipboard);
        outcome = {};
    });
    return outcome;
}

Result<void> GioUrlOpener::open_url(std::string const& url)
{
    g_autoptr(GError) error = nullptr;
    g_autoptr(GAppLaunchContext) context = user_launch_context();
    if (!g_app_info_launch_default_for_uri(url.c_str(), context, &error))
        return fail(fmt::format("Could not open '{}': {}", url, error ? error->message : "no handler"));
    return {};
}

Result<void> GioUrlOpener::open_path(std::filesystem::path const& path)
{
    g_autoptr(GFile) file = g_file_new_for_path(path.c_str());
    g_autofree char* uri = g_file_get_uri(file);
    g_autoptr(GError) error = nullptr;
    g_autoptr(GAppLaunchContext) context = user_launch_context();
    if (!g_app_info_launch_default_for_uri(uri, context, &error))
        return fail(fmt::format("Could not open '{}': {}", path.string(), error ? error->message : "no handler"));
    return {};
}

// A label that is already there gets the new window; the old one is merely forgotten, not
// destroyed.
void GtkWindows::add(std::string label, GtkWindow* window) { m_windows.insert_or_assign(std::move(label), window); }

void GtkWindows::remove(std::string_view label)
{
    if (auto it = m_windows.find(label); it != m_windows.end())
        m_windows.erase(it);
}

GtkWindow* GtkWindows::find(std::string_view label) const
{
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second;
}

Result<GtkWindow*> GtkWindows::require(std::string_view label) const
{
    if (auto* window = find(label))
        return window;
    return fail(fmt::format("Window '{}' not found", label));
}

bool GtkWindows::exists(std::string_view label) { return find(label) != nullptr; }

Result<void> GtkWindows::show(std::string_view label)
{
    auto* window = QUILL_TRY(require(label));
    gtk_widget_show(GTK_WIDGET(window));
    return {};
}

Result<void> GtkWindows::unminimize(std::string_view label)
{
    auto* window = QUILL_TRY(require(label));
    gtk_window_deiconify(window);
    return {};
}

Result<void> GtkWindows::set_focus(std::string_view label)
{
    auto* window = QUILL_TRY(require(label));
    // Presenting asks the window manager for the focus, so is_focused() may still say false right
    // after this returns.
    gtk_window_present(window);
    return {};
}

GtkWidget* new_message_dialog(GtkWindow* parent, int flags, int type, std::string const& title, std::string const& text,
    std::string const& window_title)
{
    // The texts go through "%s" so that a percent sign in them is not read as a printf format.
    GtkWidget* dialog = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(flags), static_cast<GtkMessageType>(type),
        GTK_BUTTONS_CLOSE, "%s", title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), window_title.c_str());
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    // The list itself is ours to free, but its items still belong to the dialog.
    GList* labels = gtk_container_get_children(GTK_CONTAINER(area));
    for (GList* item = labels; item; item = item->next) {
        if (GTK_IS_LABEL(item->data))
            gtk_label_set_selectable(GTK_LABEL(item->data), TRUE);
    }
    g_list_free(labels);
    return dialog;
}

Result<void> GtkWindows::show_message(std::string const& title, std::string const& text)
{
    // The map is sorted by label, so the parent is the window whose label sorts first; with no
    // window the dialog stands alone.
    GtkWindow* parent = m_windows.empty() ? nullptr : m_windows.begin()->second;
    GtkWidget* dialog = new_message_dialog(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO, title, text, title);
    // Nothing waits for the user here: the dialog stays up after the return and destroys itself on
    // its response, which closing it by the window manager also sends.
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_window_present(GTK_WINDOW(dialog));
    return {};
}

Result<bool> GtkWindows::is_focused(std::string_view label) const
{
    auto* window = QUILL_TRY(require(label));
    return gtk_window_is_active(window) != FALSE;
}

Result<bool> GtkWindows::is_visible(std::string_view label) const
{
    auto* window = QUILL_TRY(require(label));
    return gtk_widget_get_visible(GTK_WIDGET(window)) != FALSE;
}

void GtkLifecycle::exit(int code)
{
    // Stored before the quit is posted, so that whoever runs after the main loop already finds the
    // code. The level check avoids quitting a loop that is not running, which GTK complains about.
    m_code.store(code);
    post_to_ui([] {
        if (gtk_main_level() > 0)
            gtk_main_quit();
    });
}

} // namespace quill::platform
