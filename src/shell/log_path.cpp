// shell/log_path.cpp
#include "shell/log_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "common/text.h"
#include "logging/log.h"

namespace quill {

namespace fs = std::filesystem;

LogPathCache LOG_PATH;

namespace {

fs::path choose_log_dir(LogFolders const& folders)
{
    if (folders.log_dir)
        return *folders.log_dir;
    if (folders.data_dir)
        return *folders.data_dir;
    return folders.temp_dir;
}

// Creates the file empty unless something already stands at the path.
Result<void> ensure_file(fs::path const& path)
{
    std::error_code ignored;
    if (fs::exists(fs::status(path, ignored)))
        return {};
    // O_CREAT without O_TRUNC: a file that appeared in the meantime keeps its content.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return fail(os_error_text(errno));
    ::close(fd);
    return {};
}

} // namespace

LogFolders log_folders(shell::Folders const& folders)
{
    return { folders.app_log_dir(), folders.app_data_dir(), folders.temp_dir() };
}

Result<fs::path> LogPathCache::resolve(LogFolders const& folders)
{
    fs::path path;
    {
        auto cached = m_path.lock();
        if (!cached)
            return fail("Log path mutex poisoned");
        if (**cached) {
            path = ***cached;
        } else {
            auto dir = choose_log_dir(folders);
            std::error_code error;
            fs::create_directories(dir, error);
            if (error)
                return fail(fmt::format("Unable to create log dir {}: {}", dir.string(), os_error_text(error.value())));
            path = dir / LOG_FILE_NAME;
            **cached = path;
        }
    }
    // The file test runs outside the lock; the path stays cached even when the file cannot be made.
    if (auto made = ensure_file(path); !made)
        return fail(fmt::format("Unable to create log file {}: {}", path.string(), made.error()));
    return path;
}

std::optional<fs::path> LogPathCache::cached()
{
    auto cached = m_path.lock();
    if (!cached)
        return std::nullopt;
    return **cached;
}

Result<fs::path> resolve_log_path(shell::App const& app) { return LOG_PATH.resolve(log_folders(app.folders())); }

std::optional<fs::path> cached_log_path() { return LOG_PATH.cached(); }

void log_warning(std::string message)
{
    if (log::enabled(log::Level::Warn, log::LOGGING))
        log::write(log::Level::Warn, log::LOGGING, message);
}

} // namespace quill
