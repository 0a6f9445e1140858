// hotkeys/hotkey_file.h: "hotkey.json", the file that keeps the user's shortcut across restarts.
//
// Its content is one record, HotkeyConfigFile { combo }, written with an indent of two spaces and
// no line feed at the end:
//   {\n  "combo": "CTRL+Space"\n}
// It is read strictly (an object with exactly one string "combo", or the array form ["..."]), and
// every problem reads as "no stored combo". Only the hotkey manager reads and writes it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "shell/folders.h"

namespace quill::hotkeys {

inline constexpr char const* HOTKEY_CONFIG_FILE = "hotkey.json";

// The file in the program's configuration folder; none when that folder cannot be resolved.
std::optional<std::filesystem::path> hotkey_config_path(shell::Folders const& folders);

// The file's exact bytes for a combo. Fails "Failed to serialize hotkey config: {}".
Result<std::string> serialize_hotkey_config(std::string_view combo);

// Writes the file, creating its folder first, through a temporary file beside it that is renamed
// over it (a link is followed and stays), so a save that fails leaves the old file whole. Fails with
//   "Failed to create hotkey config directory {folder}: {reason}"
//   "Failed to serialize hotkey config: {reason}"
//   "Failed to persist hotkey config {file}: {reason}"
Result<void> save_hotkey_config(std::filesystem::path const& path, std::string_view combo);

// The stored combo with Unicode white space trimmed from both ends; none when the file is missing,
// unreadable, not UTF-8, not the record, or the combo is blank. Never fails, logs nothing.
std::optional<std::string> load_hotkey_config(std::filesystem::path const& path);

} // namespace quill::hotkeys
