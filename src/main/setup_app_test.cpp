// The setup hook: its record, the log path it resolves, and the tray it builds or fails on.
#include "main/setup_app.h"

#include <atomic>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "history/history_store.h"
#include "logging/log.h"
#include "platform/fake/fake_facilities.h"
#include "settings/settings.h"

namespace fs = std::filesystem;

namespace {

// Runs the whole setup hook against fake platform facilities and a folder tree of its own under
// /tmp, then checks what it leaves behind: log records, files, registered state, the tray's
// contents and the number of warm-up starts. SetUp makes the tree, the application and the logger
// before each test, and TearDown points the logger elsewhere before it deletes the tree. Warm-up
// tests open the gate with page_painted or let a short fallback do it. Where a result depends on
// background tasks, the test destroys app first and looks afterwards. The last test needs none of
// this and checks only how the fallback setting is parsed.
struct SetupApp : testing::Test {
    fs::path root;
    quill::platform::FakeFacilities fakes;
    // Held by pointer because it can be built only once SetUp knows the folders, and so that a
    // test can end it early with reset().
    std::unique_ptr<quill::shell::App> app;
    // 32 x 32 pixels of four bytes each, 4096 bytes in all, which the tray test compares with what
    // the tray received.
    quill::platform::RgbaImage icon { 32, 32, std::vector<std::uint8_t>(32 * 32 * 4, 0x7f) };

    void SetUp() override
    {
        // A writable array, because mkdtemp replaces the six X characters in place to make a
        // unique folder name.
        char pattern[] = "/tmp/quill-setup-XXXXXX";
        root = ::mkdtemp(pattern);
        // Home and the four XDG folders all lie below root, so the settings, database, logs and
        // recordings of the user running the tests are not touched.
        std::map<std::string, std::string> env {
            { "HOME", (root / "home").string() },
            { "XDG_CONFIG_HOME", (root / "config").string() },
            { "XDG_DATA_HOME", (root / "data").string() },
            { "XDG_STATE_HOME", (root / "state").string() },
            { "XDG_CACHE_HOME", (root / "cache").string() },
        };
        // The lookup copies env, since the application still uses its folders after SetUp has
        // returned. A name outside the map reads as unset.
        quill::shell::Folders folders("com.quillotrane.desktop", [env](char const* name) -> std::optional<std::string> {
            auto it = env.find(name);
            return it == env.end() ? std::nullopt : std::optional(it->second);
        });
        app = std::make_unique<quill::shell::App>(quill::shell::AppParts { .folders = folders, .facilities = fakes.bundle() });
        // The logger writes to a folder of its own, apart from the log path that setup resolves
        // under the state folder.
        quill::log::init({ .to_stdout = false, .log_dir = root / "records", .file_name = "test.log" });
    }

    void TearDown() override
    {
        quill::log::init({});
        fs::remove_all(root);
    }

    // Reads the log file afresh on each call, so it shows what was written up to then; a file that
    // cannot be opened gives an empty string.
    std::string records()
    {
        std::stringstream text;
        text << std::ifstream(root / "records" / "test.log").rdbuf();
        return text.str();
    }
};

} // namespace

TEST_F(SetupApp, BuildsTheTrayWithItsMenuAndTheWindowIcon)
{
    int reports = 0;
    auto ready = quill::setup_app(*app, { .tray_icon = icon, .send_error_log = [&](quill::shell::App const&) -> quill::Result<void> {
        ++reports;
        return {};
    } });
    ASSERT_TRUE(ready) << ready.error();
    EXPECT_THAT(records(), testing::HasSubstr("Quillotrane setup started"));
    // The log path was resolved, which creates the program's own log file.
    EXPECT_TRUE(fs::exists(root / "state" / "com.quillotrane.desktop" / "logs" / "glimmer-drift.log"));

    // Stops the test here if no tray was built, since the lines below read its specification.
    ASSERT_TRUE(fakes.tray->was_built());
    auto const& spec = fakes.tray->built();
    EXPECT_EQ(spec.icon.pixels, icon.pixels);
    std::vector<std::pair<std::string, std::string>> menu;
    for (auto const& item : spec.menu)
        menu.emplace_back(item.id, item.label);
    EXPECT_EQ(menu, (std::vector<std::pair<std::string, std::string>> {
                        { "open", "Show Quillotrane" }, { "send-log", "Send Error Log" }, { "quit", "Quit" } }));

    // The handlers it installed act on this application.
    spec.on_menu("send-log");
    spec.on_menu("open");
    spec.on_icon({});
    spec.on_menu("quit");
    EXPECT_EQ(reports, 1);
    // "open" and the icon event each ask for show, unminimize and focus, 3 + 3 = 6; "send-log" and
    // "quit" ask for nothing. The count therefore also requires that a default icon event acts as
    // a released left click.
    EXPECT_EQ(fakes.windows->requests().size(), 6u);
    EXPECT_EQ(fakes.lifecycle->exits(), std::vector<int> { 0 });
}

