// shell/log_path.h: the program's own log path, resolved once and kept for the run.
//
// The path is "glimmer-drift.log" in the per-user log folder. The settings reply shows it and the
// error report names it; the file is created empty when missing and otherwise left alone.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/poisonable.h"
#include "common/result.h"
#include "shell/app.h"
#include "shell/folders.h"

namespace quill {

inline constexpr char const* LOG_FILE_NAME = "glimmer-drift.log";

// The folders a log path may live in, in the order they are tried: the first that can be determined
// wins.
struct LogFolders {
    Result<std::filesystem::path> log_dir;    // "logs" in the local application-data folder.
    Result<std::filesystem::path> data_dir;   // The application-data folder.
    std::filesystem::path temp_dir;           // The system's temporary folder.
};
LogFolders log_folders(shell::Folders const& folders);

// A resolved log path, kept behind a poisonable lock. Any thread.
class LogPathCache {
public:
    // Gives the cached path, or chooses and creates the folder and caches the path in it. Then
    // creates the file empty when it is missing. Failures: "Log path mutex poisoned",
    // "Unable to create log dir {}: {}" (nothing cached, so a later call tries again) and
    // "Unable to create log file {}: {}" (the path stays cached).
    Result<std::filesystem::path> resolve(LogFolders const& folders);
    // The cached path; none when nothing is cached or the lock is poisoned.
    std::optional<std::filesystem::path> cached();

private:
    Poisonable<std::optional<std::filesystem::path>> m_path;
};

// The process-wide cache: filled by the first successful resolution, never cleared.
extern LogPathCache LOG_PATH;

// LOG_PATH.resolve with the application's folders.
Result<std::filesystem::path> resolve_log_path(shell::App const& app);
// LOG_PATH.cached().
std::optional<std::filesystem::path> cached_log_path();

// One warn record with the text as its message (target "quillotrane::logging"), for code that only
// has a message text. Any thread.
void log_warning(std::string message);

} // namespace quill
