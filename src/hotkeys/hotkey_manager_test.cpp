// The manager against the recording facility and real files.
#include "hotkeys/hotkey_manager.h"

#include <fstream>
#include <optional>

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/test_support.h"
#include "hotkeys/hotkey_file.h"
#include "platform/fake/fake_hotkey_facility.h"

namespace quill::hotkeys {
namespace {

namespace fs = std::filesystem;
using platform::parse_shortcut;
using testing::ElementsAre;

// Expected file content goes through the program's own serializer, so a test can compare the whole
// file without spelling out the format.
std::string file_for(std::string_view combo) { return serialize_hotkey_config(combo).value(); }

// GoogleTest builds a new fixture for each test, so the folder, the captured log and the facility
// start empty every time. Within one test they are shared, which is why the tests that loop clear
// the file and replace the facility themselves.
struct HotkeyManagerTest : testing::Test {
    fixtures::TempDir dir;
    fixtures::LogCapture log;
    // Initialised from dir, so it must stay declared after it. Nothing here creates the "config"
    // folder: store() makes it when a test needs a file, and the first-start test expects the
    // manager's own save to cope without it.
    fs::path path = dir / "config" / "hotkey.json";
    // Shared with the manager, so a test can still question it after the start. Its calls() lists
    // the attempts in order, refused ones included, while registered() lists what is held now.
    std::shared_ptr<platform::FakeHotkeyFacility> facility = std::make_shared<platform::FakeHotkeyFacility>();

