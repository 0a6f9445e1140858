// hotkeys/hotkey_file.cpp
#include "hotkeys/hotkey_file.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "common/atomic_file.h"
#include "common/json.h"
#include "common/strict_json.h"
#include "common/text.h"

namespace quill::hotkeys {

namespace fs = std::filesystem;

namespace {

namespace sj = strict_json;

sj::RecordSpec const HOTKEY_CONFIG_FILE_RECORD { "HotkeyConfigFile", { { "combo", sj::STRING } } };

// Readable by all, as a file made with the usual umask of 022 was.
constexpr mode_t HOTKEY_CONFIG_MODE = 0644;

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
    // Through a temporary file and a rename: a save that fails part way (a full disk) leaves the
    // stored shortcut whole, where an in-place rewrite would leave a cut file that reads as none.
    if (auto replaced = replace_file_content(path, bytes, HOTKEY_CONFIG_MODE); !replaced)
        return fail(fmt::format("Failed to persist hotkey config {}: {}", path.string(), replaced.error().reason));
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
