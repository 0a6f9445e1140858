// Window state: the saved file, what counts as a usable entry, and surviving a broken file.
#include "platform/linux/window_state.h"

#include <fstream>

#include <gtest/gtest.h>

#include "fixtures/test_support.h"

using quill::Json;
using quill::platform::WindowState;
namespace fs = std::filesystem;

// The second write has to replace the first one completely. Comparing the whole map after each
// read catches a lost field as well as a value left over from the earlier save.
TEST(WindowState, SavedStatesComeBackAndTheFileIsReplacedWhole)
{
    quill::fixtures::TempDir dir;
    auto file = dir.path() / "config" / quill::platform::WINDOW_STATE_FILE;   // Folder not there yet.
    quill::platform::WindowStates states {
        { "main", { .width = 640, .height = 720, .x = -20, .y = 40, .maximized = true, .fullscreen = false } },
    };
    ASSERT_TRUE(quill::platform::write_window_states(file, states));
    EXPECT_EQ(quill::platform::read_window_states(file).value(), states);

    // With the position emptied, the second comparison fails if the -20 and 40 of the first write
    // are still in the file.
    states["main"].x.reset();
    states["main"].y.reset();
    states["main"].decorated = false;
    ASSERT_TRUE(quill::platform::write_window_states(file, states));
    EXPECT_EQ(quill::platform::read_window_states(file).value(), states);
    // No temporary file stays behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

TEST(WindowState, OnlyUsableEntriesAreRestored)
{
    struct Case {
        char const* json;
        std::optional<WindowState> expected;
    };
    // A bad size rejects the whole entry, while a bad optional field is only dropped: x 5 without
    // y loses the position but keeps 600 by 700, and a "visible" that is text leaves x 5 and y 6
    // in place.
    Case const cases[] = {
        { R"({"width":600,"height":700})", WindowState { .width = 600, .height = 700 } },
        { R"({"width":600,"height":700,"x":5})", WindowState { .width = 600, .height = 700 } },   // Half a position.
        { R"({"width":600,"height":700,"x":5,"y":6,"visible":"yes"})", WindowState { .width = 600, .height = 700, .x = 5, .y = 6 } },
        { R"({"width":0,"height":700})", std::nullopt },
        { R"({"width":600.5,"height":700})", std::nullopt },
        { R"({"width":600,"height":1e9})", std::nullopt },
        { R"({"width":-600,"height":700})", std::nullopt },
        { R"({"height":700})", std::nullopt },
        { R"([600,700])", std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(quill::platform::window_state_from_json(Json::parse(c.json)), c.expected);
    }
}

// A missing file gives an empty map as a success, text that cannot be parsed gives an error, and
// one bad entry costs only itself.
TEST(WindowState, ABrokenFileFailsReadablyAndAMissingOneIsEmpty)
{
    quill::fixtures::TempDir dir;
    auto file = dir.path() / quill::platform::WINDOW_STATE_FILE;
    EXPECT_TRUE(quill::platform::read_window_states(file).value().empty());
    // The unnamed stream is destroyed at the end of the statement, so the text is flushed and the
    // file closed before it is read. Opening it again later truncates what the previous step
    // wrote.
    std::ofstream(file) << R"({"main":{"width":600,)";
    auto broken = quill::platform::read_window_states(file);
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().find("is not a JSON object"), std::string::npos);
    // Nested far deeper than any reader's stack would take: refused by the depth limit, not a crash.
    std::ofstream(file) << R"({"main":)" << std::string(100'000, '[') << std::string(100'000, ']') << "}";
    auto deep = quill::platform::read_window_states(file);
    ASSERT_FALSE(deep);
    EXPECT_NE(deep.error().find("recursion limit exceeded"), std::string::npos) << deep.error();
    // The file parses, so the read succeeds: "main" is left out for its textual width, and "other"
    // with 300 by 200 survives.
    std::ofstream(file) << R"({"main":{"width":"wide"},"other":{"width":300,"height":200}})";
    auto partly = quill::platform::read_window_states(file).value();
    EXPECT_EQ(partly.count("main"), 0u);
    EXPECT_EQ(partly.count("other"), 1u);
}