    // Puts the bytes in the file untouched, replacing what was there. The stream is a temporary,
    // so it is flushed and closed at the end of the statement, before a manager reads the file.
    void store(std::string_view bytes)
    {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // Uses whatever facility and path hold at the time of the call. After a test replaces
    // facility, the next manager gets the new one, while an earlier manager keeps its share of the
    // old.
    Result<HotkeyManager> create(std::string_view default_combo = DEFAULT_HOTKEY)
    {
        return create_hotkey_manager(default_combo, facility, path);
    }
    // A manager holding "CTRL+Space"; the facility's first call registered it.
    HotkeyManager started() { return create().value(); }
};

TEST_F(HotkeyManagerTest, FirstStartRegistersTheDefaultAndWritesIt)
{
    auto manager = create();
    ASSERT_TRUE(manager) << manager.error();
    EXPECT_EQ(manager->combo, "CTRL+Space");
    EXPECT_EQ(manager->hotkey, parse_shortcut("CTRL+Space").value());
    EXPECT_THAT(facility->calls(), ElementsAre("register CTRL+Space"));
    EXPECT_EQ(fixtures::read_file(path), file_for("CTRL+Space"));
}

TEST_F(HotkeyManagerTest, AStoredComboIsUsedAsItIsAndNotWritten)
{
    // The outer blanks and the inner ones are treated differently: "  alt + k  " becomes the combo
    // "alt + k", with the spaces around the plus kept, and parses to ALT+KeyK.
    std::string const stored = "{\"combo\": \"  alt + k  \"}";
    store(stored);
    auto manager = create();
    ASSERT_TRUE(manager);
    EXPECT_EQ(manager->combo, "alt + k");   // Trimmed, never rewritten into another form.
    EXPECT_THAT(facility->calls(), ElementsAre("register ALT+KeyK"));
    // Compared with the raw bytes, not with file_for: the outer blanks are still there, which a
    // save of the trimmed combo would have lost.
    EXPECT_EQ(fixtures::read_file(path), stored);
}

TEST_F(HotkeyManagerTest, AnUnusableStoredComboBehavesLikeAMissingFile)
{
    // A blank combo, a file that is not JSON, and valid JSON naming an unknown key. The last one
    // fails in parse_shortcut, and its error is dropped because the default parses.
    for (std::string_view bytes : { "{\"combo\": \"   \"}", "not json", "{\"combo\": \"CTRL+Foo\"}" }) {
        SCOPED_TRACE(bytes);
        store(bytes);
        // A new facility each round keeps the call list to one entry and CTRL+Space free to
        // register.
        facility = std::make_shared<platform::FakeHotkeyFacility>();
        auto manager = create();
        ASSERT_TRUE(manager);
        EXPECT_EQ(manager->combo, "CTRL+Space");
        EXPECT_THAT(facility->calls(), ElementsAre("register CTRL+Space"));
        EXPECT_EQ(fixtures::read_file(path), file_for("CTRL+Space"));
    }
    // Checked after the loop, so one line logged in any of the three rounds would fail it.
    EXPECT_EQ(log.text(), "") << "an unusable stored combo is replaced without a word";
}

TEST_F(HotkeyManagerTest, AStoredComboThatIsTakenFallsBackAndTheFallbackIsWrittenOverIt)
{
    store(file_for("ALT+KeyK"));
    // A taken shortcut is not a reason to keep the stored choice: keep_stored is false, so the
    // fallback is saved although the combo came from the file and write_choice is false.
    facility->hold_elsewhere(parse_shortcut("ALT+KeyK").value());
    auto manager = create();
    ASSERT_TRUE(manager);
    EXPECT_EQ(manager->combo, "CTRL+SHIFT+Space");
    EXPECT_EQ(manager->hotkey, parse_shortcut("CTRL+SHIFT+Space").value());
    EXPECT_THAT(facility->calls(), ElementsAre("register ALT+KeyK", "register CTRL+SHIFT+Space"));
    EXPECT_THAT(facility->registered(), ElementsAre("CTRL+SHIFT+Space"));
    EXPECT_EQ(fixtures::read_file(path), file_for("CTRL+SHIFT+Space"));
    // The words "Failed to register hotkey" appear twice because register_hotkey adds them to the
    // facility's error and the manager's warning then wraps that error again.
    EXPECT_TRUE(log.has("quillotrane::hotkeys", "WARN",
        "Failed to register hotkey ALT+KeyK: Failed to register hotkey: HotKey already registered: "
            + platform::describe_shortcut(parse_shortcut("ALT+KeyK").value()) + ". Trying fallback CTRL+SHIFT+Space..."));
}

// A keyboard without the chosen shortcut's key (a keymap without it) is a property of this run:
// the fallback serves, and a combo the user stored stays stored for a keyboard that has the key.
TEST_F(HotkeyManagerTest, AChoiceThisKeyboardHasNoKeyForFallsBackAndOnlyAStoredChoiceStaysInTheFile)
{
    struct Case {
        std::optional<std::string_view> stored;
        std::string_view chosen;
        std::string_view file_after;
    };
    // In the first case write_choice is false and the missing key sets keep_stored, so nothing is
    // saved. In the second there was no file, write_choice is true, and the fallback is written
    // despite the missing key.
    Case const cases[] = {
        { "CTRL+SHIFT+KeyK", "CTRL+SHIFT+KeyK", "CTRL+SHIFT+KeyK" },
        { std::nullopt, "CTRL+Space", "CTRL+SHIFT+Space" },   // The default, chosen for want of a stored one.
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.chosen);
        // Without this the second case would find the first one's CTRL+SHIFT+KeyK and never reach
        // the default. Removing a file that does not exist is not an error.
        fs::remove(path);
        if (c.stored)
            store(file_for(*c.stored));
        facility = std::make_shared<platform::FakeHotkeyFacility>();
        facility->lack_key_of(parse_shortcut(c.chosen).value());
        auto manager = create();
        ASSERT_TRUE(manager) << manager.error();
        EXPECT_EQ(manager->combo, "CTRL+SHIFT+Space");
        EXPECT_THAT(facility->registered(), ElementsAre("CTRL+SHIFT+Space"));
        EXPECT_EQ(fixtures::read_file(path), file_for(c.file_after));
        EXPECT_TRUE(log.has("quillotrane::hotkeys", "WARN",
            fmt::format("Failed to register hotkey {}: Failed to register hotkey: Unable to register hotkey: {}. Trying fallback CTRL+SHIFT+Space...",
                c.chosen, platform::describe_shortcut(parse_shortcut(c.chosen).value()))));
    }
}

TEST_F(HotkeyManagerTest, StartUpFailsWhenNeitherTheChoiceNorTheFallbackCanBeRegistered)
{
    // Both must be held: with only the first one taken, the fallback would register and the start
    // would succeed.
    facility->hold_elsewhere(parse_shortcut("CTRL+Space").value());
    facility->hold_elsewhere(parse_shortcut("CTRL+SHIFT+Space").value());
    auto manager = create();
    ASSERT_FALSE(manager);
    // The returned error speaks of the fallback alone; the reason the first choice failed goes
    // only to the log.
    EXPECT_EQ(manager.error(), "Failed to register fallback hotkey: Failed to register hotkey: HotKey already registered: "
            + platform::describe_shortcut(parse_shortcut("CTRL+SHIFT+Space").value()));
    EXPECT_THAT(facility->registered(), testing::IsEmpty());
    EXPECT_FALSE(fs::exists(path)) << "nothing is written";
}

TEST_F(HotkeyManagerTest, ADesktopThatRefusesBothShortcutsStartsWithoutOneUntilAChangeItAccepts)
{
    auto const cancelled = "The desktop's dialog for the shortcut was cancelled";
    // This refusal is neither "taken" nor "no such key", the two kinds that stop the start when
    // the fallback meets them, so create returns a manager with refused set.
    facility->refuse_with(parse_shortcut("CTRL+Space").value(), cancelled);
    facility->refuse_with(parse_shortcut("CTRL+SHIFT+Space").value(), cancelled);
    auto manager = create();
    ASSERT_TRUE(manager) << manager.error();
    EXPECT_THAT(facility->registered(), testing::IsEmpty());
    auto const status = hotkey_status_of(*manager);
    EXPECT_FALSE(status.ok);
    EXPECT_THAT(status.message, testing::StartsWith("The desktop refused the global shortcut, so there is no hotkey"));
    EXPECT_THAT(status.message, testing::HasSubstr(cancelled));
    // The refused manager keeps the original choice, not the fallback, so the status can still
    // show which shortcut was wanted.
    EXPECT_EQ(status.accelerator, "Ctrl + Space");
    EXPECT_FALSE(fs::exists(path)) << "a refusal records no choice";

    // A change the desktop refuses leaves it so; nothing registered is unregistered first.
    auto refused = set_hotkey_combo(*manager, "CTRL+SHIFT+Space");
    // The failed registration returns before refused is reset, so the manager is still in the
    // refused state for the next attempt.
    ASSERT_FALSE(refused);
    EXPECT_FALSE(hotkey_status_of(*manager).ok);
    auto changed = set_hotkey_combo(*manager, "ALT+KeyK");
    ASSERT_TRUE(changed) << changed.error();
    // Equal to the plain status for the combo, which also shows that the accepted change cleared
    // refused; otherwise the refusal text would be returned.
    EXPECT_EQ(*changed, hotkey_status_for("ALT+KeyK"));
    EXPECT_THAT(facility->registered(), ElementsAre("ALT+KeyK"));
    EXPECT_EQ(fixtures::read_file(path), file_for("ALT+KeyK"));
    EXPECT_THAT(facility->calls(), ElementsAre("register CTRL+Space", "register CTRL+SHIFT+Space",
        "register CTRL+SHIFT+Space", "register ALT+KeyK"));
}

TEST_F(HotkeyManagerTest, TabAndShiftOnlyShortcutsAreRefusedAndAStoredOneFallsBackButStays)
{
    struct Case {
        std::string_view combo;
        std::string_view reason;
    };
    // SHIFT+Tab breaks both rules and is answered with the Tab text, so the Tab rule takes
    // precedence.
    Case const cases[] = {
        { "SHIFT+Tab", platform::TAB_SHORTCUT_TEXT },
        { "Tab", platform::TAB_SHORTCUT_TEXT },
        { "SHIFT+KeyA", platform::SHIFT_ONLY_SHORTCUT_TEXT },
        { "shift+F5", platform::SHIFT_ONLY_SHORTCUT_TEXT },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.combo);
        // The previous round left its refused combo in the file; removed, so that started()
        // registers the default again.
        fs::remove(path);
        facility = std::make_shared<platform::FakeHotkeyFacility>();
        auto manager = started();
        auto changed = set_hotkey_combo(manager, std::string(c.combo));
        ASSERT_FALSE(changed);
        EXPECT_EQ(changed.error(), fmt::format("Invalid hotkey: {}", c.reason));
        // The rule is checked before the previous shortcut is unregistered, so a refused change
        // leaves the running hotkey in place throughout.
        EXPECT_THAT(facility->calls(), ElementsAre("register CTRL+Space")) << "nothing else is asked of the desktop";
        EXPECT_EQ(fixtures::read_file(path), file_for("CTRL+Space"));

        store(file_for(c.combo));
        facility = std::make_shared<platform::FakeHotkeyFacility>();
        auto restarted = create();
        ASSERT_TRUE(restarted) << restarted.error();
        EXPECT_EQ(restarted->combo, "CTRL+SHIFT+Space");
        // The stored combo is missing from the calls because register_global turns it down before
        // the facility is asked.
        EXPECT_THAT(facility->calls(), ElementsAre("register CTRL+SHIFT+Space"));
        EXPECT_EQ(fixtures::read_file(path), file_for(c.combo));
    }
    // Shift beside another modifier, and Tab with Ctrl or Alt, are fine.
    for (auto combo : { "CTRL+SHIFT+KeyA", "ALT+Tab", "CTRL+SHIFT+Tab" }) {
        SCOPED_TRACE(combo);
        facility = std::make_shared<platform::FakeHotkeyFacility>();
        // Each round must begin from the default, and the first would otherwise read the
        // "shift+F5" stored by the loop above.
        fs::remove(path);
        auto manager = started();
        EXPECT_TRUE(set_hotkey_combo(manager, combo));
    }
}

TEST_F(HotkeyManagerTest, ADefaultThatDoesNotParseStopsStartUpWithBothReasons)
{
    // The trailing plus leaves an empty token after it. With no file there is only the default's
    // error to report.
    EXPECT_EQ(create("CTRL+").error(), "Invalid default hotkey: Found empty token while parsing hotkey: CTRL+");
    // This combo loads but does not parse, so its error is put in front of the default's, joined
    // by "; ".
    store(file_for("CTRL+Foo"));
    EXPECT_THAT(create("CTRL+").error(), testing::MatchesRegex(
        "Couldn't recognize \"Foo\" as a valid key .*; Invalid default hotkey: Found empty token while parsing hotkey: CTRL\\+"));
    // Parsing comes before registration, so neither failed start asks the desktop for anything.
    EXPECT_THAT(facility->calls(), testing::IsEmpty());
}

TEST_F(HotkeyManagerTest, ADefaultThatCannotBeWrittenIsLoggedAndKept)
{
    // A folder can be neither read as a config nor overwritten as one, so the start takes the
    // default and then fails to save it. Unlike permission bits, this also stops a test run as
    // root.
    fs::create_directories(path);   // A folder where the file should be.
    auto manager = create();
    ASSERT_TRUE(manager);
    EXPECT_EQ(manager->combo, "CTRL+Space");
    EXPECT_TRUE(log.has("quillotrane::hotkeys", "WARN",
        "Failed to persist hotkey choice: Failed to persist hotkey config " + path.string() + ": Is a directory (os error 21)"));
}

TEST_F(HotkeyManagerTest, AFallbackThatCannotBeWrittenIsKeptWithoutAWord)
{
    fs::create_directories(path);
    // With the default taken, the save that fails is the fallback's, whose result is discarded,
    // whereas a failed save of the default is logged.
    facility->hold_elsewhere(parse_shortcut("CTRL+Space").value());
    auto manager = create();
    ASSERT_TRUE(manager);
    EXPECT_EQ(manager->combo, "CTRL+SHIFT+Space");
    EXPECT_THAT(log.text(), testing::HasSubstr("Trying fallback CTRL+SHIFT+Space..."));
    EXPECT_THAT(log.text(), testing::Not(testing::HasSubstr("persist")));
}

TEST_F(HotkeyManagerTest, AChangeRegistersTheNewShortcutAndWritesIt)
{
    auto manager = started();
    auto status = set_hotkey_combo(manager, "CTRL+SHIFT+KeyK");
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->accelerator, "Ctrl + Shift + K");
    EXPECT_EQ(manager.combo, "CTRL+SHIFT+KeyK");
    EXPECT_EQ(manager.hotkey, parse_shortcut("CTRL+SHIFT+KeyK").value());
    // The old shortcut is released before the new one is requested, so for a moment none is
    // registered; a failure after that has to register the old one again.
    EXPECT_THAT(facility->calls(), ElementsAre("register CTRL+Space", "unregister CTRL+Space", "register CTRL+SHIFT+KeyK"));
    EXPECT_THAT(facility->registered(), ElementsAre("CTRL+SHIFT+KeyK"));
    EXPECT_EQ(fixtures::read_file(path), file_for("CTRL+SHIFT+KeyK"));
}

