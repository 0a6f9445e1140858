// platform/shortcut.cpp
#include "platform/shortcut.h"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "common/text.h"

#ifndef QUILL_HOTKEY_REPORT_ADDRESS
// Only a default: a build that defines the macro itself decides what parse_shortcut prints for an
// unrecognized key.
#    define QUILL_HOTKEY_REPORT_ADDRESS "https://quillotrane.app/issues"
#endif

namespace quill::platform {

namespace {

// Built from the shared key list, so a name's index is taken as its Key value. key_code_name and
// key_for both depend on the enum having the same order.
constexpr std::string_view KEY_NAMES[] = {
#define QUILL_KEY_NAME(name) #name,
    QUILL_SHORTCUT_KEYS(QUILL_KEY_NAME)
#undef QUILL_KEY_NAME
};

// Words must be written in upper case, because modifier_for compares them with text that
// ascii_upper has already converted.
struct ModifierWord {
    std::string_view word;
    Modifier modifier;
};

// On this desktop "Cmd or Ctrl" is Ctrl. META and WINDOWS are not modifier words here.
constexpr ModifierWord MODIFIER_WORDS[] = {
    { "CTRL", MODIFIER_CTRL }, { "CONTROL", MODIFIER_CTRL }, { "CMDORCTRL", MODIFIER_CTRL },
    { "CMDORCONTROL", MODIFIER_CTRL }, { "COMMANDORCTRL", MODIFIER_CTRL }, { "COMMANDORCONTROL", MODIFIER_CTRL },
    { "ALT", MODIFIER_ALT }, { "OPTION", MODIFIER_ALT },
    { "SHIFT", MODIFIER_SHIFT },
    { "SUPER", MODIFIER_SUPER }, { "CMD", MODIFIER_SUPER }, { "COMMAND", MODIFIER_SUPER },
};

// Keys that may also be written as the character they type, or by a short name.
constexpr std::pair<std::string_view, Key> KEY_ALIASES[] = {
    { "`", Key::Backquote }, { "-", Key::Minus }, { "=", Key::Equal }, { "[", Key::BracketLeft },
    { "]", Key::BracketRight }, { "\\", Key::Backslash }, { ";", Key::Semicolon }, { "'", Key::Quote },
    { ",", Key::Comma }, { ".", Key::Period }, { "/", Key::Slash }, { "ESC", Key::Escape },
};

// Changes only a to z, independent of the locale; the bytes of non-ASCII characters pass through
// untouched.
std::string ascii_upper(std::string_view text)
{
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

std::optional<Modifier> modifier_for(std::string_view upper)
{
    for (auto const& entry : MODIFIER_WORDS) {
        if (entry.word == upper)
            return entry.modifier;
    }
    return std::nullopt;
}

// Tries a single letter or digit, then the aliases, then the full names. The argument must already
// be in upper case.
std::optional<Key> key_for(std::string_view upper)
{
    // "K" is 10 letters after "A", so it gives KeyA + 10, which is KeyK.
    if (upper.size() == 1 && upper[0] >= 'A' && upper[0] <= 'Z')
        return static_cast<Key>(static_cast<int>(Key::KeyA) + (upper[0] - 'A'));
    if (upper.size() == 1 && upper[0] >= '0' && upper[0] <= '9')
        return static_cast<Key>(static_cast<int>(Key::Digit0) + (upper[0] - '0'));
    for (auto const& [alias, key] : KEY_ALIASES) {
        if (alias == upper)
            return key;
    }
    // The names are in mixed case and are raised for the comparison, so "keyk", "KeyK" and "KEYK"
    // all find the same key.
    for (std::size_t i = 0; i < std::size(KEY_NAMES); ++i) {
        if (ascii_upper(KEY_NAMES[i]) == upper)
            return static_cast<Key>(i);
    }
    return std::nullopt;
}

// Shared by the two errors of order: something after the main key, and no main key at all.
std::string invalid_format(std::string_view text)
{
    return fmt::format("Invalid hotkey format: \"{}\", an hotkey should have the modifiers first and only one main key, "
                       "for example: \"Shift + Alt + K\"",
        text);
}

} // namespace

// The view refers to string literals, so it stays valid for the whole run.
std::string_view key_code_name(Key key)
{
    auto const index = static_cast<std::size_t>(key);
    return index < std::size(KEY_NAMES) ? KEY_NAMES[index] : std::string_view("Unknown");
}

// Splits at each plus sign and takes tokens from left to right: "Ctrl + Shift + K" sets two
// modifier bits, then the key, and ends. The first failure ends the parse.
Result<Shortcut> parse_shortcut(std::string_view text)
{
    Shortcut shortcut;
    bool have_key = false;
    std::size_t start = 0;
    while (true) {
        auto const plus = text.find('+', start);
        auto const token = trim_unicode(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
        // Catches empty text, "Ctrl+" and "Ctrl++K". Since plus is the separator, it cannot name a
        // key; the keypad's is written NumpadAdd.
        if (token.empty())
            return fail(fmt::format("Found empty token while parsing hotkey: {}", text));
        auto const upper = ascii_upper(token);
        // Comes before the token is looked up, so "K+Ctrl" and "K+foo" both report the order and
        // not an unknown key.
        if (have_key)
            return fail(invalid_format(text));   // Something after the key.
        // Bits are combined, so a repeated modifier changes nothing: "Ctrl+Control+K" equals
        // "Ctrl+K".
        if (auto modifier = modifier_for(upper)) {
            shortcut.modifiers |= *modifier;
        } else if (auto key = key_for(upper)) {
            shortcut.key = *key;
            have_key = true;
        } else {
            return fail(fmt::format("Couldn't recognize \"{}\" as a valid key for hotkey, if you feel like it should be, "
                                    "please report this to {}",
                token, QUILL_HOTKEY_REPORT_ADDRESS));
        }
        if (plus == std::string_view::npos)
            break;
        start = plus + 1;
    }
    // Reached by text made of modifiers alone, such as "Ctrl+Shift".
    if (!have_key)
        return fail(invalid_format(text));
    return shortcut;
}

// Gives the text of the objection, or nothing when there is none. A key without modifiers passes,
// unless it is Tab.
std::optional<std::string_view> global_shortcut_problem(Shortcut const& shortcut)
{
    bool const shift_or_nothing = (shortcut.modifiers & ~MODIFIER_SHIFT) == 0;
    // Shift+Tab meets both conditions; testing Tab first gives it the Tab text.
    if (shortcut.key == Key::Tab && shift_or_nothing)
        return TAB_SHORTCUT_TEXT;
    // An exact comparison: Shift+K is refused, Ctrl+Shift+K is not.
    if (shortcut.modifiers == MODIFIER_SHIFT)
        return SHIFT_ONLY_SHORTCUT_TEXT;
    return std::nullopt;
}

std::string describe_shortcut(Shortcut const& shortcut)
{
    std::string text;
    // The order is fixed here, so "Shift+Ctrl+K" and "Ctrl+Shift+K" both begin "CTRL+SHIFT+KeyK".
    constexpr std::pair<Modifier, std::string_view> ORDER[] = {
        { MODIFIER_CTRL, "CTRL" }, { MODIFIER_ALT, "ALT" }, { MODIFIER_SHIFT, "SHIFT" }, { MODIFIER_SUPER, "SUPER" },
    };
    for (auto const& [bit, word] : ORDER) {
        if (shortcut.modifiers & bit)
            fmt::format_to(std::back_inserter(text), "{}+", word);
    }
    fmt::format_to(std::back_inserter(text), "{} (id {})", key_code_name(shortcut.key), shortcut.id());
    return text;
}

} // namespace quill::platform
