// hotkeys/hotkey_status.h: how the front end sees the registered shortcut, and its display text.
//
// The display text is computed from the combo text alone ("CTRL+SHIFT+KeyK" shows
// "Ctrl + Shift + K"); the combo itself is never rewritten. Both functions are pure and never fail.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace quill::hotkeys {

struct HotkeyStatus {
    bool ok { false };
    std::string message;                      // "{} hotkey ready" with the display text when ok.
    std::optional<std::string> accelerator;   // The display text; none when no shortcut could be prepared.

    bool operator==(HotkeyStatus const&) const = default;
};

// {"ok", "message", "accelerator"} in this order; no accelerator is written as null.
Json to_json(HotkeyStatus const& status);

// The status of a registered combo: ok, its display text, "{} hotkey ready".
HotkeyStatus hotkey_status_for(std::string_view combo);

// The display text of one key token: "KeyK" -> "K", "Numpad7" -> "Num 7", "PageUp" -> "Page Up",
// "f5" -> "F5".
std::string key_display_name(std::string_view token);

} // namespace quill::hotkeys
