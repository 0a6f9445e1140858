// settings/settings_store.cpp
#include "settings/settings_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "common/strict_json.h"
#include "common/text.h"

namespace quill {

namespace fs = std::filesystem;

// Reads whole files and keeps a JSON object in memory between open, set and save. JsonStore::open
// uses the missing flag to tell an absent file, which gives an empty store, from an unreadable
// one, which is an error. set changes memory only; nothing reaches the disk until save writes all
// entries back.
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
            // Kept before close, which may overwrite errno.
            int code = errno;
            ::close(fd);
            return fail(fmt::format("Could not read '{}': {}", path.string(), os_error_text(code)));
        }
        if (got == 0)
            break;
        // Appended by length, so NUL bytes in the file survive.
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
        // For other text, including a valid array or number, entries stays the empty object.
        if (parsed && parsed->is_object())
            entries = std::move(*parsed);
        // Well-formed but nested too deeply to read: what it holds cannot be kept, so it is not
        // replaced either.
        if (!parsed && parsed.error().kind() == ErrorKind::NestingTooDeep)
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
    // Mode 0600 lets only the owner read or write the file.
    return write_file_atomically(m_path, m_entries.dump(2) + "\n", 0600);
}

} // namespace quill