TEST_F(HotkeyManagerTest, TheSameKeysInAnotherSpellingOnlyChangeTheText)
{
    auto manager = started();
    // Parses to the same keys as CTRL+Space, so the change only saves the new text and returns
    // before any unregistering.
    auto status = set_hotkey_combo(manager, "ctrl+space");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->message, "Ctrl + Space hotkey ready");
    EXPECT_EQ(manager.combo, "ctrl+space");
    EXPECT_THAT(facility->calls(), ElementsAre("register CTRL+Space"));   // Nothing registered again.
    EXPECT_EQ(fixtures::read_file(path), file_for("ctrl+space"));

    fs::remove(path);
    fs::create_directory(path);
    // CONTROL+Space is again the same keys, but now the save fails. It runs before combo is
    // assigned, so the earlier spelling survives and there is nothing to roll back.
    EXPECT_EQ(set_hotkey_combo(manager, "CONTROL+Space").error(),
        "Failed to persist hotkey config " + path.string() + ": Is a directory (os error 21)");
    EXPECT_EQ(manager.combo, "ctrl+space");
}

TEST_F(HotkeyManagerTest, AComboThatDoesNotParseChangesNothing)
{
    auto manager = started();
    std::string const before = fixtures::read_file(path);
    // A trailing plus and an empty string both give the empty-token error, which ends with the
    // combo as it was typed, here "CTRL+" or nothing.
    for (auto const* combo : { "CTRL+", "" }) {
        SCOPED_TRACE(combo);
        EXPECT_EQ(set_hotkey_combo(manager, combo).error(), std::string("Invalid hotkey: Found empty token while parsing hotkey: ") + combo);
    }
    EXPECT_THAT(set_hotkey_combo(manager, "CTRL+IntlBackslash").error(), testing::StartsWith("Invalid hotkey: Couldn't recognize \"IntlBackslash\""));
    EXPECT_EQ(manager.combo, "CTRL+Space");
    EXPECT_THAT(facility->calls(), ElementsAre("register CTRL+Space"));
    EXPECT_EQ(fixtures::read_file(path), before);
}

