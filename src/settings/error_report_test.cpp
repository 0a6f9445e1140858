// The e-mail error report with a recording URL opener: the exact link, the order of the two opener
// calls, and a log file that went missing.
#include "settings/error_report.h"


#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/test_support.h"
#include "platform/fake/fake_facilities.h"

namespace fs = std::filesystem;

namespace {

// Drives send_error_log against fake facilities and a temporary folder, and checks percent_encode
// and error_report_link on plain values. A fixture test fills a LogPathCache through resolve_into
// or leaves it empty, tells the fake opener what should fail, then passes app() and the cache to
// the call. The outcome is judged from the returned error, the calls kept by url_opener, the
// messages kept by windows and the log file on disk. Failures have to be set on m_fakes before the
// call they should affect.
class ErrorReportTest : public testing::Test {
protected:
    quill::shell::App app(fs::path state_home = {}) const
    {
        if (state_home.empty())
            state_home = m_dir / "state";
        auto folders = quill::fixtures::folders_with({ { "XDG_STATE_HOME", state_home.string() }, { "HOME", (m_dir / "home").string() } });
        return quill::shell::App { quill::shell::AppParts { .folders = folders, .facilities = m_fakes.bundle() } };
    }

    // A cache that already holds the log path in m_log_dir, as after start-up.
    fs::path resolve_into(quill::LogPathCache& cache) const
    {
        auto path = cache.resolve({ m_log_dir, m_dir.path(), m_dir.path() });
        // EXPECT, not ASSERT: an ASSERT returns without a value, which a function returning a path
        // does not allow. On failure the caller gets an empty path.
        EXPECT_TRUE(path) << path.error();
        return path.value_or(fs::path());
    }

    // Declared ahead of m_log_dir, which is built from it; members are initialised in declaration
    // order.
    quill::fixtures::TempDir m_dir;
    fs::path const m_log_dir = m_dir / "logs";
    quill::platform::FakeFacilities m_fakes;
};

} // namespace

TEST(PercentEncode, KeepsOnlyUnreservedBytes)
{
    struct Case {
        std::string_view text;
        std::string_view encoded;
    };
    // Encoding works byte by byte: "é" is the two bytes C3 A9 and "€" the three bytes E2 82 AC, so
    // they give two and three escapes. The explicit length 3 keeps the leading NUL, where a plain
    // literal would end at once and test an empty text.
    Case const cases[] = {
        { "Quillotrane error report", "Quillotrane%20error%20report" },
        { "C:\\Logs", "C%3A%5CLogs" },
        { "AZaz09-._~", "AZaz09-._~" },
        { "a+b&c=d?e#f/g\n", "a%2Bb%26c%3Dd%3Fe%23f%2Fg%0A" },
        { "é€", "%C3%A9%E2%82%AC" },
        { std::string_view("\0\x7f\xff", 3), "%00%7F%FF" },
        { "", "" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(quill::percent_encode(c.text), c.encoded) << c.text;
}

TEST(ErrorReportLink, NamesTheLogPathByItsDisplayText)
{
    // A folder name that is not valid UTF-8 reaches the mail as the replacement character, the way
    // the path is shown everywhere else, never as raw bytes.
    auto link = quill::error_report_link("help@example.org", fs::path("/tmp/bad\xff\xe2\x82name/glimmer-drift.log"));
    // Two replacement characters are expected for three bad bytes: \xff gives one, and the cut-off
    // sequence \xe2\x82 gives one as a whole. Each appears as %EF%BF%BD.
    EXPECT_EQ(link,
        "mailto:help@example.org?subject=Quillotrane%20error%20report&body=Describe%20what%20happened%20and%20attach"
        "%20the%20log%20file.%0A%0ALog%20file%20location%3A%0A%2Ftmp%2Fbad%EF%BF%BD%EF%BF%BDname%2Fglimmer-drift.log");
}

TEST_F(ErrorReportTest, OpensTheMailClientWithTheEncodedReportAndThenTheLogFolder)
{
    quill::LogPathCache cache;
    auto path = resolve_into(cache);
    // Built by hand rather than with percent_encode, so a mistake in that function cannot cancel
    // itself out in the comparison.
    std::string encoded_path;
    for (char c : path.string())
        encoded_path += c == '/' ? std::string("%2F") : std::string(1, c);   // The temp name is [A-Za-z0-9-].

    ASSERT_TRUE(quill::send_error_log(app(), cache));
    // Comparing the whole vector checks the order and the number of calls together. The extra
    // parentheses keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(m_fakes.url_opener->calls(), (std::vector<std::string> {
        std::string("url:mailto:") + quill::SUPPORT_EMAIL
            + "?subject=Quillotrane%20error%20report&body=Describe%20what%20happened%20and%20attach%20the%20log%20file."
              "%0A%0ALog%20file%20location%3A%0A"
            + encoded_path,
        "path:" + m_log_dir.string(),
    }));
    EXPECT_EQ(quill::fixtures::read_file(path), "");   // A log file that is there is left as it is.
}

