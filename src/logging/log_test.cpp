// Log facility: target levels and the file's delete-and-begin-afresh rule.
#include "logging/log.h"

#include <gtest/gtest.h>

#include "fixtures/test_support.h"

namespace fs = std::filesystem;
using quill::log::Level;

namespace {

// The log facility is one per process, so each test configures it through init() and TearDown puts
// the defaults back. The log file lives in a temporary folder of the test's own.
class LogTest : public testing::Test {
protected:
    // The default configuration has no log folder, so this closes the log file before m_dir is
    // destroyed.
    void TearDown() override { quill::log::init({}); }

    void init(std::size_t limit = 40'000)
    {
        quill::log::init({ .level = Level::Info,
            .target_levels = { { "clipboard", Level::Error }, { "http", Level::Warn } },
            .to_stdout = false,
            .log_dir = m_dir / "logs",
            .file_name = "Quillotrane.log",
            .max_file_bytes = limit });
    }

    // Records go out through plain write calls without a buffer, so they can be read back at once.
    std::string contents() const { return quill::fixtures::read_file(m_dir / "logs" / "Quillotrane.log"); }

    quill::fixtures::TempDir m_dir;
};

} // namespace

TEST_F(LogTest, TargetLevelsApplyToTheTargetAndItsChildrenOnly)
{
    init();
    struct Case { Level level; std::string_view target; bool kept; };
    Case const cases[] = {
        { Level::Info, "quillotrane", true },
        { Level::Info, "quillotrane::commands", true },
        { Level::Debug, "quillotrane", false },
        { Level::Warn, "clipboard", false },
        { Level::Error, "clipboard", true },
        { Level::Info, "http::protocol", false },
        { Level::Warn, "http::protocol", true },
        { Level::Info, "httpish", true },   // Not below "http": a prefix counts only at "::".
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.target));
        EXPECT_EQ(quill::log::enabled(c.level, c.target), c.kept);
    }
}

TEST_F(LogTest, FileIsBegunAfreshWhenARecordWouldPassTheLimit)
{
    // A record here is 42 characters of stamp, target, level and space, then the message and a
    // newline. The three below take 345 bytes each, 1035 in all, and fit; the fourth takes 350 and
    // would make 1385.
    init(1'100);
    std::string const filler(300, 'x');
    for (int i = 0; i < 3; ++i)
        quill::log::info("quillotrane", "{} {}", i, filler);
    auto before = contents();
    ASSERT_GT(before.size(), 900u);
    ASSERT_LE(before.size(), 1'100u);

    quill::log::info("quillotrane", "fourth {}", filler);
    auto after = contents();
    EXPECT_EQ(after.find("0 xxx"), std::string::npos);
    EXPECT_NE(after.find("fourth"), std::string::npos);
    // The first newline is also the last character, so the file holds exactly one record.
    EXPECT_EQ(after.find('\n'), after.size() - 1);   // The new file begins with that record alone.
}

TEST_F(LogTest, RecordLargerThanTheLimitStandsAloneAndDeletedFileIsRecreated)
{
    // "small" makes a 48-byte record and fits; the next is 543 bytes, over the limit even alone,
    // yet is written whole to a new file.
    init(100);
    quill::log::info("quillotrane", "small");
    quill::log::info("quillotrane", "{}", std::string(500, 'y'));
    auto big = contents();
    EXPECT_EQ(big.find("small"), std::string::npos);
    EXPECT_NE(big.find(std::string(500, 'y')), std::string::npos);

    // The facility still holds the file open here. Its next write finds the path gone, closes the
    // old descriptor and creates the file again.
    fs::remove(m_dir / "logs" / "Quillotrane.log");
    quill::log::warn("quillotrane::history", "after removal");
    auto fresh = contents();
    EXPECT_NE(fresh.find("[quillotrane::history][WARN] after removal"), std::string::npos);
}
