// The keymap against the real X server of the headless desktop and its layouts. Skipped without a
// display.
#include "platform/linux/x11_keymap.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/desktop_keymap.h"

// After the test framework: Xlib's macros (None, Bool, ...) would break its headers.
#include <X11/Xlib.h>

namespace quill::platform {
namespace {

constexpr Key ALL_KEYS[] = {
#define QUILL_KEY_VALUE(name) Key::name,
    QUILL_SHORTCUT_KEYS(QUILL_KEY_VALUE)
#undef QUILL_KEY_VALUE
};

// Each key code of the page and the symbol a US board types on that key (unshifted, or with NumLock
// on for the keypad), or none where the US layout types no symbol of the key's own on it.
struct UsKey {
    std::string code;
    std::optional<std::string> symbol;
};

std::vector<UsKey> us_keys()
{
    std::vector<UsKey> keys;
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        keys.push_back({ std::string("Key") + letter, std::string(1, static_cast<char>(letter - 'A' + 'a')) });
    for (int digit = 0; digit <= 9; ++digit) {
        keys.push_back({ "Digit" + std::to_string(digit), std::to_string(digit) });
        keys.push_back({ "Numpad" + std::to_string(digit), "KP_" + std::to_string(digit) });
    }
    for (int number = 1; number <= 24; ++number) {
        // F13 and up type launcher symbols (XF86Tools, ...) under "us".
        keys.push_back({ "F" + std::to_string(number), number <= 12 ? std::optional("F" + std::to_string(number)) : std::nullopt });
    }
    UsKey const named[] = {
        { "NumpadAdd", "KP_Add" }, { "NumpadSubtract", "KP_Subtract" }, { "NumpadMultiply", "KP_Multiply" },
        { "NumpadDivide", "KP_Divide" }, { "NumpadDecimal", "KP_Delete" }, { "NumpadEnter", "KP_Enter" },
        { "NumpadEqual", "KP_Equal" }, { "NumpadComma", std::nullopt },   // Types KP_Decimal, as NumpadDecimal does.
        { "ArrowUp", "Up" }, { "ArrowDown", "Down" }, { "ArrowLeft", "Left" }, { "ArrowRight", "Right" },
        { "Space", "space" }, { "Enter", "Return" }, { "Tab", "Tab" }, { "Escape", "Escape" },
        { "Backspace", "BackSpace" }, { "Delete", "Delete" }, { "Insert", "Insert" }, { "Home", "Home" },
        { "End", "End" }, { "PageUp", "Prior" }, { "PageDown", "Next" }, { "CapsLock", "Caps_Lock" },
        { "NumLock", "Num_Lock" }, { "ScrollLock", "Scroll_Lock" }, { "PrintScreen", "Print" }, { "Pause", "Pause" },
        { "Minus", "minus" }, { "Equal", "equal" }, { "BracketLeft", "bracketleft" }, { "BracketRight", "bracketright" },
        { "Backslash", "backslash" }, { "Semicolon", "semicolon" }, { "Quote", "apostrophe" }, { "Backquote", "grave" },
        { "Comma", "comma" }, { "Period", "period" }, { "Slash", "slash" },
        { "MediaPlayPause", "XF86AudioPlay" }, { "MediaStop", "XF86AudioStop" }, { "MediaTrackNext", "XF86AudioNext" },
        { "MediaTrackPrevious", "XF86AudioPrev" }, { "AudioVolumeUp", "XF86AudioRaiseVolume" },
        { "AudioVolumeDown", "XF86AudioLowerVolume" }, { "AudioVolumeMute", "XF86AudioMute" },
    };
    keys.insert(keys.end(), std::begin(named), std::end(named));
    return keys;
}

class X11KeymapTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY") || !(display = XOpenDisplay(nullptr)))
            GTEST_SKIP() << "needs an X display (run under scripts/headless-desktop.sh)";
    }
    void TearDown() override
    {
        if (display)
            XCloseDisplay(display);
    }

    Display* display { nullptr };
};

TEST_F(X11KeymapTest, EveryKeyIsTheKeyOnWhichAUsBoardTypesItsSymbol)
{
    auto const keymap = X11Keymap::read(display);
    auto const keys = us_keys();
    EXPECT_EQ(keys.size(), std::size(ALL_KEYS)) << "every key the page can name is in the table";
    for (auto const& [code, symbol] : keys) {
        SCOPED_TRACE(code);
        auto const key = parse_shortcut(code).value().key;
        EXPECT_NE(keymap.keycode_for(key), 0u) << "the desktop's keyboard has the key";
        if (symbol) {
            KeyCode const typing = XKeysymToKeycode(display, XStringToKeysym(symbol->c_str()));
            ASSERT_NE(typing, 0) << "the us layout types " << *symbol;
            EXPECT_EQ(keymap.keycode_for(key), typing);
        }
    }
}

TEST_F(X11KeymapTest, EveryKeyKeepsItsKeycodeWhateverTheLayout)
{
    fixtures::DesktopKeymap desktop;
    auto const us = X11Keymap::read(display);
    for (char const* layout : { "de", "fr", "ru", "us -variant dvorak", "gr" }) {
        SCOPED_TRACE(layout);
        ASSERT_TRUE(desktop.set_layout(layout));
        auto const other = X11Keymap::read(display);
        for (Key key : ALL_KEYS)
            EXPECT_EQ(other.keycode_for(key), us.keycode_for(key)) << key_code_name(key);
        EXPECT_EQ(other.masks(), us.masks());
    }
}

} // namespace
} // namespace quill::platform
