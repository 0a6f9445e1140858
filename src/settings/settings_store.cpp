// settings/settings_store.cpp
#include "settings/settings_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "common/strict_json.h"
#include "common/text.h"

namespace quill {

namespace fs = std::filesystem;

namespace {

// As many links as the system itself follows in one path.
constexpr int MAX_LINK_HOPS = 40;

// The file a save replaces: path itself, or, when path is a symbolic link, the file at the end of
// its chain of links (it need not exist yet), so that the links stay as the user made them.
Result<fs::path> final_target(fs::path const& path)
{
    fs::path at = path;
    for (int hop = 0; hop <= MAX_LINK_HOPS; ++hop) {
        struct stat info {};
        if (::lstat(at.c_str(), &info) != 0) {
            if (errno == ENOENT)
                return at;
            return fail(fmt::format("'{}': {}", at.string(), os_error_text(errno)));
        }
        if (!S_ISLNK(info.st_mode))
            return at;
        std::error_code error;
        fs::path target = fs::read_symlink(at, error);
        if (error)
            return fail(fmt::format("'{}': {}", at.string(), os_error_text(error.value())));
        at = target.is_absolute() ? target : at.parent_path() / target;
    }
    return fail(fmt::format("'{}': {}", path.string(), os_error_text(ELOOP)));
}

Result<void> write_all(int fd, std::string_view content)
{
    while (!content.empty()) {
        ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return fail(os_error_text(errno));
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

} // namespace

Result<void> write_file_atomically(fs::path const& link_or_file, std::string_view content, mode_t mode)
{
    auto target = final_target(link_or_file);
    if (!target)
        return fail(fmt::format("Could not write '{}': {}", link_or_file.string(), target.error()));
    fs::path const& path = *target;
    auto temp = path.parent_path() / ("." + path.filename().string() + ".XXXXXX");
    std::string temp_name = temp.string();
    int fd = ::mkostemp(temp_name.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(fmt::format("Could not create a temporary file beside '{}': {}", path.string(), os_error_text(errno)));

    auto written = [&]() -> Result<void> {
        if (::fchmod(fd, mode) != 0)
            return fail(os_error_text(errno));
        QUILL_TRY(write_all(fd, content));
        if (::fsync(fd) != 0)
            return fail(os_error_text(errno));
        return {};
    }();
    if (::close(fd) != 0 && written)
        written = fail(os_error_text(errno));
    if (written && ::rename(temp_name.c_str(), path.c_str()) != 0)
        written = fail(os_error_text(errno));
    if (!written) {
        ::unlink(temp_name.c_str());
        return fail(fmt::format("Could not write '{}': {}", path.string(), written.error()));
    }
    return {};
}

Result<std::string> read_whole_file(fs::path const& path, bool* missing)
{
    if (missing)
        *missing = false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (missing && errno == ENOENT)
            *missing = true;
        return fail(fmt::format("Could not read '{}': {}", path.string(), os_error_text(errno)));
    }
    std::string content;
    char buffer[8192];
    while (true) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            int code = errno;
            ::close(fd);
            return fail(fmt::format("Could not read '{}': {}", path.string(), os_error_text(code)));
        }
        if (got == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return content;
}

JsonStore::JsonStore(fs::path path, Json entries)
    : m_path(std::move(path))
    , m_entries(std::move(entries))
{
}

Result<JsonStore> JsonStore::open(fs::path path)
{
    bool missing = false;
    auto text = read_whole_file(path, &missing);
    if (!text && !missing)
        return fail(text.error());
    Json entries = Json::object();
    if (text) {
        auto parsed = strict_json::read_json(*text, strict_json::ANY);
        if (parsed && parsed->is_object())
            entries = std::move(*parsed);
        // Well-formed but nested too deeply to read: what it holds cannot be kept, so it is not
        // replaced either.
        if (!parsed && parsed.error().starts_with(strict_json::NESTING_REFUSAL))
            return fail(fmt::format("Could not read '{}': it is nested deeper than {} levels ({})", path.string(),
                strict_json::MAX_NESTING, parsed.error()));
    }
    return JsonStore(std::move(path), std::move(entries));
}

void JsonStore::set(std::string const& key, Json value) { m_entries[key] = std::move(value); }

Result<void> JsonStore::save() const
{
    std::error_code error;
    fs::create_directories(m_path.parent_path(), error);
    if (error)
        return fail(fmt::format("Could not create '{}': {}", m_path.parent_path().string(), os_error_text(error.value())));
    return write_file_atomically(m_path, m_entries.dump(2) + "\n", 0600);
}

} // namespace quill
