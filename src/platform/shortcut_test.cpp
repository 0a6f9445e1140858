/*
 * Checks parse_shortcut through the other functions of the header. The first test compares
 * accepted and refused texts with exact strings by way of shown. The second walks the Key
 * enumerators, parses each name that key_code_name gives and collects the identifiers. The last
 * checks that different spellings of the same keys give equal shortcuts.
 */
#include "platform/shortcut.h"

#include <set>

#include <gtest/gtest.h>

namespace quill::platform {
namespace {

// Folds both outcomes into one string, so a table row can expect either a description or a
// refusal. The "error: " prefix keeps a refusal from passing as a description.
std::string shown(Result<Shortcut> const& result)
{
    if (!result)
        return "error: " + result.error();
    auto text = describe_shortcut(*result);
    return text.substr(0, text.find(" (id "));   // The identifier has a test of its own.
}

// Begins at the quote that closes the refused text, so a row supplies the message up to that
// point.
std::string const FORMAT_TAIL = "\", an hotkey should have the modifiers first and only one main key, for example: \"Shift + Alt + K\"";
std::string const UNKNOWN_TAIL = "\" as a valid key for hotkey, if you feel like it should be, please report this to " QUILL_HOTKEY_REPORT_ADDRESS;

TEST(ParseShortcut, ReadsModifiersAndKeysInAnyCaseAndNamesEveryRefusal)
{
    struct Case {
        std::string_view text;
        std::string expected;
    };
    // A format refusal quotes the whole text, while an unknown key quotes just the offending token
    // without its outer spaces: " ContextMenu " comes back as "ContextMenu".
    Case const cases[] = {
        { "CTRL+Space", "CTRL+Space" },
        { "ctrl + space", "CTRL+Space" },
        { "CTRL+SHIFT+KeyK", "CTRL+SHIFT+KeyK" },
        { "shift+ctrl+k", "CTRL+SHIFT+KeyK" },                  // Modifier order is free.
        { "ALT+SUPER+KeyD", "ALT+SUPER+KeyD" },
        { "CommandOrControl+Option+Digit5", "CTRL+ALT+Digit5" },
        { "cmd+5", "SUPER+Digit5" },
        { "CTRL+CONTROL+F24", "CTRL+F24" },                     // A repeated modifier counts once.
        { "Space", "Space" },                                     // A key alone.
        { "CTRL+ALT+NumpadAdd", "CTRL+ALT+NumpadAdd" },
        { "ctrl+arrowup", "CTRL+ArrowUp" },
        { "CTRL+`", "CTRL+Backquote" },
        { "CTRL+Esc", "CTRL+Escape" },
        { "SHIFT+AudioVolumeUp", "SHIFT+AudioVolumeUp" },
        { "", "error: Found empty token while parsing hotkey: " },
        { "CTRL+", "error: Found empty token while parsing hotkey: CTRL+" },
        { "CTRL++Space", "error: Found empty token while parsing hotkey: CTRL++Space" },
        { "CTRL+ +Space", "error: Found empty token while parsing hotkey: CTRL+ +Space" },
        { "CTRL", "error: Invalid hotkey format: \"CTRL" + FORMAT_TAIL },
        { "CTRL+K+J", "error: Invalid hotkey format: \"CTRL+K+J" + FORMAT_TAIL },
        { "K+CTRL", "error: Invalid hotkey format: \"K+CTRL" + FORMAT_TAIL },
        { "META+K", "error: Couldn't recognize \"META" + UNKNOWN_TAIL },        // Not a modifier here.
        { "WINDOWS+K", "error: Couldn't recognize \"WINDOWS" + UNKNOWN_TAIL },
        { "CTRL+IntlBackslash", "error: Couldn't recognize \"IntlBackslash" + UNKNOWN_TAIL },
        { "CTRL+ ContextMenu ", "error: Couldn't recognize \"ContextMenu" + UNKNOWN_TAIL },
        { "CTRL+KEY", "error: Couldn't recognize \"KEY" + UNKNOWN_TAIL },
        { "CTRL+\xC3\xA9", "error: Couldn't recognize \"\xC3\xA9" + UNKNOWN_TAIL },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(shown(parse_shortcut(c.text)), c.expected);
    }
}

TEST(ParseShortcut, EveryKeyCodeReadsBackAsItselfWithItsOwnIdentifier)
{
    std::set<std::uint32_t> ids;
    // Relies on AudioVolumeMute staying the last enumerator; a key listed after it would not be
    // visited.
    for (int i = 0; i <= static_cast<int>(Key::AudioVolumeMute); ++i) {
        auto const key = static_cast<Key>(i);
        auto const name = std::string(key_code_name(key));
        SCOPED_TRACE(name);
        auto parsed = parse_shortcut("ctrl+" + name);
        // Stops the test here on a refusal, because the lines below dereference parsed.
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(parsed->key, key);
        ids.insert(parsed->id());
    }
    // Two keys sharing an identifier would shrink the set. Ctrl is 2, so KeyA gives (2 << 16) | 0
    // = 131072 and KeyB gives 131073.
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(Key::AudioVolumeMute) + 1);
}

TEST(ParseShortcut, TextsNamingTheSameKeysGiveEqualShortcuts)
{
    EXPECT_EQ(parse_shortcut("CTRL+Space").value(), parse_shortcut("control+SPACE").value());
    EXPECT_EQ(parse_shortcut("CTRL+KeyK").value(), parse_shortcut("ctrl+k").value());
    EXPECT_NE(parse_shortcut("CTRL+Space").value(), parse_shortcut("CTRL+SHIFT+Space").value());
    // Shift adds 4 to the modifier bits, so the upper half goes from 2 to 6 while the key half
    // stays the same.
    EXPECT_NE(parse_shortcut("CTRL+Space").value().id(), parse_shortcut("CTRL+SHIFT+Space").value().id());
}

} // namespace
} // namespace quill::platform
