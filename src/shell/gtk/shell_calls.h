// shell/gtk/shell_calls.h: the shell calls the page makes, answered by the desktop.
//
// The bridge answers "plugin:event|listen" and "plugin:event|unlisten" itself; these are the rest
// of the calls the page uses: the window queries, the file-open dialog, the clipboard and the
// notifications. Every other granted shell call is refused by the bridge as not supported here.
#pragma once

#include <memory>
#include <string>

#include "platform/linux/gtk_facilities.h"
#include "platform/linux/libnotify_notifier.h"
#include "shell/bridge.h"

namespace quill::rt {
class Runtime;
}

namespace quill::platform {

struct ShellCallServices {
    std::string window_label;                 // The calling window's label ("main").
    std::shared_ptr<GtkWindows> windows;
    std::shared_ptr<Clipboard> clipboard;
    std::shared_ptr<LibnotifyNotifier> notifier;
    rt::Runtime* runtime { nullptr };         // Notifications are sent from its blocking pool.
};

// Adds the handlers to bridge. UI thread.
void add_shell_calls(shell::Bridge& bridge, ShellCallServices services);

} // namespace quill::platform
