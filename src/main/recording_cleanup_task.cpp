// main/recording_cleanup_task.cpp
#include "main/recording_cleanup_task.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/text.h"
#include "dictation/recording_file.h"
#include "logging/log.h"
#include "shell/runtime.h"

namespace quill {

// Lists leftover recordings on the caller's thread and deletes them in a background task. One
// file's failure does not stop the rest.
void remove_recording_leftovers(std::vector<std::filesystem::path> const& files)
{
    for (auto const& file : files) {
        auto const name = file.filename().string();
        struct stat info {};
        // Looks at the entry itself without following a link. Errors other than a missing file go
        // on to the removal, which then reports them.
        if (::lstat(file.c_str(), &info) != 0 && errno == ENOENT)
            continue;
        // The file can still vanish after the look above, so a missing one is passed over here
        // too.
        if (::unlink(file.c_str()) != 0) {
            if (errno != ENOENT)
                log::warn(log::MAIN, "Could not remove a recording left by an earlier run: {}: {}", name, os_error_text(errno));
            continue;
        }
        log::info(log::MAIN, "Removed a recording left by an earlier run: {} ({} bytes)", name, info.st_size);
    }
}

void spawn_recording_cleanup(shell::App const& app)
{
    auto leftovers = dictation::list_recording_leftovers(app.folders());
    if (!leftovers) {
        log::warn(log::MAIN, "Could not look for recordings left by an earlier run: {}", leftovers.error());
        return;
    }
    if (leftovers->empty())
        return;
    // The task owns the list, as this function returns without waiting.
    app.runtime().spawn([files = std::move(*leftovers)] { remove_recording_leftovers(files); });
}

} // namespace quill
