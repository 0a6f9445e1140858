// The program's command table for the history, settings and error-report commands: the real rows
// with a real database, real settings files and a recording URL opener.
#include <future>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "fixtures/event_recorder.h"
#include "fixtures/test_support.h"
#include "history/history_commands.h"
#include "main/dispatcher.h"
#include "platform/fake/fake_facilities.h"
#include "settings/settings.h"

namespace fs = std::filesystem;
using quill::Json;
using quill::Result;

namespace {

// Sends commands through the real command table to an application built on fake facilities and a
// temporary folder, and compares the answers as text. The tests put a history store or a settings
// state into the application partway, so some commands are seen first refused and then working.
// One helper waits for the answer. The other hands back a future, which lets the last test look at
// calls that are still pending. The recorder gathers the events the application emits, and its
// count between calls shows which commands changed something.
class ProgramRowsTest : public testing::Test {
protected:
    // The resolved JSON text of a call, or "error: <text>".
    std::string call(std::string command, Json args)
    {
        // Built at the first call and then shared by the tests of the process; the application
        // comes in with each dispatch, so no test leaves its state in the table.
        static quill::Dispatcher const dispatcher(quill::program_command_rows());
        std::promise<std::string> answer;
        // The responder refers to the local promise, so this function must not return before the
        // answer to an accepted call has come; the get() below sees to that.
        quill::shell::Call c { std::move(command), std::move(args), quill::shell::Responder([&answer](Result<Json> outcome) {
                                  answer.set_value(outcome ? outcome->dump() : "error: " + outcome.error());
                              }) };
        if (!dispatcher.dispatch(m_app, c))
            return "<not taken>";
        // Waits without a limit: a command that accepts the call and never answers would hang the
        // test here.
        return answer.get_future().get();
    }

    // Dispatches a call without waiting for its answer, which the returned future then carries.
    std::future<std::string> start_call(std::string command, Json args)
    {
        static quill::Dispatcher const dispatcher(quill::program_command_rows());
        // This function returns before the answer may have come, so the responder shares ownership
        // of the promise; a reference to a local one would dangle by then.
        auto answer = std::make_shared<std::promise<std::string>>();
        auto future = answer->get_future();
        quill::shell::Call c { std::move(command), std::move(args), quill::shell::Responder([answer](Result<Json> outcome) {
                                  answer->set_value(outcome ? outcome->dump() : "error: " + outcome.error());
                              }) };
        // A call that no row takes still fulfils the promise, so a later get() cannot hang on it.
        if (!dispatcher.dispatch(m_app, c))
            answer->set_value("<not taken>");
        return future;
    }

    // The order of these members matters: the recorder is built from the folder and the fakes, and
    // the last reference points into the recorder. Destruction runs backwards, so the application
    // goes before its folder.
    quill::fixtures::TempDir m_dir;
    quill::platform::FakeFacilities m_fakes;
    quill::fixtures::EventRecorder m_events { { .folders = quill::fixtures::folders_under(m_dir.path()), .facilities = m_fakes.bundle() } };
    quill::shell::App const& m_app = m_events.app();
};

// Gives the expected answer in the form call() returns, with the "error: " prefix, so the two
// compare directly.
std::string not_managed(char const* command)
{
    return std::string("error: state not managed for field `state` on command `") + command
        + "`. You must register the state with the application before using this command";
}

} // namespace

TEST_F(ProgramRowsTest, HistoryCommandsRunAgainstTheRegisteredStore)
{
    EXPECT_EQ(call("get_transcription_history", Json::object()), not_managed("get_transcription_history"));
    // The id is text where a whole number is expected, yet the answer names the missing state: the
    // state is looked up before the arguments are checked.
    EXPECT_EQ(call("delete_transcription_entry", { { "id", "x" } }), not_managed("delete_transcription_entry"));

    auto store = quill::history::open_history_store(m_dir / "h.db");
    ASSERT_TRUE(store) << store.error();
    m_app.state().manage(*store);

    auto saved = Json::parse(call("save_transcription_entry", { { "text", "Hello there" } }));
    EXPECT_EQ(saved["text"], "Hello there");
    EXPECT_EQ(saved["sourceType"], "microphone");
    // The save emitted exactly one event, and its null payload tells a listener that something
    // changed but not what.
    EXPECT_EQ(m_events.lines(), std::vector<std::string> { "history-updated null" });

    // Zero is a limit like another and gives an empty list, while null on the next line counts as
    // no limit.
    EXPECT_EQ(call("get_transcription_history", { { "limit", 0 } }), "[]");
    EXPECT_EQ(call("get_transcription_history", { { "limit", nullptr } }), "[" + saved.dump() + "]");
    // The query differs from the stored text in case and covers only its first word, so the match
    // is partial and ignores case.
    EXPECT_EQ(call("search_transcription_history", { { "query", "HELLO" } }), "[" + saved.dump() + "]");
    EXPECT_EQ(call("search_transcription_history", Json::object()), "error: command search_transcription_history missing required key query");
    // A key that is there with the wrong type gets its own error text, apart from the one for a
    // missing key.
    EXPECT_EQ(call("save_transcription_entry", { { "text", 5 } }),
        "error: invalid args `text` for command `save_transcription_entry`: invalid type: integer `5`, expected a string");

    // A fractional id is refused, not cut to 1.
    EXPECT_EQ(call("delete_transcription_entry", { { "id", 1.5 } }),
        "error: invalid args `id` for command `delete_transcription_entry`: invalid type: floating point `1.5`, expected i64");
    EXPECT_EQ(call("delete_transcription_entry", { { "id", 42 } }), "error: Entry with id 42 not found");
    // Still the one event of the first save: the refused save and the two failed deletions emitted
    // nothing.
    EXPECT_EQ(m_events.lines().size(), 1u);
    // The id goes back as the JSON value the save returned, so it keeps its number type.
    EXPECT_EQ(call("delete_transcription_entry", { { "id", saved["id"] } }), "null");
    EXPECT_EQ(m_events.lines().size(), 2u);
    EXPECT_EQ(call("get_transcription_history", Json::object()), "[]");
}

