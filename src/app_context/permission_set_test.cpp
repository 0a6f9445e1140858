// Which shell calls the page may make, from which window and origin.
#include "app_context/permission_set.h"

#include <map>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using quill::app_context::glob_match;
using quill::app_context::PermissionEntry;
using quill::app_context::PermissionSet;

// Walks the whole grant and checks its shape: every name carries the prefix and has one Local
// entry for the window label "main", with no webview patterns and no scope. The total and the
// counts per group are both pinned, so a command moved from one group to another fails here even
// though the sum stays 112.
TEST(PermissionSet, GrantsTheResolvedCommandsOfEachGroupToTheMainWindowsLocalPage)
{
    auto set = PermissionSet::resolved();
    EXPECT_EQ(set.allowed().size(), 112u);
    EXPECT_TRUE(set.denied().empty());

    std::map<std::string, int> per_group;
    for (auto const& [name, entries] : set.allowed()) {
        SCOPED_TRACE(name);
        // Stops the test at a name without the prefix, because the substr(7) below cuts by
        // position and would throw on a name shorter than seven characters.
        ASSERT_TRUE(name.starts_with("plugin:"));
        // The group is the text between the seven characters of "plugin:" and the bar: in
        // "plugin:event|listen" the bar is at 12, so 12 - 7 = 5 characters give "event". Without a
        // bar the rest of the name becomes the group, which the comparison with expected then
        // rejects.
        per_group[name.substr(7, name.find('|') - 7)]++;
        // An ASSERT, since entries[0] is read next and must exist.
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].context, PermissionEntry::Context::Local);
        EXPECT_THAT(entries[0].window_patterns, testing::ElementsAre("main"));
        EXPECT_TRUE(entries[0].webview_patterns.empty());
        EXPECT_FALSE(entries[0].scope.has_value());
    }
    std::map<std::string, int> const expected { { "app", 7 }, { "clipboard-manager", 1 }, { "dialog", 1 }, { "event", 4 },
        { "image", 5 }, { "menu", 22 }, { "notification", 16 }, { "path", 8 }, { "process", 1 }, { "resources", 1 },
        { "shell", 1 }, { "tray", 11 }, { "updater", 4 }, { "webview", 4 }, { "window", 26 } };
    EXPECT_EQ(per_group, expected);
}

TEST(PermissionSet, AllowsOnlyGrantedCallsFromTheMainWindowsLocalPage)
{
    struct Case {
        std::string_view wire_name;
        std::string_view label;
        bool local;
        bool allowed;
    };
    // Names and labels must match exactly: another letter case, a trailing space, a missing
    // command part or a longer label such as "main2" is refused. A refused row changes one thing
    // about a call that would otherwise pass, or names a command outside the grant.
    Case const cases[] = {
        // The nine calls the page makes.
        { "plugin:event|listen", "main", true, true },
        { "plugin:event|unlisten", "main", true, true },
        { "plugin:dialog|open", "main", true, true },
        { "plugin:clipboard-manager|write_text", "main", true, true },
        { "plugin:window|is_focused", "main", true, true },
        { "plugin:window|is_visible", "main", true, true },
        { "plugin:notification|is_permission_granted", "main", true, true },
        { "plugin:notification|request_permission", "main", true, true },
        { "plugin:notification|notify", "main", true, true },
        // Granted although never called.
        { "plugin:updater|check", "main", true, true },
        { "plugin:process|restart", "main", true, true },
        { "plugin:app|shell_version", "main", true, true },
        // Outside the set: the window cannot be changed from the page.
        { "plugin:window|set_title", "main", true, false },
        { "plugin:window|show", "main", true, false },
        { "plugin:window|close", "main", true, false },
        { "plugin:autostart|enable", "main", true, false },
        { "plugin:Event|listen", "main", true, false },
        { "plugin:event|listen ", "main", true, false },
        { "plugin:event", "main", true, false },
        { "plugin:", "main", true, false },
        // The right call from the wrong place.
        { "plugin:event|listen", "main", false, false },
        { "plugin:event|listen", "settings", true, false },
        { "plugin:event|listen", "Main", true, false },
        { "plugin:event|listen", "main2", true, false },
        { "plugin:event|listen", "", true, false },
        // The program's own commands pass unchecked, from anywhere.
        { "start_recording", "other", false, true },
        { "get_settings", "main", true, true },
        { "no_such_command", "", false, true },
    };
    auto set = PermissionSet::resolved();
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.wire_name << " from '" << c.label << "' local=" << c.local);
        auto result = set.check(c.wire_name, c.label, c.local);
        // The error is streamed only when the expectation fails, so it is not read from a
        // successful result. In the other branch a call that wrongly passes yields "allowed",
        // which shows up as a text mismatch.
        if (c.allowed)
            EXPECT_TRUE(result.has_value()) << result.error();
        else
            EXPECT_EQ(result ? "allowed" : result.error(), "Command " + std::string(c.wire_name) + " not allowed by ACL");
    }
}

TEST(GlobMatch, MatchesStarsAndQuestionMarks)
{
    struct Case {
        std::string_view pattern;
        std::string_view text;
        bool matches;
    };
    // The pattern must cover the whole text, so "main" does not match "mainx". A star may take
    // nothing, while a question mark needs one character. "*ab" against "aab" needs a retry: with
    // the star empty, "ab" fails at the second character, and it matches once the star takes the
    // first "a".
    Case const cases[] = {
        { "main", "main", true },
        { "main", "mai", false },
        { "main", "mainx", false },
        { "m*", "main", true },
        { "*n", "main", true },
        { "m?in", "main", true },
        { "m?in", "min", false },
        { "*", "", true },
        { "a*b*c", "axxbyyc", true },
        { "a*b*c", "axxbyy", false },
        { "*ab", "aab", true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pattern << " ~ " << c.text);
        EXPECT_EQ(glob_match(c.pattern, c.text), c.matches);
    }
}
