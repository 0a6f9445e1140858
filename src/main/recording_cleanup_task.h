// main/recording_cleanup_task.h: the start-up task that removes recordings earlier runs left.
//
// A recording's file is deleted by its stop; a killed program or a failed stop leaves it in the
// private recording folder on disk, where nothing else would ever remove it.
#pragma once

#include <filesystem>
#include <vector>

#include "shell/app.h"

namespace quill {

// Deletes each file and logs it (target "quillotrane"): an info record with its name and size, or a
// warning when it cannot be removed. A file already gone is passed over in silence.
void remove_recording_leftovers(std::vector<std::filesystem::path> const& files);

// Lists the leftovers at once, on the calling thread, and removes them on the application's runtime
// without waiting. The setup hook calls it before the hotkey and the page can start a recording, so
// a recording of this run is never among them. A folder that cannot be read is a warning.
void spawn_recording_cleanup(shell::App const& app);

} // namespace quill