TEST_F(HotkeyManagerTest, ATakenShortcutRollsBackToThePreviousOneAndRewritesIt)
{
    auto manager = started();
    facility->hold_elsewhere(parse_shortcut("CTRL+SHIFT+KeyK").value());
    // Garbage in the file proves that the rollback writes the previous combo again: if it merely
    // left the file alone, this text would still be there at the end.
    store("changed behind the program's back");
    auto refused = set_hotkey_combo(manager, "CTRL+SHIFT+KeyK");
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error(), testing::StartsWith("Failed to register hotkey: HotKey already registered: "));
    EXPECT_EQ(manager.combo, "CTRL+Space");
    EXPECT_EQ(manager.hotkey, parse_shortcut("CTRL+Space").value());
    // The last call is the rollback. The refused shortcut is not unregistered, since it was never
    // held.
    EXPECT_THAT(facility->calls(),
        ElementsAre("register CTRL+Space", "unregister CTRL+Space", "register CTRL+SHIFT+KeyK", "register CTRL+Space"));
    EXPECT_THAT(facility->registered(), ElementsAre("CTRL+Space"));
    EXPECT_EQ(fixtures::read_file(path), file_for("CTRL+Space"));
    EXPECT_EQ(log.text(), "") << "the rollback logs nothing";
}