TEST_F(SetupApp, AFailedTrayStopsStartUpWithItsError)
{
    fakes.tray->fail_with("Could not create the tray icon");
    auto ready = quill::setup_app(*app, { .tray_icon = icon });
    ASSERT_FALSE(ready);
    // The tray's own message has to come back word for word, with no prefix added on the way.
    EXPECT_EQ(ready.error(), "Could not create the tray icon");
}

TEST_F(SetupApp, RegistersSettingsAndHistoryAndStartsTheWarmUpLast)
{
    // An unreadable settings file reads as all flags off, so launch at login is switched off.
    fs::create_directories(root / "config" / "com.quillotrane.desktop");
    std::ofstream(root / "config" / "com.quillotrane.desktop" / "settings.json") << "{ not json";
    fs::create_directories(root / "config" / "autostart");
    // The launch entry has to exist beforehand, or its absence at the end would not show that
    // setup removed it.
    std::ofstream(root / "config" / "autostart" / "com.quillotrane.desktop.desktop") << "[Desktop Entry]\nExec=x\n";

    bool tray_built_before_warm_up = false;
    int warm_ups = 0;
    // With a fallback of ten minutes this runs inside page_painted, on the test's own thread, so a
    // plain bool and int are enough.
    auto ready = quill::setup_app(*app, { .tray_icon = icon, .start_warm_up = [&](quill::shell::App const& started) {
        tray_built_before_warm_up = fakes.tray->was_built();
        EXPECT_NE(started.state().get<quill::history::HistoryStore>(), nullptr);
        ++warm_ups;
    }, .warm_up_fallback = std::chrono::minutes(10) });
    ASSERT_TRUE(ready) << ready.error();
    quill::page_painted(*app);

    auto settings = app->state().get<quill::SettingsState>();
    ASSERT_NE(settings, nullptr);
    EXPECT_FALSE(settings->get().autostart_enabled);
    EXPECT_FALSE(fs::exists(root / "config" / "autostart" / "com.quillotrane.desktop.desktop"));
    // The data folder did not exist: it was made for the database.
    EXPECT_TRUE(fs::exists(root / "data" / "com.quillotrane.desktop" / "transcription_history.db"));
    EXPECT_EQ(warm_ups, 1);
    EXPECT_TRUE(tray_built_before_warm_up);
}

TEST_F(SetupApp, AnUnopenableHistoryDatabaseStopsStartUpBeforeTheTray)
{
    fs::create_directories(root / "data" / "com.quillotrane.desktop");
    // 4096 letters x form no valid database, so the file exists but opening it as one has to fail.
    std::ofstream(root / "data" / "com.quillotrane.desktop" / "transcription_history.db") << std::string(4096, 'x');
    int warm_ups = 0;
    auto ready = quill::setup_app(*app, { .tray_icon = icon, .start_warm_up = [&](quill::shell::App const&) { ++warm_ups; } });
    ASSERT_FALSE(ready);
    // Only the prefix is compared, as the rest is the detail of the failed opening.
    EXPECT_THAT(ready.error(), testing::StartsWith("Failed to initialize history store: "));
    EXPECT_FALSE(fakes.tray->was_built());
    // The gate is armed after the tray step, which was not reached, so no fallback can start the
    // warm-up later either.
    EXPECT_EQ(warm_ups, 0);
    EXPECT_NE(app->state().get<quill::SettingsState>(), nullptr);   // The steps before it ran.
}

TEST_F(SetupApp, RemovesTheRecordingsThatAnEarlierRunLeftWithALineEach)
{
    auto const recordings = root / "cache" / "com.quillotrane.desktop" / "recordings";
    fs::create_directories(recordings);
    // Sets exactly the owner's rights, whatever the umask left on the new folder.
    fs::permissions(recordings, fs::perms::owner_all, fs::perm_options::replace);
    // The content is no real audio; its length of 300 has to reappear as "(300 bytes)" in the log
    // line.
    std::ofstream(recordings / "glimmer_recording_1700000000.wav") << std::string(300, 'a');
    auto ready = quill::setup_app(*app, { .tray_icon = icon });
    ASSERT_TRUE(ready) << ready.error();
    app.reset();   // The runtime goes with it, after the tasks it was given.
    EXPECT_FALSE(fs::exists(recordings / "glimmer_recording_1700000000.wav"));
    EXPECT_THAT(records(), testing::HasSubstr("glimmer_recording_1700000000.wav (300 bytes)"));
}

