// settings/settings_store.cpp
#include "settings/settings_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "common/text.h"

namespace quill {

namespace fs = std::filesystem;

namespace {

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

Result<void> write_file_atomically(fs::path const& path, std::string_view content, mode_t mode)
{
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
        auto parsed = Json::parse(*text, nullptr, false);
        if (!parsed.is_discarded() && parsed.is_object())
            entries = std::move(parsed);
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