TEST_F(HotkeyManagerTest, ANewShortcutThatCannotBeWrittenIsGivenBackForThePreviousOne)
{
    auto manager = started();
    fs::remove(path);
    // Done after the start, so CTRL+Space was saved normally and only the saves made during the
    // change fail.
    fs::create_directory(path);
    auto refused = set_hotkey_combo(manager, "ALT+F5");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Failed to persist hotkey config " + path.string() + ": Is a directory (os error 21)");
    EXPECT_EQ(manager.combo, "CTRL+Space");
    // The rollback undoes the steps in reverse: the new shortcut, which did register, is given up
    // before the previous one is taken back.
    EXPECT_THAT(facility->calls(), ElementsAre("register CTRL+Space", "unregister CTRL+Space", "register ALT+F5",
                                       "unregister ALT+F5", "register CTRL+Space"));
    EXPECT_THAT(facility->registered(), ElementsAre("CTRL+Space"));
    EXPECT_EQ(log.text(), "") << "the rewrite of the previous combo failed too, silently";
}

TEST_F(HotkeyManagerTest, APreviousShortcutThatCannotBeUnregisteredIsLoggedAndTheChangeGoesOn)
{
    auto manager = started();
    // A failed release does not end the change: the manager warns, then registers and saves the
    // new shortcut as usual.
    facility->fail_unregister_with("the desktop said no");
    auto status = set_hotkey_combo(manager, "SUPER+KeyD");
    ASSERT_TRUE(status);
    EXPECT_EQ(manager.combo, "SUPER+KeyD");
    // Three layers add their words here: the manager's warning, the unregister_hotkey wrapper and
    // the facility's own error.
    EXPECT_TRUE(log.has("quillotrane::hotkeys", "WARN",
        "Failed to unregister previous hotkey: Failed to unregister hotkey: Failed to unregister hotkey: the desktop said no"));
    EXPECT_EQ(fixtures::read_file(path), file_for("SUPER+KeyD"));
}

} // namespace
} // namespace quill::hotkeys
