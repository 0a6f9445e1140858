// hotkeys/hotkey_file.cpp
#include "hotkeys/hotkey_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "common/json.h"
#include "common/strict_json.h"
#include "common/text.h"

namespace quill::hotkeys {

namespace fs = std::filesystem;

namespace {

namespace sj = strict_json;

sj::RecordSpec const HOTKEY_CONFIG_FILE_RECORD { "HotkeyConfigFile", { { "combo", sj::STRING } } };

// Writes all of content to a new or truncated file; the system's reason on failure.
Result<void> write_whole_file(fs::path const& path, std::string_view content)
{
    int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return fail(os_error_text(errno));
    while (!content.empty()) {
        ssize_t const written = ::write(fd, content.data(), content.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0) {
            int const code = errno;
            ::close(fd);
            return fail(os_error_text(code));
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    if (::close(fd) != 0)
        return fail(os_error_text(errno));
    return {};
}

} // namespace

std::optional<fs::path> hotkey_config_path(shell::Folders const& folders)
{
    auto folder = folders.app_config_dir();
    if (!folder)
        return std::nullopt;
    return *folder / HOTKEY_CONFIG_FILE;
}

Result<std::string> serialize_hotkey_config(std::string_view combo)
{
    try {
        // Quotation marks, backslashes and control characters escaped; everything else as UTF-8.
        auto const value = Json(std::string(combo)).dump(-1, ' ', false, Json::error_handler_t::strict);
        return fmt::format("{{\n  \"combo\": {}\n}}", value);
    } catch (Json::exception const& error) {
        return fail(fmt::format("Failed to serialize hotkey config: {}", error.what()));
    }
}

Result<void> save_hotkey_config(fs::path const& path, std::string_view combo)
{
    if (path.has_parent_path()) {
        std::error_code error;
        fs::create_directories(path.parent_path(), error);
        if (error)
            return fail(fmt::format("Failed to create hotkey config directory {}: {}", path.parent_path().string(), os_error_text(error.value())));
    }
    auto const bytes = QUILL_TRY(serialize_hotkey_config(combo));
    if (auto written = write_whole_file(path, bytes); !written)
        return fail(fmt::format("Failed to persist hotkey config {}: {}", path.string(), written.error()));
    return {};
}

std::optional<std::string> load_hotkey_config(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream content;
    content << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    auto const text = content.str();
    if (!is_valid_utf8(text))
        return std::nullopt;
    auto record = sj::read_record(text, HOTKEY_CONFIG_FILE_RECORD);
    if (!record)
        return std::nullopt;
    auto const combo = trim_unicode(record->at("combo").get_ref<std::string const&>());
    if (combo.empty())
        return std::nullopt;
    return std::string(combo);
}

} // namespace quill::hotkeys
