// The hotkey commands and the setup steps, on an application with recording facilities.
#include "hotkeys/hotkey_commands.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/event_recorder.h"
#include "fixtures/test_support.h"
#include "hotkeys/hotkey_file.h"
#include "hotkeys/hotkey_setup.h"
#include "platform/fake/fake_facilities.h"

namespace quill::hotkeys {
namespace {

namespace fs = std::filesystem;
using platform::parse_shortcut;
using testing::ElementsAre;

// Runs the set-up and the commands against fake desktop facilities and a recorder of sent events,
// then compares the answers, the events, the saved file and the registered shortcuts. Tests that
// use state() call setup() first, because it registers the HotkeyState that state() fetches. The
// fake is prepared before the step it should affect: hold_elsewhere makes a shortcut taken,
// report_trigger supplies the desktop's wording. One capture flag is shared by the fixture, the
// registered state and the listener.
std::string status_line(std::string_view shown)
{
    return fmt::format(R"(hotkey-status {{"ok":true,"message":"{} hotkey ready","accelerator":"{}"}})", shown, shown);
}

struct HotkeyCommandsTest : testing::Test {
    fixtures::TempDir dir;
    fixtures::LogCapture log;
    platform::FakeFacilities fakes;
    // Members are initialised in the order they stand, so dir and fakes must come before the
    // recorder, and the recorder before app, which refers into it.
    fixtures::EventRecorder recorder { shell::AppParts { .folders = fixtures::folders_under(dir.path()), .facilities = fakes.bundle() } };
    shell::App const& app = recorder.app();
    fs::path const path = dir / "config" / "com.quillotrane.desktop" / "hotkey.json";
    std::shared_ptr<std::atomic<bool>> capture = std::make_shared<std::atomic<bool>>(false);

    // What set-up handed to the listener's starter; count stays 0 when set-up never got that far.
    struct Started {
        int count { 0 };
        std::shared_ptr<platform::HotkeyFacility> facility;
        std::shared_ptr<std::atomic<bool>> capture;
    } listener;