TEST_F(ProgramRowsTest, SettingsCommandsAndTheErrorReport)
{
    EXPECT_EQ(call("get_settings", Json::object()), not_managed("get_settings"));
    m_app.state().manage(std::make_shared<quill::SettingsState>(quill::StoredSettings {}));

    EXPECT_EQ(call("update_settings", Json::object()), "error: command update_settings missing required key updates");
    EXPECT_EQ(call("update_settings", { { "updates", 5 } }),
        "error: invalid args `updates` for command `update_settings`: invalid type: integer `5`, expected struct SettingsUpdate");

    // A null is accepted for a flag, which then comes back as false in the reply, next to the one
    // that was set.
    auto reply = Json::parse(call("update_settings", { { "updates", { { "autostartEnabled", true }, { "onboardingCompleted", nullptr } } } }));
    auto const log_path = m_dir / "state" / quill::shell::APP_IDENTIFIER / "logs" / "glimmer-drift.log";
    EXPECT_EQ(reply.dump(), Json({ { "autostartEnabled", true }, { "notificationsSilenced", false }, { "onboardingCompleted", false },
                                   { "logPath", log_path.string() } })
                                .dump());
    // The switch works on disk as well: the autostart entry is written below the test's own config
    // folder.
    EXPECT_TRUE(fs::exists(m_dir / "config" / "autostart" / "com.quillotrane.desktop.desktop"));
    EXPECT_EQ(call("get_autostart_status", Json::object()), "true");
    // The same text as the reply to the update, so the change was stored in the managed state and
    // not just echoed.
    EXPECT_EQ(call("get_settings", Json::object()), reply.dump());

    EXPECT_EQ(call("send_error_log", Json::object()), "null");
    auto calls = m_fakes.url_opener->calls();
    // One report opens two things: first a mail draft, then the folder that holds the log file.
    ASSERT_EQ(calls.size(), 2u);
    // A search that may match at position 0 only is a prefix test; the rest of the mail address
    // line is left open.
    EXPECT_EQ(calls[0].rfind("url:mailto:", 0), 0u);
    EXPECT_EQ(calls[1], "path:" + log_path.parent_path().string());
    // From here on the opener refuses URLs, which must come back as the command's error and not be
    // dropped.
    m_fakes.url_opener->fail_urls_with("no mail client");
    EXPECT_EQ(call("send_error_log", Json::object()), "error: Failed to open email client: no mail client");
}

// Locks the database from outside to freeze both reads, then checks that this thread is free to
// run another command, and that the frozen reads finish with proper results once the lock is gone.
TEST_F(ProgramRowsTest, ListingAndSearchingDoNotHoldUpTheCallingThread)
{
    // A long wait for the database, so the held search waits instead of failing.
    auto store = quill::history::open_history_store(m_dir / "h.db", nullptr, std::chrono::seconds(30));
    ASSERT_TRUE(store) << store.error();
    m_app.state().manage(*store);
    // Saved before the lock is taken: call() waits for its answer, and a write cannot go through
    // while another connection holds an exclusive transaction.
    auto saved = Json::parse(call("save_transcription_entry", { { "text", "Hello there" } }));

    // Another connection holds the database: every read of the store has to wait for it.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((m_dir / "h.db").c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(other);

    auto search = start_call("search_transcription_history", { { "query", "hello" } });
    auto listing = start_call("get_transcription_history", Json::object());
    // Both calls came back to this thread unanswered; a command sent after them is answered first.
    EXPECT_EQ(search.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    // A wait of zero seconds only asks whether the answer is there, so these checks cost no time.
    EXPECT_EQ(listing.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    auto later = start_call("is_recording", Json::object());
    // Being ready at a zero wait means that the answer was given before start_call returned.
    ASSERT_EQ(later.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(later.get(), "false");
    // Asked again after the later command was answered, which settles the order of the two.
    EXPECT_EQ(search.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    // Ends the transaction and with it the lock, so the two waiting reads can go on.
    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    // The full entry, not a busy error: the search waited for the lock and then ran as usual.
    EXPECT_EQ(search.get(), "[" + saved.dump() + "]");
    EXPECT_EQ(listing.get(), "[" + saved.dump() + "]");
}