TEST_F(ErrorReportTest, ADeletedLogFileIsRecreatedWithItsFirstLine)
{
    quill::LogPathCache cache;
    auto path = resolve_into(cache);
    // The folder goes too, so the call has to make both folder and file again from the path still
    // in the cache.
    fs::remove_all(m_log_dir);
    ASSERT_TRUE(quill::send_error_log(app(), cache));
    EXPECT_EQ(quill::fixtures::read_file(path), "Quillotrane log initialized.\n");
    // 28 characters of text plus the newline.
    EXPECT_EQ(fs::file_size(path), 29u);
}

TEST_F(ErrorReportTest, WithoutAMailClientTheUserIsToldAndTheLogFolderIsOpenedInstead)
{
    struct Case {
        char const* what;
        char const* folder_failure;   // "": the folder opens.
        std::string message;
    };
    quill::LogPathCache cache;
    auto const path = resolve_into(cache);
    std::string const address = quill::SUPPORT_EMAIL;
    // With the folder on screen the file name is enough for the instruction; without it the user
    // has to find the file, so the full path is given there.
    Case const cases[] = {
        { "the folder opens", "",
            "message:Send Error Log: No e-mail program could be opened. The log's folder is open instead: attach "
                + path.filename().string() + " to an e-mail to " + address + ".\n\nThe log file: " + path.string() },
        { "no file manager either", "no file manager",
            "message:Send Error Log: No e-mail program could be opened. Attach the log file " + path.string() + " to an e-mail to "
                + address + ".\n\nThe log file: " + path.string() },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        quill::platform::FakeFacilities fakes;
        // Replaced before app() takes its bundle, so the calls and messages counted below belong
        // to this case alone.
        m_fakes = fakes;
        m_fakes.url_opener->fail_urls_with("no handler for mailto");
        m_fakes.url_opener->fail_paths_with(c.folder_failure);
        auto sent = quill::send_error_log(app(), cache);
        ASSERT_FALSE(sent);
        // The mail failure is what is returned in both cases, even when the folder could not be
        // opened either.
        EXPECT_EQ(sent.error(), "Failed to open email client: no handler for mailto");
        auto const calls = m_fakes.url_opener->calls();
        // Stops here on a wrong count, because the next lines index both calls.
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_THAT(calls[0], testing::StartsWith("url:mailto:"));
        EXPECT_EQ(calls[1], "path:" + m_log_dir.string());
        EXPECT_EQ(m_fakes.windows->requests(), std::vector<std::string> { c.message });
    }
}

TEST_F(ErrorReportTest, AFolderThatCannotBeShownDoesNotFailTheReport)
{
    quill::LogPathCache cache;
    resolve_into(cache);
    m_fakes.url_opener->fail_paths_with("no file manager");
    EXPECT_TRUE(quill::send_error_log(app(), cache));
    // The folder was still tried after the mail link; only its failure is ignored.
    EXPECT_EQ(m_fakes.url_opener->calls().size(), 2u);
}

TEST_F(ErrorReportTest, ResolvesThePathWhenNoneIsCachedAndFailsWhenNoneCanBe)
{
    quill::LogPathCache cache;
    ASSERT_TRUE(quill::send_error_log(app(), cache));
    auto const expected = m_dir / "state" / quill::shell::APP_IDENTIFIER / "logs" / "glimmer-drift.log";
    EXPECT_EQ(cache.cached(), expected);
    EXPECT_TRUE(fs::is_regular_file(expected));

    std::ofstream(m_dir / "blocker") << "not a folder";
    // A second cache is needed: the first now holds a path, which would be used without resolving
    // anything.
    quill::LogPathCache empty;
    auto sent = quill::send_error_log(app(m_dir / "blocker"), empty);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "Unable to resolve log path");
}

TEST_F(ErrorReportTest, AMissingFileInAFolderThatCannotBeMadeFails)
{
    quill::LogPathCache cache;
    auto path = resolve_into(cache);
    fs::remove_all(m_log_dir);
    // A plain file under the folder's name makes creating the folder fail.
    std::ofstream(m_log_dir) << "a file where the log folder was";
    auto sent = quill::send_error_log(app(), cache);
    ASSERT_FALSE(sent);
    EXPECT_THAT(sent.error(), testing::StartsWith("Unable to create log directory: "));
    // The log file is dealt with before the opener is used, so this failure leaves no mail draft
    // behind.
    EXPECT_TRUE(m_fakes.url_opener->calls().empty());
}
