// Settings on real files: the strict reading of "settings.json", saving beside other keys, the
// commands' replies, and launch at login through the real autostart entry.
#include "settings/settings.h"


#include <fstream>
#include <functional>
#include <map>

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/test_support.h"
#include "logging/log.h"

namespace fs = std::filesystem;
using quill::SettingsResponse;
using quill::SettingsState;
using quill::SettingsUpdate;
using quill::StoredSettings;
using testing::HasSubstr;

namespace {

// Runs the settings functions against a temporary folder tree that takes the place of the user's
// configuration and state folders. A test prepares or breaks files there, calls a function with an
// app built from m_env, and compares the reply, the SettingsState, the store file and the
// autostart entry, which should agree after a success and stay untouched after a failed save. The
// paths in the fixture must match what the code derives from m_env. Each app() call makes a new
// app, so a test that looks at registered state has to keep one in a variable.
class SettingsTest : public testing::Test {
protected:
    quill::shell::App app() const { return quill::shell::App { quill::shell::AppParts { .folders = quill::fixtures::folders_with(m_env) } }; }

    quill::XdgAutostart autostart() const { return quill::XdgAutostart(m_entry, fs::path("/usr/bin/quillotrane")); }

    void write_settings(std::string const& text) const
    {
        // The first write in a test finds no configuration folder yet. The unnamed stream below
        // closes at the end of its statement, so the text is on disk before the next read.
        fs::create_directories(m_settings_file.parent_path());
        std::ofstream(m_settings_file) << text;
    }

    quill::Json stored_json() const { return quill::Json::parse(quill::fixtures::read_file(m_settings_file)); }

    // Must stay the first member: the environment and the paths below are built from it.
    quill::fixtures::TempDir m_dir;
    std::map<std::string, std::string> m_env = quill::fixtures::env_under(m_dir.path());
    fs::path const m_settings_file = m_dir / "config" / quill::shell::APP_IDENTIFIER / "settings.json";
    fs::path const m_entry = m_dir / "config" / "autostart" / "com.quillotrane.desktop.desktop";
    fs::path const m_log_path = m_dir / "state" / quill::shell::APP_IDENTIFIER / "logs" / "glimmer-drift.log";
    // One cache for each test, instead of the shared LOG_PATH default, so a path resolved in one
    // temporary folder does not leak into another test.
    quill::LogPathCache m_log_cache;
};

} // namespace

TEST_F(SettingsTest, LoadingIsStrictAndAnythingWrongGivesAllFalse)
{
    StoredSettings const none {};
    StoredSettings const mixed { true, false, true };
    struct Case {
        char const* text;   // Null: no file at all.
        StoredSettings expected;
    };
    // Most refused rows contain a true flag, so a reader that kept the good flags of a bad record
    // would be noticed. A repeated key is refused even when both values agree, 1 does not count as
    // true, and an array must have exactly three items. The row with an outer array would fit the
    // file record by position; the check for an opening brace turns it down.
    Case const cases[] = {
        { nullptr, none },
        { R"({"app_settings":{"autostartEnabled":true,"notificationsSilenced":false,"onboardingCompleted":true}})", mixed },
        { R"({"window":[1,2],"app_settings":{"onboardingCompleted":true,"autostartEnabled":true,"notificationsSilenced":false,"extra":"x"}})", mixed },
        { R"({"app_settings":[true,false,true]})", mixed },
        { "garbage", none },
        { "", none },
        { "{}", none },
        { R"({"app_settings":{"autostartEnabled":true,"notificationsSilenced":false}})", none },
        { R"({"app_settings":{"autostartEnabled":"yes","notificationsSilenced":false,"onboardingCompleted":true}})", none },
        { R"({"app_settings":{"autostartEnabled":true,"autostartEnabled":true,"notificationsSilenced":false,"onboardingCompleted":true}})", none },
        { R"({"app_settings":{"autostartEnabled":1,"notificationsSilenced":false,"onboardingCompleted":true}})", none },
        { R"({"app_settings":[true,false]})", none },
        { R"({"app_settings":[true,false,true,true]})", none },
        { R"({"app_settings":null})", none },
        { R"([{"autostartEnabled":true,"notificationsSilenced":false,"onboardingCompleted":true}])", none },
        { R"({"app_settings":{"autostartEnabled":true,"notificationsSilenced":false,"onboardingCompleted":true}} trailing)", none },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "no file");
        // Clears the previous case's file, so the null case really has none. Removing a path that
        // does not exist is not an error.
        fs::remove_all(m_settings_file);
        if (c.text)
            write_settings(c.text);
        EXPECT_EQ(quill::load_settings(app()), c.expected);
    }
    fs::remove_all(m_settings_file);
    fs::create_directories(m_settings_file);   // A folder where the file should be cannot be read.
    EXPECT_EQ(quill::load_settings(app()), none);
}

