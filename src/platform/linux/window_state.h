// platform/linux/window_state.h: the saved size, position and modes of the program's windows.
//
// Kept in ".window-state.json" in the application configuration folder, one object per window
// label: {"main":{"width":600,"height":700,"x":10,"y":20,"maximized":false,"visible":true,
// "decorated":true,"fullscreen":false}}. Sizes and positions are logical pixels. The file is
// replaced whole (written beside it, then renamed), so a crash never leaves half a file.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "common/json.h"
#include "common/result.h"

namespace quill::platform {

inline constexpr char const* WINDOW_STATE_FILE = ".window-state.json";

struct WindowState {
    int width { 0 };
    int height { 0 };
    std::optional<int> x;   // None: the system places the window.
    std::optional<int> y;
    bool maximized { false };
    bool visible { true };
    bool decorated { true };
    bool fullscreen { false };
    bool operator==(WindowState const&) const = default;
};

using WindowStates = std::map<std::string, WindowState, std::less<>>;

Json to_json(WindowState const& state);

// The state in value, or none when it is not one: sizes must be whole numbers from 1 to 100,000 and
// positions whole numbers within +-1,000,000; a position comes as both coordinates or not at all.
std::optional<WindowState> window_state_from_json(Json const& value);

// Every valid entry of the file. A missing file gives no entries; a file that cannot be read or is
// not a JSON object fails (the caller then starts from the defaults). Invalid entries are skipped.
Result<WindowStates> read_window_states(std::filesystem::path const& file);

// Replaces the file with states, creating its folder when missing.
Result<void> write_window_states(std::filesystem::path const& file, WindowStates const& states);

} // namespace quill::platform