    Result<void> setup()
    {
        // The starter only notes its arguments, so no listener runs during these tests.
        return setup_hotkeys(app, capture, [this](shell::App const&, auto facility, auto flag) {
            ++listener.count;
            listener.facility = facility;
            listener.capture = flag;
        });
    }
    // Needs a setup() that succeeded, since the pointer is dereferenced even after the EXPECT has
    // failed.
    HotkeyState& state()
    {
        auto found = app.state().get<HotkeyState>();
        EXPECT_NE(found, nullptr);
        return *found;
    }
};

TEST_F(HotkeyCommandsTest, SetupRegistersTheStateSendsTheFirstStatusAndStartsTheListener)
{
    ASSERT_TRUE(setup());
    EXPECT_THAT(recorder.lines(), ElementsAre(status_line("Ctrl + Space")));
    // Registration and file use the form "CTRL+Space", while the status shows the display form
    // "Ctrl + Space".
    EXPECT_THAT(fakes.hotkeys->registered(), ElementsAre("CTRL+Space"));
    EXPECT_EQ(fixtures::read_file(path), serialize_hotkey_config("CTRL+Space").value());
    // Compares pointers: the state must share the flag itself, not hold a copy of its value.
    EXPECT_EQ(state().capture_active, capture);
    EXPECT_FALSE(state().capture_active->load());
    EXPECT_EQ(listener.count, 1);
    EXPECT_EQ(listener.facility, fakes.hotkeys);
    EXPECT_EQ(listener.capture, capture);
}

TEST_F(HotkeyCommandsTest, SetupFallsBackWhenTheShortcutIsTakenAndWritesTheFallback)
{
    fakes.hotkeys->hold_elsewhere(parse_shortcut("CTRL+Space").value());
    ASSERT_TRUE(setup());
    EXPECT_THAT(recorder.lines(), ElementsAre(status_line("Ctrl + Shift + Space")));
    // The file holds the shortcut really in force, not the one that was tried first.
    EXPECT_EQ(fixtures::read_file(path), serialize_hotkey_config("CTRL+SHIFT+Space").value());
}

TEST_F(HotkeyCommandsTest, SetupThatCannotRegisterAnyShortcutLogsTellsTheFrontEndAndStops)
{
    fakes.hotkeys->hold_elsewhere(parse_shortcut("CTRL+Space").value());
    // With the fallback taken as well, set-up has nothing left to try.
    fakes.hotkeys->hold_elsewhere(parse_shortcut("CTRL+SHIFT+Space").value());
    auto ready = setup();
    ASSERT_FALSE(ready);
    EXPECT_THAT(ready.error(), testing::StartsWith("Failed to register fallback hotkey: Failed to register hotkey: HotKey already registered: "));
    ASSERT_EQ(recorder.events().size(), 1u);
    EXPECT_EQ(recorder.events()[0].name, "hotkey-status");
    // The same error text reaches the caller, the front end and the log.
    EXPECT_EQ(recorder.events()[0].payload, (Json { { "ok", false }, { "message", ready.error() }, { "accelerator", nullptr } }));
    EXPECT_TRUE(log.has("quillotrane", "ERROR", "Failed to prepare hotkey runtime: " + ready.error()));
    EXPECT_EQ(app.state().get<HotkeyState>(), nullptr);
    EXPECT_EQ(listener.count, 0);
}

// A desktop with no way to register a global shortcut: the program still starts, without a hotkey.
TEST_F(HotkeyCommandsTest, SetupWithoutAFacilityStartsWithoutAShortcutAndSaysWhy)
{
    // No facilities are given. Unlike a shortcut that is taken, this lets set-up succeed and
    // register a state, so the commands can still answer.
    fixtures::EventRecorder bare { shell::AppParts { .folders = fixtures::folders_under(dir.path()) } };
    auto const none = Json { { "ok", false }, { "message", NO_GLOBAL_SHORTCUTS_TEXT }, { "accelerator", nullptr } };
    ASSERT_TRUE(setup_hotkeys(bare.app(), capture, [this](shell::App const&, auto, auto) { ++listener.count; }));
    ASSERT_EQ(bare.events().size(), 1u);
    EXPECT_EQ(bare.events()[0].name, "hotkey-status");
    EXPECT_EQ(bare.events()[0].payload, none);
    EXPECT_TRUE(log.has("quillotrane", "WARN", std::string(NO_GLOBAL_SHORTCUTS_TEXT)));
    EXPECT_EQ(listener.count, 0);
    EXPECT_FALSE(fs::exists(path));

    // The commands answer: the status, a refused change (an invalid text still says why it is invalid), the capture flag.
    auto& state = *bare.app().state().get<HotkeyState>();
    EXPECT_EQ(to_json(get_hotkey_status(state)), none);
    EXPECT_EQ(set_hotkey(bare.app(), state, "CTRL+SHIFT+KeyK").error(), NO_GLOBAL_SHORTCUTS_TEXT);
    EXPECT_EQ(set_hotkey(bare.app(), state, "CTRL+").error(), "Invalid hotkey: Found empty token while parsing hotkey: CTRL+");
    // One event from set-up and one from each of the two refused changes; reading the status sends
    // none.
    ASSERT_EQ(bare.events().size(), 3u);
    EXPECT_EQ(bare.events()[2].payload, none);
    set_hotkey_capture_active(state, true);
    EXPECT_TRUE(capture->load());
    EXPECT_FALSE(fs::exists(path));
}

// Where the desktop words the keys it bound, the status shows its words, at start and after a change.
TEST_F(HotkeyCommandsTest, TheStatusShowsTheTriggerTheDesktopReports)
{
    // The wording has no spaces around the plus sign, so it can be told apart from the program's
    // own "Ctrl + Space".
    fakes.hotkeys->report_trigger(parse_shortcut("CTRL+Space").value(), "Ctrl+Space");
    fakes.hotkeys->report_trigger(parse_shortcut("ALT+KeyQ").value(), "Alt+Q (chosen in Settings)");
    ASSERT_TRUE(setup());
    EXPECT_THAT(recorder.lines(), ElementsAre(status_line("Ctrl+Space")));
    auto changed = set_hotkey(app, state(), "ALT+KeyQ");
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_EQ(changed->accelerator, "Alt+Q (chosen in Settings)");
    // Reading the status later must give the desktop's wording too, not just the answer to the
    // change.
    EXPECT_EQ(get_hotkey_status(state()), *changed);
    // A shortcut the desktop words nothing for keeps the program's own display text.
    EXPECT_EQ(set_hotkey(app, state(), "CTRL+KeyJ").value(), hotkey_status_for("CTRL+KeyJ"));
}

TEST_F(HotkeyCommandsTest, SetHotkeySendsTheNewStatusAndAnswersWithIt)
{
    ASSERT_TRUE(setup());
    // Drops the status sent by set-up, so only events of the change are compared.
    recorder.clear();
    auto status = set_hotkey(app, state(), "CTRL+SHIFT+KeyK");
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(to_json(*status).dump(), R"({"ok":true,"message":"Ctrl + Shift + K hotkey ready","accelerator":"Ctrl + Shift + K"})");
    EXPECT_THAT(recorder.lines(), ElementsAre(status_line("Ctrl + Shift + K")));
    EXPECT_EQ(get_hotkey_status(state()), *status);
}

TEST_F(HotkeyCommandsTest, ARefusedChangeSendsTheStatusOfTheShortcutThatStays)
{
    ASSERT_TRUE(setup());
    recorder.clear();
    fakes.hotkeys->hold_elsewhere(parse_shortcut("CTRL+SHIFT+KeyK").value());
    auto taken = set_hotkey(app, state(), "CTRL+SHIFT+KeyK");
    EXPECT_THAT(taken.error(), testing::StartsWith("Failed to register hotkey: HotKey already registered: "));
    auto invalid = set_hotkey(app, state(), "CTRL+");
    EXPECT_EQ(invalid.error(), "Invalid hotkey: Found empty token while parsing hotkey: CTRL+");
    // Two refused attempts, one for a taken shortcut and one for invalid text, each send the
    // unchanged status once.
    EXPECT_THAT(recorder.lines(), ElementsAre(status_line("Ctrl + Space"), status_line("Ctrl + Space")));
    // The old shortcut must still be registered after a refusal, or the user would be left without
    // any.
    EXPECT_THAT(fakes.hotkeys->registered(), ElementsAre("CTRL+Space"));
    EXPECT_EQ(get_hotkey_status(state()).accelerator, "Ctrl + Space");
}

TEST_F(HotkeyCommandsTest, AFailedSendChangesNothingForTheCaller)
{
    // The second argument is the result given to each send, so here both the set-up and the change
    // meet a failing one.
    fixtures::EventRecorder gone { shell::AppParts { .folders = fixtures::folders_under(dir.path()), .facilities = fakes.bundle() },
        fail("The window is gone") };
    ASSERT_TRUE(setup_hotkeys(gone.app(), capture, {}));
    auto& gone_state = *gone.app().state().get<HotkeyState>();
    EXPECT_TRUE(set_hotkey(gone.app(), gone_state, "ALT+KeyQ"));
    EXPECT_EQ(get_hotkey_status(gone_state).accelerator, "Alt + Q");
}

TEST_F(HotkeyCommandsTest, CaptureFlagFollowsTheCommandAndLeavesTheShortcutAlone)
{
    ASSERT_TRUE(setup());
    set_hotkey_capture_active(state(), true);
    // Read through the fixture's own pointer, which shows that the command changed the shared
    // flag.
    EXPECT_TRUE(capture->load());
    EXPECT_TRUE(set_hotkey(app, state(), "CTRL+KeyJ"));   // Works as usual during a capture.
    EXPECT_EQ(get_hotkey_status(state()).accelerator, "Ctrl + J");
    set_hotkey_capture_active(state(), false);
    EXPECT_FALSE(capture->load());
}

} // namespace
} // namespace quill::hotkeys
