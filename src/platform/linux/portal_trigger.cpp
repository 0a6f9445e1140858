// platform/linux/portal_trigger.cpp
#include "platform/linux/portal_trigger.h"

#include <utility>

namespace quill::platform {

namespace {

// Letters, digits, function and keypad digit keys follow from their ranges; the rest are named here.
constexpr std::pair<Key, std::string_view> NAMED_KEYS[] = {
    { Key::NumpadAdd, "KP_Add" }, { Key::NumpadSubtract, "KP_Subtract" }, { Key::NumpadMultiply, "KP_Multiply" },
    { Key::NumpadDivide, "KP_Divide" }, { Key::NumpadDecimal, "KP_Decimal" }, { Key::NumpadComma, "KP_Separator" },
    { Key::NumpadEnter, "KP_Enter" }, { Key::NumpadEqual, "KP_Equal" },
    { Key::ArrowUp, "Up" }, { Key::ArrowDown, "Down" }, { Key::ArrowLeft, "Left" }, { Key::ArrowRight, "Right" },
    { Key::Space, "space" }, { Key::Enter, "Return" }, { Key::Tab, "Tab" }, { Key::Escape, "Escape" },
    { Key::Backspace, "BackSpace" }, { Key::Delete, "Delete" }, { Key::Insert, "Insert" }, { Key::Home, "Home" },
    { Key::End, "End" }, { Key::PageUp, "Prior" }, { Key::PageDown, "Next" }, { Key::CapsLock, "Caps_Lock" },
    { Key::NumLock, "Num_Lock" }, { Key::ScrollLock, "Scroll_Lock" }, { Key::PrintScreen, "Print" },
    { Key::Pause, "Pause" }, { Key::Minus, "minus" }, { Key::Equal, "equal" }, { Key::BracketLeft, "bracketleft" },
    { Key::BracketRight, "bracketright" }, { Key::Backslash, "backslash" }, { Key::Semicolon, "semicolon" },
    { Key::Quote, "apostrophe" }, { Key::Backquote, "grave" }, { Key::Comma, "comma" }, { Key::Period, "period" },
    { Key::Slash, "slash" },
    { Key::MediaPlayPause, "XF86AudioPlay" }, { Key::MediaStop, "XF86AudioStop" }, { Key::MediaTrackNext, "XF86AudioNext" },
    { Key::MediaTrackPrevious, "XF86AudioPrev" }, { Key::AudioVolumeUp, "XF86AudioRaiseVolume" },
    { Key::AudioVolumeDown, "XF86AudioLowerVolume" }, { Key::AudioVolumeMute, "XF86AudioMute" },
};

// Entries stand in the order of the enumerators from Key::KeyA to Key::KeyZ, since the name is
// picked by distance from KeyA. They are lower case because xkb names the unshifted key so; "K" is
// a different keysym.
constexpr std::string_view LETTERS[] = { "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o",
    "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z" };
constexpr std::string_view DIGITS[] = { "0", "1", "2", "3", "4", "5", "6", "7", "8", "9" };
// Starts at F1, not F0, so an index is one less than the key's number: F5 is entry 4.
constexpr std::string_view FUNCTION_KEYS[] = { "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11",
    "F12", "F13", "F14", "F15", "F16", "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24" };
constexpr std::string_view KEYPAD_DIGITS[] = { "KP_0", "KP_1", "KP_2", "KP_3", "KP_4", "KP_5", "KP_6", "KP_7",
    "KP_8", "KP_9" };

// Needs key at or after first: the subtraction is unsigned, so an earlier key would wrap to a huge
// index. The range tests in xkb_key_name ensure this before each call.
std::size_t offset(Key key, Key first) { return static_cast<std::size_t>(key) - static_cast<std::size_t>(first); }

} // namespace

// The view returned points into string literals, so it stays valid for the whole run and callers
// need not copy it.
std::string_view xkb_key_name(Key key)
{
    // Each range test relies on its keys being consecutive in Key and as many as its table has
    // entries. An enumerator put in between would shift the later names and let the last index run
    // past the table.
    if (key >= Key::KeyA && key <= Key::KeyZ)
        return LETTERS[offset(key, Key::KeyA)];
    if (key >= Key::Digit0 && key <= Key::Digit9)
        return DIGITS[offset(key, Key::Digit0)];
    if (key >= Key::F1 && key <= Key::F24)
        return FUNCTION_KEYS[offset(key, Key::F1)];
    if (key >= Key::Numpad0 && key <= Key::Numpad9)
        return KEYPAD_DIGITS[offset(key, Key::Numpad0)];
    for (auto const& [named, name] : NAMED_KEYS) {
        if (named == key)
            return name;
    }
    return {};   // Every key is covered above; the test checks each one.
}

std::string portal_trigger(Shortcut const& shortcut)
{
    // The order of this table, not the order the user typed, fixes the order in the trigger:
    // "shift+ctrl+KeyK" gives "CTRL+SHIFT+k".
    constexpr std::pair<std::uint8_t, std::string_view> MODIFIERS[] = {
        { MODIFIER_CTRL, "CTRL" }, { MODIFIER_ALT, "ALT" }, { MODIFIER_SHIFT, "SHIFT" }, { MODIFIER_SUPER, "LOGO" },
    };
    std::string trigger;
    for (auto const& [bit, name] : MODIFIERS) {
        if (shortcut.modifiers & bit) {
            trigger += name;
            // Each modifier brings its own "+", so the key can follow directly and a shortcut
            // without modifiers is the bare name, such as "F24".
            trigger += '+';
        }
    }
    trigger += xkb_key_name(shortcut.key);
    return trigger;
}

} // namespace quill::platform