TEST_F(SetupApp, LeavesTheWarmUpUntilThePageHasPainted)
{
    std::atomic<int> warm_ups = 0;
    // A fallback that cannot pass during the test: only the paint may start the warm-up.
    auto ready = quill::setup_app(*app, { .tray_icon = icon, .start_warm_up = [&](quill::shell::App const&) { ++warm_ups; },
                                            .warm_up_fallback = std::chrono::minutes(10) });
    ASSERT_TRUE(ready) << ready.error();
    // Its thread pools would compete with the web process painting the first page.
    EXPECT_EQ(warm_ups, 0) << "the warm-up started before the page painted";
    quill::page_painted(*app);
    // Opening the gate runs the start function before page_painted returns, so the count can be
    // read without waiting.
    EXPECT_EQ(warm_ups, 1);
    quill::page_painted(*app);   // A reload paints again: the warm-up ran once per start already.
    EXPECT_EQ(warm_ups, 1);
    EXPECT_THAT(records(), testing::HasSubstr("Starting the warm-up: the page has painted"));
}

TEST_F(SetupApp, StartsTheWarmUpWithoutAPaintOnceItsFallbackDelayHasPassed)
{
    // A window that never maps or a page that fails never paints; the recognizer is still warmed.
    std::promise<void> started;
    // Atomic because the fallback task raises it on a runtime thread while the test reads it on
    // its own.
    std::atomic<int> warm_ups = 0;
    auto ready = quill::setup_app(*app, { .tray_icon = icon, .start_warm_up = [&](quill::shell::App const&) {
        // A second set_value would throw, so only the first start fulfils the promise; an extra
        // one shows up in the count below instead.
        if (++warm_ups == 1)
            started.set_value();
    }, .warm_up_fallback = std::chrono::milliseconds(20) });
    ASSERT_TRUE(ready) << ready.error();
    // Returns as soon as the warm-up starts, about 20 ms in; the 60 seconds only bound the wait on
    // a loaded machine.
    ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    quill::page_painted(*app);   // A paint after the fallback starts nothing more.
    app.reset();
    EXPECT_EQ(warm_ups, 1);
    EXPECT_THAT(records(), testing::HasSubstr("Starting the warm-up: the page did not paint within the fallback delay"));
}

TEST_F(SetupApp, APaintWithoutAWarmUpToStartDoesNothing)
{
    // No warm-up service (as in these tests): no gate, and a paint finds none.
    auto ready = quill::setup_app(*app, { .tray_icon = icon });
    ASSERT_TRUE(ready) << ready.error();
    quill::page_painted(*app);
    EXPECT_THAT(records(), testing::Not(testing::HasSubstr("Starting the warm-up")));
}

TEST(WarmUpFallbackSetting, ReadsWholeMillisecondsInRangeAndOtherwiseKeepsTheDefault)
{
    using std::chrono::milliseconds;
    struct Case {
        char const* text;
        milliseconds expected;
    };
    // The accepted rows include both ends of the range, 1 and 3600000. The rest fail in different
    // ways: no digits, a value just outside the range, text after the number, a leading space that
    // from_chars does not skip, and twenty digits that overflow long long.
    for (auto const& [text, expected] : std::vector<Case> {
             { nullptr, quill::WARM_UP_FALLBACK },
             { "60000", milliseconds(60000) },
             { "1", milliseconds(1) },
             { "3600000", milliseconds(3'600'000) },
             { "", quill::WARM_UP_FALLBACK },
             { "0", quill::WARM_UP_FALLBACK },
             { "-5", quill::WARM_UP_FALLBACK },
             { "3600001", quill::WARM_UP_FALLBACK },
             { "10s", quill::WARM_UP_FALLBACK },
             { " 10", quill::WARM_UP_FALLBACK },
             { "99999999999999999999", quill::WARM_UP_FALLBACK },
         })
        EXPECT_EQ(quill::warm_up_fallback_from(text), expected) << (text ? text : "(unset)");
}