TEST_F(SettingsTest, UpdatesAreReadStrictlyFromTheArgument)
{
    struct Case {
        char const* json;
        std::optional<bool> autostart, silenced, onboarding;
    };
    // An absent key and a null both give an empty optional, which differs from false: false
    // switches a flag off, empty leaves it alone. Unknown keys are skipped, and an array is read
    // in field order.
    Case const accepted[] = {
        { "{}", {}, {}, {} },
        { R"({"notificationsSilenced":null})", {}, {}, {} },
        { R"({"notificationsSilenced":true,"other":5})", {}, true, {} },
        { R"({"autostartEnabled":false,"onboardingCompleted":true})", false, {}, true },
        { "[true,null,false]", true, {}, false },
    };
    for (auto const& c : accepted) {
        SCOPED_TRACE(c.json);
        auto update = quill::settings_update_from_json(quill::Json::parse(c.json));
        ASSERT_TRUE(update) << update.error();
        EXPECT_EQ(update->autostart_enabled, c.autostart);
        EXPECT_EQ(update->notifications_silenced, c.silenced);
        EXPECT_EQ(update->onboarding_completed, c.onboarding);
    }
    EXPECT_EQ(quill::settings_update_from_json(quill::Json::parse(R"({"autostartEnabled":"yes"})")).error(),
        "invalid type: string \"yes\", expected a boolean");
    // The name in the text is the one given to SETTINGS_UPDATE_SPEC, so renaming the record
    // changes this message.
    EXPECT_EQ(quill::settings_update_from_json(quill::Json(5)).error(), "invalid type: integer `5`, expected struct SettingsUpdate");
    // Optional covers the value of a field, not the length of the array: two items are refused,
    // while three with a null are fine.
    EXPECT_FALSE(quill::settings_update_from_json(quill::Json::parse("[true,null]")));
}

TEST_F(SettingsTest, UpdatingOneFlagSavesTheMergedRecordBesideTheStoresOtherKeys)
{
    write_settings(R"({"first":{"kept":true},"app_settings":{"autostartEnabled":false,"notificationsSilenced":false,"onboardingCompleted":true}})");
    auto entry = autostart();
    // Loaded from the file just written, as at start-up, so the merge starts from
    // onboardingCompleted being true.
    SettingsState state(quill::load_settings(app()));

    auto reply = quill::update_settings(app(), state, entry, SettingsUpdate { .notifications_silenced = true }, m_log_cache);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(quill::to_json(*reply).dump(), quill::Json({ { "autostartEnabled", false }, { "notificationsSilenced", true },
        { "onboardingCompleted", true }, { "logPath", m_log_path.string() } }).dump());
    // Comparing text instead of values makes the key order part of the check. "first" stays ahead
    // of "app_settings", which sorting by name would reverse.
    EXPECT_EQ(stored_json().dump(),
        R"({"first":{"kept":true},"app_settings":{"autostartEnabled":false,"notificationsSilenced":true,"onboardingCompleted":true}})");
    // The memory copy and the file are checked separately, since update_settings writes them in
    // separate steps.
    EXPECT_EQ(state.get(), (StoredSettings { false, true, true }));
    EXPECT_EQ(quill::load_settings(app()), (StoredSettings { false, true, true }));
    EXPECT_FALSE(fs::exists(m_entry));   // Launch at login was not named, so it was not touched.
}

TEST_F(SettingsTest, AnEmptyUpdateStillSavesTheRecord)
{
    auto entry = autostart();
    // No store file exists here, so the flag saved as true can only have come from the state.
    // Saving also has to create the folder and the file.
    SettingsState state(StoredSettings { false, true, false });
    auto reply = quill::update_settings(app(), state, entry, SettingsUpdate {}, m_log_cache);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, (SettingsResponse { false, true, false, m_log_path }));
    EXPECT_EQ(stored_json()["app_settings"].dump(), R"({"autostartEnabled":false,"notificationsSilenced":true,"onboardingCompleted":false})");
}

