// platform/linux/gtk_facilities.h: the clipboard, URL opener, windows and program life on GTK and GIO.
#pragma once

#include <atomic>
#include <map>
#include <string>

#include "platform/facilities.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkWidget GtkWidget;

namespace quill::platform {

// The CLIPBOARD selection, set on the UI thread and handed to a clipboard manager when one runs.
class GtkClipboardWriter final : public Clipboard {
public:
    Result<void> write_text(std::string const& text) override;
};

// The user's default handler for an address, through GIO; never a shell command. It starts with
// the user's environment, without what the program set for its web processes (child_environment.h).
class GioUrlOpener final : public UrlOpener {
public:
    Result<void> open_url(std::string const& url) override;
    Result<void> open_path(std::filesystem::path const& path) override;
};

// The program's top-level windows by label. UI thread only.
class GtkWindows final : public Windows {
public:
    void add(std::string label, GtkWindow* window);
    void remove(std::string_view label);
    GtkWindow* find(std::string_view label) const;

    bool exists(std::string_view label) override;
    Result<void> show(std::string_view label) override;
    Result<void> unminimize(std::string_view label) override;
    Result<void> set_focus(std::string_view label) override;
    // A message dialog above the main window, closed by its button. UI thread.
    Result<void> show_message(std::string const& title, std::string const& text) override;

    // The window has the keyboard focus of the desktop.
    Result<bool> is_focused(std::string_view label) const;
    // The window is shown (also when minimized).
    Result<bool> is_visible(std::string_view label) const;

private:
    Result<GtkWindow*> require(std::string_view label) const;
    std::map<std::string, GtkWindow*, std::less<>> m_windows;   // Not owned; removed when destroyed.
};

// Ends the GTK main loop with an exit code. Any thread.
class GtkLifecycle final : public Lifecycle {
public:
    void exit(int code) override;
    // The code of the last exit() (0 when the loop ended because the last window closed).
    int exit_code() const { return m_code.load(); }

private:
    std::atomic<int> m_code { 0 };
};

// A message dialog with a title line and a text under it, both selectable (a path or an address
// to copy, a message for a bug report). UI thread; the caller runs or presents it. `type` is a
// GtkMessageType, `flags` GtkDialogFlags.
GtkWidget* new_message_dialog(GtkWindow* parent, int flags, int type, std::string const& title, std::string const& text,
    std::string const& window_title);

} // namespace quill::platform
