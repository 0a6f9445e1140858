// hotkeys/hotkey_status.cpp
#include "hotkeys/hotkey_status.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/text.h"

namespace quill::hotkeys {

namespace {

// Full Unicode upper-casing ("ß" becomes "SS"), independent of the user's locale.
std::string upper_case(std::string_view text)
{
    std::string upper;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toUpper(icu::Locale::getRoot())
        .toUTF8String(upper);
    return upper;
}

// Matched exactly against upper-cased words, so a new left-hand entry must be in capitals. Several
// spellings may share one display name.
constexpr std::pair<std::string_view, std::string_view> MODIFIER_NAMES[] = {
    { "ALT", "Alt" }, { "OPTION", "Alt" },
    { "CTRL", "Ctrl" }, { "CONTROL", "Ctrl" }, { "CMDORCTRL", "Ctrl" }, { "CMDORCONTROL", "Ctrl" },
    { "COMMANDORCTRL", "Ctrl" }, { "COMMANDORCONTROL", "Ctrl" },
    { "SHIFT", "Shift" },
    { "SUPER", "Super" }, { "META", "Super" }, { "CMD", "Super" }, { "COMMAND", "Super" }, { "WINDOWS", "Super" },
};

// Consulted only after the KEY, DIGIT and NUMPAD prefix rules of key_display_name, so an entry
// beginning with KEY or NUMPAD would never be reached.
constexpr std::pair<std::string_view, std::string_view> KEY_NAMES[] = {
    { "SPACE", "Space" }, { "ENTER", "Enter" }, { "TAB", "Tab" }, { "ESC", "Escape" }, { "ESCAPE", "Escape" },
    { "END", "End" }, { "HOME", "Home" }, { "PAGEUP", "Page Up" }, { "PAGEDOWN", "Page Down" },
    { "INSERT", "Insert" }, { "DELETE", "Delete" }, { "BACKSPACE", "Backspace" }, { "CAPSLOCK", "Caps Lock" },
    { "PRINTSCREEN", "Print Screen" }, { "ARROWUP", "Arrow Up" }, { "ARROWDOWN", "Arrow Down" },
    { "ARROWLEFT", "Arrow Left" }, { "ARROWRIGHT", "Arrow Right" }, { "MINUS", "-" }, { "EQUAL", "=" },
    { "QUOTE", "'" }, { "COMMA", "," }, { "PERIOD", "." }, { "SLASH", "/" }, { "SEMICOLON", ";" },
    { "BACKSLASH", "\\" }, { "BACKQUOTE", "`" }, { "BRACKETLEFT", "[" }, { "BRACKETRIGHT", "]" },
};

// The result views the table's string literals, not word, so it stays valid after a temporary
// passed as word is gone.
template <std::size_t N>
std::optional<std::string_view> look_up(std::pair<std::string_view, std::string_view> const (&table)[N], std::string_view word)
{
    for (auto const& [key, shown] : table) {
        if (key == word)
            return shown;
    }
    return std::nullopt;
}

// The pieces between the "+" signs, trimmed, without the empty ones.
std::vector<std::string_view> combo_tokens(std::string_view combo)
{
    std::vector<std::string_view> tokens;
    std::size_t start = 0;
    // The bound includes size() so that the piece after the last plus is handled even when it is
    // empty; the step past end then stops the loop. "CTRL++Space" (11 characters) starts pieces at
    // 0, 5 and 6, drops the empty one at 5, and ends with start at 12. The tokens view the
    // caller's text.
    while (start <= combo.size()) {
        auto const plus = combo.find('+', start);
        auto const end = plus == std::string_view::npos ? combo.size() : plus;
        if (auto token = trim_unicode(combo.substr(start, end - start)); !token.empty())
            tokens.push_back(token);
        start = end + 1;
    }
    return tokens;
}

} // namespace

Json to_json(HotkeyStatus const& status)
{
    Json json = Json::object();
    json["ok"] = status.ok;
    json["message"] = status.message;
    json["accelerator"] = status.accelerator ? Json(*status.accelerator) : Json(nullptr);
    return json;
}

// The first matching rule wins: the KEY, DIGIT and NUMPAD prefixes, then the table, then the
// upper-cased token itself. Blank input gives "Key".
std::string key_display_name(std::string_view token)
{
    auto const trimmed = trim_unicode(token);
    if (trimmed.empty())
        return "Key";
    auto const upper = upper_case(trimmed);
    // A view makes the substr calls below free of copies; upper must outlive it.
    std::string_view const u = upper;
    // The prefix is cut from any longer word, so "Keyboard" becomes "BOARD", while a bare "KEY" is
    // kept whole.
    if (u.starts_with("KEY"))
        return u.size() > 3 ? std::string(u.substr(3)) : upper;
    if (u.size() > 5 && u.starts_with("DIGIT"))
        return std::string(u.substr(5));
    if (u.starts_with("NUMPAD"))
        return u.size() == 6 ? std::string("Numpad") : fmt::format("Num {}", u.substr(6));
    if (auto shown = look_up(KEY_NAMES, u))
        return std::string(*shown);
    return upper;
}

HotkeyStatus hotkey_status_for(std::string_view combo)
{
    auto tokens = combo_tokens(combo);
    // The fallback is pushed as one token and not split again, so it reaches key_display_name
    // whole and shows as "CTRL+SPACE".
    if (tokens.empty())
        tokens.push_back("CTRL+Space");   // No registered combo is blank; this only guards.
    std::vector<std::string> parts;
    // Stops before the last token, which is taken as the key even if it names a modifier:
    // "SHIFT+CTRL" gives "Shift + CTRL". Order and duplicates are kept.
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
        if (auto shown = look_up(MODIFIER_NAMES, upper_case(tokens[i])))
            parts.emplace_back(*shown);   // Words outside the table are left out of the display.
    }
    parts.push_back(key_display_name(tokens.back()));
    auto accelerator = fmt::format("{}", fmt::join(parts, " + "));
    return HotkeyStatus { .ok = true, .message = fmt::format("{} hotkey ready", accelerator), .accelerator = accelerator };
}

} // namespace quill::hotkeys