TEST_F(SettingsTest, AFailedSaveRejectsAndChangesNothing)
{
    // The configuration folder is a link to nowhere: the store opens empty but cannot be written.
    fs::create_directories(m_settings_file.parent_path().parent_path());
    // The read fails with "no such file", which counts as a missing store, so the error comes from
    // the save step and carries its prefix.
    fs::create_symlink(m_dir / "nowhere", m_settings_file.parent_path());
    auto entry = autostart();
    SettingsState state(StoredSettings {});
    auto reply = quill::update_settings(app(), state, entry, SettingsUpdate { .autostart_enabled = true }, m_log_cache);
    ASSERT_FALSE(reply);
    EXPECT_THAT(reply.error(), testing::StartsWith("Settings save failed: "));
    EXPECT_EQ(state.get(), StoredSettings {});
    // The entry is absent because launch at login is switched only after a successful save.
    EXPECT_FALSE(fs::exists(m_entry));

    // Removes the link itself, not what it points to. The two lines after it leave a real, empty
    // configuration folder.
    fs::remove(m_settings_file.parent_path());
    write_settings("");
    fs::remove(m_settings_file);
    // Opening a folder for reading works on Linux, but read() then fails. That is not a missing
    // file, so open() returns the error instead of starting an empty store.
    fs::create_directories(m_settings_file / "x");   // A file that cannot be read stops the store.
    reply = quill::update_settings(app(), state, entry, SettingsUpdate { .autostart_enabled = true }, m_log_cache);
    ASSERT_FALSE(reply);
    EXPECT_THAT(reply.error(), testing::StartsWith("Settings store init failed: "));
    EXPECT_FALSE(fs::exists(m_entry));
}

TEST_F(SettingsTest, AFileNestedTooDeeplyFailsTheUpdateClearlyAndIsKept)
{
    // Well-formed JSON, 100,000 levels deep under a key the settings do not use.
    std::string const deep = R"({"other":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
    write_settings(deep);
    // Loading gives all false without telling why and leaves the file alone; only the update
    // reports the depth.
    EXPECT_EQ(quill::load_settings(app()), StoredSettings {});
    auto entry = autostart();
    SettingsState state(quill::load_settings(app()));
    auto reply = quill::update_settings(app(), state, entry, SettingsUpdate { .onboarding_completed = true }, m_log_cache);
    ASSERT_FALSE(reply);
    // The column follows from the limit: {"other": takes 9 characters and is level 1, so the 128th
    // bracket, at column 9 + 128 = 137, opens level 129.
    EXPECT_EQ(reply.error(), fmt::format("Settings store init failed: Could not read '{}': it is nested deeper than 128 levels "
        "(recursion limit exceeded at line 1 column 137)", m_settings_file.string()));
    EXPECT_EQ(state.get(), StoredSettings {});
    // Byte for byte the same, so the store was refused before anything was written.
    EXPECT_EQ(quill::fixtures::read_file(m_settings_file), deep);

    write_settings("{\"other\":[1,2] garbage");   // Not JSON at all: nothing in it to keep, so it is replaced.
    ASSERT_TRUE(quill::update_settings(app(), state, entry, SettingsUpdate { .onboarding_completed = true }, m_log_cache));
    EXPECT_EQ(quill::load_settings(app()), (StoredSettings { false, false, true }));
}

