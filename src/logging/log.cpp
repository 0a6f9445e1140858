// logging/log.cpp: records to standard output and to one size-limited log file.
//
// Layout of a record: "[2026-12-16][07:31:02][quillotrane][INFO] message". The file rule: before a
// record is written, when the file is not empty and its size plus the record would pass the limit,
// the file is deleted and begun afresh with that record (so only one file is ever kept, and a
// record larger than the limit stands alone in a new file).
#include "logging/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>

namespace quill::log {

namespace {

struct Facility {
    std::mutex mutex;
    Config config;
    std::filesystem::path file;   // Empty: no file target.
    int fd { -1 };
    std::size_t file_size { 0 };
};

Facility& facility()
{
    static Facility* instance = new Facility();   // Never destroyed: threads may log during exit.
    return *instance;
}

char const* level_name(Level level)
{
    switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Off: break;
    }
    return "OFF";
}

// True when target is `prefix` or lies below it ("a::b" is below "a").
bool target_matches(std::string_view target, std::string_view prefix)
{
    if (!target.starts_with(prefix))
        return false;
    return target.size() == prefix.size() || target.substr(prefix.size()).starts_with("::");
}

Level level_for(Config const& config, std::string_view target)
{
    Level level = config.level;
    std::size_t best = 0;
    for (auto const& [prefix, prefix_level] : config.target_levels) {
        if (prefix.size() >= best && target_matches(target, prefix)) {
            best = prefix.size();
            level = prefix_level;
        }
    }
    return level;
}

void close_file(Facility& f)
{
    if (f.fd >= 0)
        ::close(f.fd);
    f.fd = -1;
    f.file_size = 0;
}

bool open_file(Facility& f)
{
    f.fd = ::open(f.file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (f.fd < 0)
        return false;
    struct stat info {};
    f.file_size = ::fstat(f.fd, &info) == 0 ? static_cast<std::size_t>(info.st_size) : 0;
    return true;
}

void write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        auto written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void write_to_file(Facility& f, std::string_view record)
{
    if (f.file.empty())
        return;
    // The file may have been deleted or replaced behind our back: follow the path, not the handle.
    struct stat on_disk {};
    struct stat open_one {};
    if (f.fd >= 0 && (::stat(f.file.c_str(), &on_disk) != 0 || ::fstat(f.fd, &open_one) != 0
                         || on_disk.st_ino != open_one.st_ino || on_disk.st_dev != open_one.st_dev))
        close_file(f);
    if (f.fd < 0 && !open_file(f))
        return;
    if (f.file_size > 0 && f.file_size + record.size() > f.config.max_file_bytes) {
        close_file(f);
        ::unlink(f.file.c_str());
        if (!open_file(f))
            return;
    }
    write_all(f.fd, record);
    f.file_size += record.size();
}

std::string format_record(Level level, std::string_view target, std::string_view message)
{
    auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local {};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "[%Y-%m-%d][%H:%M:%S]", &local);
    return fmt::format("{}[{}][{}] {}\n", stamp, target, level_name(level), message);
}

} // namespace

void init(Config config)
{
    auto& f = facility();
    std::scoped_lock lock(f.mutex);
    close_file(f);
    f.file.clear();
    f.config = std::move(config);
    if (f.config.log_dir.empty() || f.config.file_name.empty())
        return;
    std::error_code error;
    std::filesystem::create_directories(f.config.log_dir, error);
    f.file = f.config.log_dir / f.config.file_name;
    if (!open_file(f)) {
        std::fprintf(stderr, "Could not open log file '%s': %s\n", f.file.c_str(), std::strerror(errno));
        f.file.clear();
    }
}

bool enabled(Level level, std::string_view target)
{
    auto& f = facility();
    std::scoped_lock lock(f.mutex);
    return level != Level::Off && level <= level_for(f.config, target);
}

void write(Level level, std::string_view target, std::string_view message)
{
    auto& f = facility();
    std::scoped_lock lock(f.mutex);
    if (level == Level::Off || level > level_for(f.config, target))
        return;
    auto record = format_record(level, target, message);
    if (f.config.to_stdout) {
        std::fwrite(record.data(), 1, record.size(), stdout);
        std::fflush(stdout);
    }
    write_to_file(f, record);
}

std::filesystem::path file_path()
{
    auto& f = facility();
    std::scoped_lock lock(f.mutex);
    return f.file;
}

} // namespace quill::log
