// Progress reports: exact payloads, the event before the record, nothing logged above info.
#include "transcription/progress_events.h"

#include <gtest/gtest.h>

#include "fixtures/event_recorder.h"
#include "fixtures/test_support.h"
#include "logging/log.h"


// Follows progress reports to the places they end up: the events sent to listeners, the log file
// and the last report kept in the application's state. Each test gets its own recorder, whose
// application captures events as text lines, and sets the log level first, because logging is
// shared by the whole process. Some recorders are given a failing send, to show that neither the
// log record nor the kept report depends on delivery.
TEST(ProgressEvents, PayloadsKeepKeyOrderAndNullProgress)
{
    quill::fixtures::EventRecorder recorded { {}, quill::fail("no window") };   // A failed send must not stop the record.
    auto const& app = recorded.app();
    quill::log::init({ .level = quill::log::Level::Off, .to_stdout = false });
    quill::emit_progress_step(app, 90, "Initialising Sherpa recognizer...");
    quill::emit_progress(app, { "", std::nullopt, quill::WarmupState::Error });
    quill::emit_progress(app, { "Sherpa model ready.", 100, quill::WarmupState::Ready });
    // The percentage is held in a std::uint8_t, yet must come out as the number 90 and not as a
    // character. An absent one stays in the payload as null.
    EXPECT_EQ(recorded.lines(), (std::vector<std::string> {
        R"(transcription-progress {"message":"Initialising Sherpa recognizer...","progress":90,"state":"warming"})",
        R"(transcription-progress {"message":"","progress":null,"state":"error"})",
        R"(transcription-progress {"message":"Sherpa model ready.","progress":100,"state":"ready"})",
    }));
}

TEST(ProgressEvents, MessageIsLoggedAtInfoOnlyWhenInfoIsKept)
{
    quill::fixtures::TempDir dir;
    quill::fixtures::EventRecorder recorded { {}, quill::fail("no window") };
    auto const& app = recorded.app();

    quill::log::init({ .level = quill::log::Level::Info, .to_stdout = false, .log_dir = dir.path(), .file_name = "p.log" });
    quill::emit_progress(app, { "Checking for models...", std::nullopt, quill::WarmupState::Warming });
    // Same file, higher threshold: the first message must survive this second set-up, as it is
    // looked for below.
    quill::log::init({ .level = quill::log::Level::Warn, .to_stdout = false, .log_dir = dir.path(), .file_name = "p.log" });
    quill::emit_progress(app, { "not logged", 5, quill::WarmupState::Warming });
    quill::log::init({});

    auto text = quill::fixtures::read_file(dir / "p.log");
    EXPECT_NE(text.find("[quillotrane][INFO] Checking for models...\n"), std::string::npos);
    EXPECT_EQ(text.find("not logged"), std::string::npos);
    EXPECT_EQ(recorded.lines().size(), 2u);   // Both events were sent.
}

TEST(ProgressEvents, TheLastReportIsKeptPerApplicationNoneBeforeTheFirst)
{
    quill::fixtures::EventRecorder first { {}, quill::fail("no window") };
    quill::fixtures::EventRecorder other;
    quill::log::init({ .level = quill::log::Level::Off, .to_stdout = false });
    // Asking creates the holder in the application's state, with no report in it yet.
    EXPECT_FALSE(quill::last_warmup_report(first.app()).has_value());
    quill::emit_progress_step(first.app(), 5, "Preparing Sherpa model (first launch may take a minute)...");
    // Replaces the report above, as only one is kept. It is stored before the send, so the failing
    // send doesn't lose it.
    quill::send_warmup_report(first.app(), { "Warm-up failed: no tokens", std::nullopt, quill::WarmupState::Error });
    auto kept = quill::last_warmup_report(first.app());
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(quill::to_json(*kept).dump(), R"({"message":"Warm-up failed: no tokens","progress":null,"state":"error"})");
    // The holder belongs to one application's state, so reports made through the first are not
    // seen here.
    EXPECT_FALSE(quill::last_warmup_report(other.app()).has_value());
}