TEST_F(SettingsTest, ASettingsFileThatIsALinkIsSavedThroughItAndTheLinksStay)
{
    fs::create_directories(m_settings_file.parent_path());
    fs::create_directories(m_dir / "dotfiles" / "quill");
    fs::path const real = m_dir / "dotfiles" / "quill" / "settings.json";
    fs::path const middle = m_dir / "dotfiles" / "current.json";
    // The two paths differ on purpose: make sets up the links, and written names the plain file at
    // their end.
    struct Case {
        char const* name;
        std::function<void()> make;   // Makes settings.json a link of some kind.
        fs::path written;             // Where the saved record must end up.
    };
    // A relative target counts from the folder of the link that holds it. The first link goes up
    // two folders to m_dir, the second starts in dotfiles; resolving either from the working
    // directory would miss the file.
    Case const cases[] = {
        { "absolute link to a file", [&] { fs::create_symlink(real, m_settings_file); std::ofstream(real) << R"({"kept":1})"; }, real },
        { "relative chain of two links", [&] {
              fs::create_symlink("../../dotfiles/current.json", m_settings_file);
              fs::create_symlink("quill/settings.json", middle);
              std::ofstream(real) << R"({"kept":1})";
          }, real },
        { "link to a file not made yet", [&] { fs::create_symlink(real, m_settings_file); }, real },
    };
    auto entry = autostart();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes links without following them, so each case starts with none of the three paths
        // present.
        for (auto const& path : { m_settings_file, middle, real })
            fs::remove(path);
        c.make();
        // None of the cases has "app_settings" yet, so the state starts as all false and only the
        // silenced flag is true afterwards.
        SettingsState state(quill::load_settings(app()));
        auto reply = quill::update_settings(app(), state, entry, SettingsUpdate { .notifications_silenced = true }, m_log_cache);
        ASSERT_TRUE(reply) << reply.error();
        // Renaming the temporary file over this path would have put a plain file in place of the
        // link.
        EXPECT_TRUE(fs::is_symlink(m_settings_file));
        // Only the chain makes the middle link. For the other cases the path does not exist, and
        // is_symlink answers false.
        EXPECT_EQ(fs::is_symlink(middle), std::string(c.name).starts_with("relative"));
        // symlink_status does not follow links, so a link at this path would fail the check.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(c.written)));
        auto saved = quill::Json::parse(quill::fixtures::read_file(c.written));
        EXPECT_EQ(saved["app_settings"]["notificationsSilenced"], true);
        // The case whose target did not exist has no earlier content to keep.
        if (saved.contains("kept"))
            EXPECT_EQ(saved["kept"], 1);
        EXPECT_EQ(quill::load_settings(app()), (StoredSettings { false, true, false }));
        // No temporary file was left beside the link or the file.
        EXPECT_EQ(std::distance(fs::directory_iterator(m_settings_file.parent_path()), fs::directory_iterator()), 1);
        EXPECT_EQ(std::distance(fs::directory_iterator(real.parent_path()), fs::directory_iterator()), 1);
    }

    // A loop of links cannot be saved through: the update fails and the links stay.
    for (auto const& path : { m_settings_file, middle, real })
        fs::remove(path);
    // The arguments are target, then link: the settings file points to middle and middle points
    // back.
    fs::create_symlink(middle, m_settings_file);
    fs::create_symlink(m_settings_file, middle);
    SettingsState state(StoredSettings {});
    auto reply = quill::update_settings(app(), state, entry, SettingsUpdate { .notifications_silenced = true }, m_log_cache);
    ASSERT_FALSE(reply);
    // Opening the loop fails with an error other than "no such file", so the store is not taken
    // for a missing one.
    EXPECT_THAT(reply.error(), HasSubstr("Too many levels of symbolic links"));
    EXPECT_TRUE(fs::is_symlink(m_settings_file));
    EXPECT_EQ(state.get(), StoredSettings {});
}

TEST_F(SettingsTest, LaunchAtLoginRemovedOutsideTheProgramIsRestoredWhenTheUserAsksForIt)
{
    auto entry = autostart();
    SettingsState state(StoredSettings {});
    ASSERT_TRUE(quill::update_settings(app(), state, entry, SettingsUpdate { .autostart_enabled = true }, m_log_cache));
    EXPECT_TRUE(fs::exists(m_entry));
    EXPECT_TRUE(quill::get_settings(app(), state, entry, m_log_cache).autostart_enabled);

    fs::remove(m_entry);   // Switched off by the desktop's own settings, say.
    // The state still holds true here, so the reply can only be false by asking the entry itself.
    EXPECT_FALSE(quill::get_settings(app(), state, entry, m_log_cache).autostart_enabled);
    EXPECT_FALSE(quill::get_autostart_status(state, entry));

    // The merged flags equal the stored ones this time. The entry comes back because the update
    // names the flag, not because a value changed.
    auto reply = quill::update_settings(app(), state, entry, SettingsUpdate { .autostart_enabled = true }, m_log_cache);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_TRUE(reply->autostart_enabled);
    EXPECT_TRUE(fs::exists(m_entry));

    ASSERT_TRUE(quill::update_settings(app(), state, entry, SettingsUpdate { .autostart_enabled = false }, m_log_cache));
    EXPECT_FALSE(fs::exists(m_entry));
}

