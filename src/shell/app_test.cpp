// Application handle: event fan-out, state registry, folders from the environment.
#include "shell/app.h"

#include <gtest/gtest.h>

#include "fixtures/test_support.h"

using quill::Json;
using quill::shell::App;

namespace {

// Checks event fan-out, state shared between handle copies, and folder lookup. The App tests start
// from default parts, so each gets an application of its own with a runtime made by the
// constructor. The folder test needs no App and works from a listed set of variables.
App make_app() { return App(quill::shell::AppParts {}); }

} // namespace

TEST(App, EmitReachesEveryListenerEvenAfterOneFails)
{
    auto app = make_app();
    std::vector<std::string> seen;
    // Fails on purpose: the second listener's entry in seen then proves that emit went on after
    // the error.
    app.listen([&](std::string_view event, Json const& payload) -> quill::Result<void> {
        seen.push_back("first:" + std::string(event) + ":" + payload.dump());
        return quill::fail("window gone");
    });
    int second = app.listen([&](std::string_view event, Json const&) -> quill::Result<void> {
        seen.push_back("second:" + std::string(event));
        return {};
    });
    auto result = app.emit("history-updated", nullptr);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "window gone");
    EXPECT_EQ(seen, (std::vector<std::string> { "first:history-updated:null", "second:history-updated" }));

    // Removing by id leaves the first listener registered, so the next emit adds one entry, with
    // payload 1 dumped as text.
    app.unlisten(second);
    seen.clear();
    (void)app.emit("x", 1);
    EXPECT_EQ(seen, (std::vector<std::string> { "first:x:1" }));
}

TEST(App, CopiesShareStateAndFirstRegistrationWins)
{
    struct Counter { int value; };
    auto app = make_app();
    auto copy = app;
    EXPECT_EQ(copy.state().get<Counter>(), nullptr);
    EXPECT_TRUE(app.state().manage(std::make_shared<Counter>(Counter { 1 })));
    // The refused Counter must leave the first in place, so the value read through the copy stays
    // 1.
    EXPECT_FALSE(copy.state().manage(std::make_shared<Counter>(Counter { 2 })));
    EXPECT_EQ(copy.state().get<Counter>()->value, 1);
}

TEST(Folders, FollowXdgVariablesAndIgnoreRelativeOnes)
{
    // The absolute /cfg is used as given, while the relative data path and the empty state path
    // give way to defaults under HOME.
    auto folders = quill::fixtures::folders_with({ { "HOME", "/home/ana" }, { "XDG_CONFIG_HOME", "/cfg" }, { "XDG_DATA_HOME", "relative" },
        { "XDG_STATE_HOME", "" } });
    EXPECT_EQ(folders.app_config_dir().value(), "/cfg/com.quillotrane.desktop");
    EXPECT_EQ(folders.app_data_dir().value(), "/home/ana/.local/share/com.quillotrane.desktop");
    EXPECT_EQ(folders.app_log_dir().value(), "/home/ana/.local/state/com.quillotrane.desktop/logs");
    EXPECT_EQ(folders.temp_dir(), "/tmp");
    EXPECT_EQ(folders.runtime_dir(), std::nullopt);
}
