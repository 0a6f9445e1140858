// Shortcuts in the portal's trigger syntax, and every key's name checked against libxkbcommon.
#include "platform/linux/portal_trigger.h"

#include <xkbcommon/xkbcommon.h>

#include <gtest/gtest.h>

namespace quill::platform {
namespace {

TEST(PortalTrigger, ModifiersComeInTheSyntaxsOrderBeforeTheKeysXkbName)
{
    struct Case {
        std::string_view combo;
        std::string_view trigger;
    };
    constexpr Case cases[] = {
        { "CTRL+Space", "CTRL+space" },
        { "CTRL+SHIFT+Space", "CTRL+SHIFT+space" },
        { "shift+ctrl+KeyK", "CTRL+SHIFT+k" },
        { "SUPER+ALT+F5", "ALT+LOGO+F5" },
        { "CMDORCTRL+Digit7", "CTRL+7" },
        { "ALT+Numpad3", "ALT+KP_3" },
        { "CTRL+PageUp", "CTRL+Prior" },
        { "CTRL+ArrowLeft", "CTRL+Left" },
        { "CTRL+Quote", "CTRL+apostrophe" },
        { "ALT+SHIFT+CTRL+SUPER+AudioVolumeMute", "CTRL+ALT+SHIFT+LOGO+XF86AudioMute" },
        { "F24", "F24" },
    };
    for (auto const& c : cases) {
        auto shortcut = parse_shortcut(c.combo);
        ASSERT_TRUE(shortcut) << c.combo << ": " << shortcut.error();
        EXPECT_EQ(portal_trigger(*shortcut), c.trigger) << c.combo;
    }
}

// A misspelt name would make the desktop bind nothing, or another key.
TEST(PortalTrigger, EveryKeysNameIsAKeysymThatXkbKnowsByExactlyThatName)
{
#define QUILL_KEY_CASE(name) Key::name,
    constexpr Key keys[] = { QUILL_SHORTCUT_KEYS(QUILL_KEY_CASE) };
#undef QUILL_KEY_CASE
    for (auto key : keys) {
        auto const name = std::string(xkb_key_name(key));
        ASSERT_FALSE(name.empty()) << key_code_name(key);
        auto const keysym = xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_NO_FLAGS);
        EXPECT_NE(keysym, XKB_KEY_NoSymbol) << key_code_name(key) << " as " << name;
        char back[64] = {};
        xkb_keysym_get_name(keysym, back, sizeof back);
        // Aliases such as "Page_Up" resolve too, but the desktop compares the canonical name.
        EXPECT_EQ(std::string(back), name) << key_code_name(key);
    }
}

} // namespace
} // namespace quill::platform
