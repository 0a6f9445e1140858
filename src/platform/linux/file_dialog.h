// platform/linux/file_dialog.h: the file-open dialog the page asks for.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"

typedef struct _GtkWindow GtkWindow;

namespace quill::platform {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;   // Without the dot: "wav".
};

struct FileDialogOptions {
    bool directory { false };
    bool multiple { false };
    std::string title;
    std::vector<FileFilter> filters;
    std::optional<std::string> default_path;
};

// Reads the page's options ({directory, multiple, title, filters: [{name, extensions}],
// defaultPath}); absent or null is all defaults. Extensions are letters, digits, "_", "-" and "+".
Result<FileDialogOptions> file_dialog_options_from_json(Json const& options);

// Opens the dialog over parent and calls done once, on the UI thread, with the chosen path (an
// array of paths when multiple), or null when the dialog was dismissed. UI thread.
void open_file_dialog(GtkWindow* parent, FileDialogOptions const& options, std::function<void(Result<Json>)> done);

} // namespace quill::platform
