// The program's log path: where it goes, what is created, what is cached and when it tries again.
#include "shell/log_path.h"

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/test_support.h"
#include "logging/log.h"

namespace fs = std::filesystem;
using quill::LogFolders;
using quill::LogPathCache;

namespace {

// Gives each test its own temporary folder, so files made by one test are not found by another.
class LogPathTest : public testing::Test {
protected:
    quill::fixtures::TempDir m_temp;
    // Must stay below m_temp: members are initialised in declaration order, and this one reads the
    // path from it.
    fs::path const m_dir = m_temp.path();
};

} // namespace

// Each row makes one more folder undeterminable, so the choice moves from the log folder to the
// data folder and then to the temporary one.
TEST_F(LogPathTest, ChoosesTheFirstFolderThatCanBeDetermined)
{
    // Two levels that do not exist yet, so resolve has to create the parent as well as the folder
    // itself.
    auto const logs = m_dir / "state" / "logs";
    auto const data = m_dir / "data";
    auto const temp = m_dir / "tmp";
    struct Case {
        char const* name;
        LogFolders folders;
        fs::path expected;
    };
    Case const cases[] = {
        { "log folder", { logs, data, temp }, logs / "glimmer-drift.log" },
        { "data folder", { quill::fail("no log folder"), data, temp }, data / "glimmer-drift.log" },
        { "temporary folder", { quill::fail("no log folder"), quill::fail("no data folder"), temp }, temp / "glimmer-drift.log" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A new cache for each row; a shared one would answer every later row with the first row's
        // path.
        LogPathCache cache;
        auto path = cache.resolve(c.folders);
        ASSERT_TRUE(path) << path.error();
        EXPECT_EQ(*path, c.expected);
        EXPECT_TRUE(fs::is_regular_file(*path));   // Folder and parents made, file made empty.
        EXPECT_EQ(fs::file_size(*path), 0u);
        EXPECT_EQ(cache.cached(), c.expected);
    }
}

TEST_F(LogPathTest, KeepsTheFirstPathAndLeavesAnExistingFileAsItWas)
{
    fs::create_directories(m_dir / "a");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before resolve looks at it.
    std::ofstream(m_dir / "a" / "glimmer-drift.log") << "earlier run\n";
    LogPathCache cache;
    EXPECT_EQ(cache.cached(), std::nullopt);
    ASSERT_EQ(cache.resolve({ m_dir / "a", m_dir / "b", m_dir }), m_dir / "a" / "glimmer-drift.log");
    EXPECT_EQ(quill::fixtures::read_file(m_dir / "a" / "glimmer-drift.log"), "earlier run\n");

    // Later calls give the cached path whatever the folders say now.
    EXPECT_EQ(cache.resolve({ m_dir / "other", m_dir / "b", m_dir }), m_dir / "a" / "glimmer-drift.log");
    // With a cached path the folders are not consulted at all, so the new log folder is not even
    // created.
    EXPECT_FALSE(fs::exists(m_dir / "other"));
}

// The fallback order covers only folders that cannot be determined. A log folder that is known but
// cannot be created is an error, even though a usable data folder is passed along with it.
TEST_F(LogPathTest, AFolderThatCannotBeMadeCachesNothingSoTheNextCallTriesAgain)
{
    // A regular file in the place of a parent folder makes create_directories fail whatever the
    // user's rights are.
    std::ofstream(m_dir / "blocker") << "a file where the folder should be";
    auto const wanted = m_dir / "blocker" / "logs";
    LogPathCache cache;
    auto refused = cache.resolve({ wanted, m_dir / "data", m_dir });
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error(), testing::StartsWith("Unable to create log dir " + wanted.string() + ": "));
    EXPECT_EQ(cache.cached(), std::nullopt);

    // With the obstacle gone, the same cache object succeeds, which shows that the failure left
    // nothing behind in it.
    fs::remove(m_dir / "blocker");
    EXPECT_EQ(cache.resolve({ wanted, m_dir / "data", m_dir }), wanted / "glimmer-drift.log");
}

TEST_F(LogPathTest, AFileThatCannotBeMadeKeepsThePathCached)
{
    // A dangling link stands where the file should be: there is no file, and none can be made.
    fs::create_directories(m_dir / "logs");
    // The existence test follows the link and finds nothing, so resolve goes on to open; that
    // follows the link too and fails because the folder "gone" is missing.
    fs::create_symlink(m_dir / "gone" / "target.log", m_dir / "logs" / "glimmer-drift.log");
    LogPathCache cache;
    auto refused = cache.resolve({ m_dir / "logs", m_dir, m_dir });
    ASSERT_FALSE(refused);
    auto const path = m_dir / "logs" / "glimmer-drift.log";
    EXPECT_THAT(refused.error(), testing::StartsWith("Unable to create log file " + path.string() + ": "));
    // The path was cached before the file was tried, so it is known here although resolve reported
    // a failure.
    EXPECT_EQ(cache.cached(), path);

    // Once the target's folder exists, opening through the link creates target.log. The log folder
    // passed next is ignored because the path is already cached.
    fs::create_directories(m_dir / "gone");
    EXPECT_EQ(cache.resolve({ m_dir / "elsewhere", m_dir, m_dir }), path);
    EXPECT_TRUE(fs::is_regular_file(m_dir / "gone" / "target.log"));
}

// Uses the process-wide LOG_PATH, which is never cleared, so it must be the first in the process
// to fill it. The other tests here resolve through caches of their own.
TEST_F(LogPathTest, ResolvesInTheApplicationsLogFolderAndCachesProcessWide)
{
    auto folders = quill::fixtures::folders_with({ { "XDG_STATE_HOME", (m_dir / "state").string() }, { "HOME", (m_dir / "home").string() } });
    quill::shell::App app { quill::shell::AppParts { .folders = folders } };
    auto const expected = m_dir / "state" / quill::shell::APP_IDENTIFIER / "logs" / "glimmer-drift.log";
    EXPECT_EQ(quill::resolve_log_path(app), expected);
    EXPECT_EQ(quill::cached_log_path(), expected);
}

TEST(LogWarning, WritesOneWarnRecordWithTheLoggingTarget)
{
    quill::fixtures::TempDir dir;
    quill::log::init({ .level = quill::log::Level::Info, .to_stdout = false, .log_dir = dir.path(), .file_name = "w.log" });
    quill::log_warning("Failed to update autostart setting: denied");
    // Raising the level to Error makes log_warning's enabled check fail, so the next text is
    // dropped before anything is written.
    quill::log::init({ .level = quill::log::Level::Error, .to_stdout = false, .log_dir = dir.path(), .file_name = "w.log" });
    quill::log_warning("not kept");
    // Replaces this test's settings, so that its level and folder do not carry over to later
    // tests.
    quill::log::init({});
    auto const text = quill::fixtures::read_file(dir / "w.log");
    // Matching the end leaves open what precedes the target in the record, and also shows that
    // nothing was written after it.
    EXPECT_THAT(text, testing::EndsWith("[quillotrane::logging][WARN] Failed to update autostart setting: denied\n"));
    EXPECT_THAT(text, testing::Not(testing::HasSubstr("not kept")));
}
