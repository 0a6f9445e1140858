/*
 * Checks the display text of shortcuts and the JSON form of their status against exact expected
 * strings. One table feeds whole combos through hotkey_status_for, which covers splitting,
 * trimming and modifier names; another calls key_display_name directly, so a fault in the key
 * rules can be told from one in the splitting. The last test compares serialized text, including a
 * status built by hand to stand for a failure. The functions share no state, so the tests need no
 * fixture and can run in any order.
 */
#include "hotkeys/hotkey_status.h"

#include <gtest/gtest.h>

namespace quill::hotkeys {
namespace {

TEST(HotkeyStatusFor, ShowsModifiersAndKeyJoinedWithPlusSigns)
{
    struct Case {
        std::string_view combo;
        std::string_view shown;
    };
    // Besides the ordinary combos, the rows fix how odd input is treated: empty pieces vanish,
    // aliases fold to one name, unknown modifiers disappear without an error, and the last piece
    // is shown by the key rules.
    Case const cases[] = {
        { "CTRL+Space", "Ctrl + Space" },
        { "CTRL+SHIFT+Space", "Ctrl + Shift + Space" },
        { "CTRL+SHIFT+KeyK", "Ctrl + Shift + K" },
        { "ALT+Digit5", "Alt + 5" },
        { "SUPER+Numpad7", "Super + Num 7" },
        { "SHIFT+Numpad", "Shift + Numpad" },
        { "CTRL+ALT+NumpadAdd", "Ctrl + Alt + Num ADD" },
        { "CTRL+Backquote", "Ctrl + `" },
        { "CTRL+F5", "Ctrl + F5" },
        { " ctrl + space ", "Ctrl + Space" },
        { "CTRL++Space", "Ctrl + Space" },
        { "CTRL+CONTROL+K", "Ctrl + Ctrl + K" },                 // Duplicates stay.
        { "ALTGR+K", "K" },                                      // A word outside the table is left out.
        { "meta+windows+cmdorcontrol+option+KeyQ", "Super + Super + Ctrl + Alt + Q" },
        { "Space", "Space" },
        { "CTRL", "CTRL" },                                      // The last token is the key.
        { "SHIFT+CTRL", "Shift + CTRL" },
        { "", "CTRL+SPACE" },                                    // Only a guard: no registered combo is blank.
        { " + ", "CTRL+SPACE" },
        { "CTRL+\xC3\xB6", "Ctrl + \xC3\x96" },                 // Full Unicode upper-casing: ö shows Ö,
        { "CTRL+Stra\xC3\x9F" "e", "Ctrl + STRASSE" },            // and ß shows SS.
        { "CTRL+\xE2\x80\x83KeyK\xE2\x80\x83", "Ctrl + K" },      // Unicode white space is trimmed.
    };
    for (auto const& c : cases) {
        // Names the combo in a failure message, since every row fails at the same source lines.
        SCOPED_TRACE(c.combo);
        auto const status = hotkey_status_for(c.combo);
        EXPECT_TRUE(status.ok);
        // The accelerator is an optional, so a missing one fails the comparison here instead of
        // being dereferenced.
        EXPECT_EQ(status.accelerator, std::string(c.shown));
        EXPECT_EQ(status.message, std::string(c.shown) + " hotkey ready");
    }
}

TEST(KeyDisplayName, TakesTheFirstRuleThatApplies)
{
    struct Case {
        std::string_view token;
        std::string_view shown;
    };
    // Several rows sit on the edge of a rule: "DIGIT" has nothing after its prefix and stays
    // whole, "NumLock" begins like NUMPAD but is not one, and "ScrollLock" is in no table, so it
    // is only upper-cased. Blank tokens give "Key", unlike the literal token "KEY", which stays in
    // capitals.
    Case const cases[] = {
        { "KeyK", "K" }, { "keyz", "Z" }, { "KEY", "KEY" }, { "Keyboard", "BOARD" },
        { "Digit5", "5" }, { "DIGIT", "DIGIT" }, { "Digit", "DIGIT" },
        { "Numpad7", "Num 7" }, { "NUMPAD", "Numpad" }, { "NumpadDecimal", "Num DECIMAL" },
        { "NumLock", "NUMLOCK" }, { "numlock", "NUMLOCK" },
        { "space", "Space" }, { "Enter", "Enter" }, { "Tab", "Tab" }, { "Esc", "Escape" }, { "Escape", "Escape" },
        { "End", "End" }, { "Home", "Home" }, { "PageUp", "Page Up" }, { "PageDown", "Page Down" },
        { "Insert", "Insert" }, { "Delete", "Delete" }, { "Backspace", "Backspace" }, { "CapsLock", "Caps Lock" },
        { "PrintScreen", "Print Screen" }, { "ArrowUp", "Arrow Up" }, { "ArrowDown", "Arrow Down" },
        { "ArrowLeft", "Arrow Left" }, { "ArrowRight", "Arrow Right" },
        { "Minus", "-" }, { "Equal", "=" }, { "Quote", "'" }, { "Comma", "," }, { "Period", "." }, { "Slash", "/" },
        { "Semicolon", ";" }, { "Backslash", "\\" }, { "Backquote", "`" }, { "BracketLeft", "[" }, { "BracketRight", "]" },
        { "a", "A" }, { "-", "-" }, { "F5", "F5" }, { "f12", "F12" }, { "ScrollLock", "SCROLLLOCK" },
        { "  ", "Key" }, { "", "Key" }, { " KeyK ", "K" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.token);
        EXPECT_EQ(key_display_name(c.token), c.shown);
    }
}

TEST(HotkeyStatusJson, HasItsKeysInOrderAndNullForNoAccelerator)
{
    // Comparing the dumped text rather than parsed values makes the order of the keys part of the
    // check.
    EXPECT_EQ(to_json(hotkey_status_for("CTRL+Space")).dump(),
        R"({"ok":true,"message":"Ctrl + Space hotkey ready","accelerator":"Ctrl + Space"})");
    // The message passes through unchanged, and the unset accelerator must appear as null rather
    // than be left out.
    EXPECT_EQ(to_json(HotkeyStatus { .ok = false, .message = "Failed to register fallback hotkey: x" }).dump(),
        R"({"ok":false,"message":"Failed to register fallback hotkey: x","accelerator":null})");
}

} // namespace
} // namespace quill::hotkeys
