// platform/shortcut.h: a system-wide shortcut as the hotkey facility knows it, and its text form.
//
// A shortcut text is "+"-separated tokens, letters in any case: modifier words first, then exactly
// one key, written as the page's physical key codes ("KeyK", "Digit5", "Space", "F5", "ArrowUp",
// "NumpadAdd", "AudioVolumeUp") or as a single letter, digit or punctuation character ("K", "5",
// "-"). Modifier words: CTRL, CONTROL, CMDORCTRL, CMDORCONTROL, COMMANDORCTRL, COMMANDORCONTROL
// (Ctrl); ALT, OPTION (Alt); SHIFT; SUPER, CMD, COMMAND (Super). Parsing is pure and display-free;
// the desktop's own names for the keys live with each facility.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace quill::platform {

// Every key a shortcut can name, by its physical key code.
#define QUILL_SHORTCUT_KEYS(X)                                                                      \
    X(KeyA) X(KeyB) X(KeyC) X(KeyD) X(KeyE) X(KeyF) X(KeyG) X(KeyH) X(KeyI) X(KeyJ) X(KeyK)         \
    X(KeyL) X(KeyM) X(KeyN) X(KeyO) X(KeyP) X(KeyQ) X(KeyR) X(KeyS) X(KeyT) X(KeyU) X(KeyV)         \
    X(KeyW) X(KeyX) X(KeyY) X(KeyZ)                                                                 \
    X(Digit0) X(Digit1) X(Digit2) X(Digit3) X(Digit4) X(Digit5) X(Digit6) X(Digit7) X(Digit8)       \
    X(Digit9)                                                                                       \
    X(F1) X(F2) X(F3) X(F4) X(F5) X(F6) X(F7) X(F8) X(F9) X(F10) X(F11) X(F12) X(F13) X(F14)        \
    X(F15) X(F16) X(F17) X(F18) X(F19) X(F20) X(F21) X(F22) X(F23) X(F24)                           \
    X(Numpad0) X(Numpad1) X(Numpad2) X(Numpad3) X(Numpad4) X(Numpad5) X(Numpad6) X(Numpad7)         \
    X(Numpad8) X(Numpad9) X(NumpadAdd) X(NumpadSubtract) X(NumpadMultiply) X(NumpadDivide)          \
    X(NumpadDecimal) X(NumpadComma) X(NumpadEnter) X(NumpadEqual)                                   \
    X(ArrowUp) X(ArrowDown) X(ArrowLeft) X(ArrowRight)                                              \
    X(Space) X(Enter) X(Tab) X(Escape) X(Backspace) X(Delete) X(Insert) X(Home) X(End) X(PageUp)    \
    X(PageDown) X(CapsLock) X(NumLock) X(ScrollLock) X(PrintScreen) X(Pause)                        \
    X(Minus) X(Equal) X(BracketLeft) X(BracketRight) X(Backslash) X(Semicolon) X(Quote)             \
    X(Backquote) X(Comma) X(Period) X(Slash)                                                        \
    X(MediaPlayPause) X(MediaStop) X(MediaTrackNext) X(MediaTrackPrevious)                          \
    X(AudioVolumeUp) X(AudioVolumeDown) X(AudioVolumeMute)

enum class Key : std::uint16_t {
#define QUILL_KEY_ENUMERATOR(name) name,
    QUILL_SHORTCUT_KEYS(QUILL_KEY_ENUMERATOR)
#undef QUILL_KEY_ENUMERATOR
};

// A set of modifiers, one bit each.
enum Modifier : std::uint8_t {
    MODIFIER_NONE = 0,
    MODIFIER_ALT = 1 << 0,
    MODIFIER_CTRL = 1 << 1,
    MODIFIER_SHIFT = 1 << 2,
    MODIFIER_SUPER = 1 << 3,
};

struct Shortcut {
    std::uint8_t modifiers { MODIFIER_NONE };   // Modifier bits.
    Key key { Key::Space };

    // The identifier the facility reports presses with; it follows from the modifiers and the key,
    // so two texts that name the same keys give the same identifier.
    std::uint32_t id() const { return (std::uint32_t(modifiers) << 16) | std::uint32_t(key); }

    bool operator==(Shortcut const&) const = default;
};

// The key code a key is written as ("KeyK", "Space").
std::string_view key_code_name(Key key);

// Reads a shortcut text. Refusals, with the whole text or the offending token in place of {}:
//   "Found empty token while parsing hotkey: {}"               (an empty piece, as in "CTRL+" or "")
//   "Invalid hotkey format: \"{}\", an hotkey should have ..."  (no key, a second key, a modifier after the key)
//   "Couldn't recognize \"{}\" as a valid key for hotkey, ..." (a key name it does not know)
Result<Shortcut> parse_shortcut(std::string_view text);

inline constexpr std::string_view TAB_SHORTCUT_TEXT
    = "Tab and Shift + Tab move the focus in every program, so they cannot be the global hotkey: add Ctrl, Alt, or Super";
inline constexpr std::string_view SHIFT_ONLY_SHORTCUT_TEXT
    = "A global hotkey whose only modifier is Shift would take that key from typing in every program: add Ctrl, Alt, "
      "or Super";

// Why a shortcut that parses cannot be the program's global hotkey, or none when it can: Tab and
// Shift+Tab (TAB_SHORTCUT_TEXT), and any shortcut whose only modifier is Shift
// (SHIFT_ONLY_SHORTCUT_TEXT), would take keys from every other program.
std::optional<std::string_view> global_shortcut_problem(Shortcut const& shortcut);

// How errors name a shortcut: its modifiers, key and identifier, e.g. "CTRL+SHIFT+KeyK (id 393226)".
std::string describe_shortcut(Shortcut const& shortcut);

} // namespace quill::platform