TEST_F(SettingsTest, RepliesFallBackToTheStoredFlagWhenLaunchAtLoginCannotBeAsked)
{
    fs::create_directories(m_entry);   // The entry cannot be read.
    auto entry = autostart();
    // Both values are tried, since a fixed answer would pass with just one of them.
    for (bool stored : { true, false }) {
        SettingsState state(StoredSettings { stored, false, false });
        EXPECT_EQ(quill::get_settings(app(), state, entry, m_log_cache).autostart_enabled, stored);
        EXPECT_EQ(quill::get_autostart_status(state, entry), stored);
    }
}

TEST_F(SettingsTest, ALaunchAtLoginChangeThatFailsIsOnlyAWarning)
{
    // Sends the log to a file in the temporary folder, where the warning can be read back.
    quill::log::init({ .level = quill::log::Level::Info, .to_stdout = false, .log_dir = m_dir / "log", .file_name = "s.log" });
    fs::create_directories(m_entry.parent_path().parent_path());
    std::ofstream(m_entry.parent_path()) << "a file where the autostart folder should be";
    auto entry = autostart();
    SettingsState state(StoredSettings {});
    auto reply = quill::update_settings(app(), state, entry, SettingsUpdate { .autostart_enabled = true }, m_log_cache);
    // Placed before the first ASSERT, which would leave the test on failure and skip this call.
    quill::log::init({});
    ASSERT_TRUE(reply) << reply.error();
    // The wish is kept although the entry could not be written. The next start-up calls
    // apply_autostart with the saved flag again.
    EXPECT_EQ(state.get().autostart_enabled, true);
    EXPECT_TRUE(reply->autostart_enabled);   // The entry cannot be read either, so the stored flag.
    EXPECT_THAT(quill::fixtures::read_file(m_dir / "log" / "s.log"), HasSubstr("[quillotrane::logging][WARN] Failed to update autostart setting: "));
}

TEST_F(SettingsTest, ALogPathThatCannotBeResolvedIsNull)
{
    std::ofstream(m_dir / "blocker") << "not a folder";
    // Has to come before app(), which passes m_env on when it is called.
    m_env["XDG_STATE_HOME"] = (m_dir / "blocker").string();
    auto entry = autostart();
    SettingsState state(StoredSettings { false, true, true });
    auto reply = quill::get_settings(app(), state, entry, m_log_cache);
    EXPECT_EQ(reply, (SettingsResponse { false, true, true, std::nullopt }));
    EXPECT_EQ(quill::to_json(reply)["logPath"], nullptr);
    // A missing log path only empties that part of the reply; saving does not depend on it.
    EXPECT_TRUE(quill::update_settings(app(), state, entry, SettingsUpdate {}, m_log_cache));
}

TEST_F(SettingsTest, StartUpMakesLaunchAtLoginMatchTheStoredFlag)
{
    auto entry = autostart();
    write_settings(R"({"app_settings":{"autostartEnabled":true,"notificationsSilenced":true,"onboardingCompleted":false}})");
    // Kept in a variable because setup_settings registers the state in this app, and another app()
    // would not have it.
    auto started = app();
    quill::setup_settings(started, entry);
    EXPECT_TRUE(fs::exists(m_entry));
    // Stops the test before the next line dereferences a null pointer.
    ASSERT_NE(started.state().get<SettingsState>(), nullptr);
    EXPECT_EQ(started.state().get<SettingsState>()->get(), (StoredSettings { true, true, false }));

    write_settings("not json");   // Unreadable settings are all false: launch at login goes off.
    // A new app plays the second start, with no state registered yet. The autostart entry from the
    // first start is still on disk, so its removal shows that setup_settings also switches launch
    // at login off.
    auto restarted = app();
    quill::setup_settings(restarted, entry);
    EXPECT_FALSE(fs::exists(m_entry));
    EXPECT_EQ(restarted.state().get<SettingsState>()->get(), StoredSettings {});
}
