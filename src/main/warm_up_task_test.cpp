// The start-up warm-up task: one log line and the outcome's events for each way the warm-up ends.
#include "main/warm_up_task.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "common/environment.h"
#include "fixtures/event_recorder.h"
#include "fixtures/test_support.h"
#include "shell/events.h"
#include "transcription/progress_events.h"
#include "shell/runtime.h"
#include "transcription/models/model_places.h"

namespace {

using namespace quill;
namespace fs = std::filesystem;

// Runs the warm-up against a recording app and compares the exact events and log lines it
// produces. The first test passes in a job for each outcome, so no model or speech library is
// involved. The second spawns the program's own job on the runtime, with folders that hold no
// model, and polls until the download request arrives. Events are compared as text, the event's
// name followed by its JSON, so a null progress or a changed field shows up as well as a changed
// message.
std::string const CHECKING = R"(transcription-progress {"message":"Checking for models...","progress":0,"state":"warming"})";

TEST(WarmUpTask, EachOutcomeGetsItsLogLineAndEvents)
{
    struct Case {
        char const* what;
        WarmUpJob job;
        std::string level;
        std::string log_line;
        std::vector<std::string> events;
    };
    // Builds a job that returns a failure instead of throwing. Without a kind it fails as
    // ErrorKind::Other, so the same text can be tried with and without ModelsNeedDownload. The
    // text and kind are captured by value because the job runs after this call has returned.
    auto failing_with = [](std::string text, ErrorKind kind = ErrorKind::Other) {
        return [text, kind](shell::App const&) -> Result<void> { return fail(text, kind); };
    };
    Case const cases[] = {
        { "success", [](shell::App const&) -> Result<void> { return {}; }, "INFO", "Sherpa warm-up task completed",
            { CHECKING, R"(transcription-progress {"message":"Sherpa model ready.","progress":100,"state":"ready"})" } },
        { "models to download", failing_with("MODELS_NEED_DOWNLOAD", ErrorKind::ModelsNeedDownload), "WARN",
            "Models not found, download required",
            { CHECKING,
                R"(transcription-progress {"message":"Models not found. Please download models to continue.","progress":null,"state":"error"})",
                "models-need-download null" } },
        // The kind decides, not the text.
        { "the token without its kind", failing_with("MODELS_NEED_DOWNLOAD"), "ERROR",
            "Failed to warm up Sherpa model: MODELS_NEED_DOWNLOAD",
            { CHECKING, R"(transcription-progress {"message":"Warm-up failed: MODELS_NEED_DOWNLOAD","progress":null,"state":"error"})" } },
        { "token with a tail", failing_with("MODELS_NEED_DOWNLOAD "), "ERROR",
            "Failed to warm up Sherpa model: MODELS_NEED_DOWNLOAD ",
            { CHECKING, R"(transcription-progress {"message":"Warm-up failed: MODELS_NEED_DOWNLOAD ","progress":null,"state":"error"})" } },
        { "token with a head", failing_with("xMODELS_NEED_DOWNLOAD"), "ERROR",
            "Failed to warm up Sherpa model: xMODELS_NEED_DOWNLOAD",
            { CHECKING, R"(transcription-progress {"message":"Warm-up failed: xMODELS_NEED_DOWNLOAD","progress":null,"state":"error"})" } },
        { "a fault in the job", [](shell::App const&) -> Result<void> { throw std::runtime_error("out of cheese"); },
            "ERROR", "Sherpa warm-up task panicked: out of cheese",
            { CHECKING, R"(transcription-progress {"message":"Sherpa warm-up task failed unexpectedly.","progress":null,"state":"error"})" } },
        { "a fault without a message", [](shell::App const&) -> Result<void> { throw std::runtime_error(""); },
            "ERROR", "Sherpa warm-up task panicked: ",
            { CHECKING, R"(transcription-progress {"message":"Sherpa warm-up task failed unexpectedly.","progress":null,"state":"error"})" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        fixtures::EventRecorder events;
        fixtures::LogCapture log;
        // This overload waits for the job and sends the outcome before it returns, so the recorder
        // can be read at once without polling.
        run_model_warm_up(events.app(), c.job);
        EXPECT_EQ(events.lines(), c.events);
        // The outcome is kept for a page that subscribes later.
        auto kept = last_warmup_report(events.app());
        ASSERT_TRUE(kept.has_value());
        // The download request follows the last progress event and is no warm-up report. With its
        // three lines, the report to compare is therefore at index 1, the one before the last.
        auto const& last_progress = c.events.back() == "models-need-download null" ? c.events[c.events.size() - 2] : c.events.back();
        EXPECT_EQ(std::string(shell::events::TRANSCRIPTION_PROGRESS.spec.name) + " " + to_json(*kept).dump(), last_progress);
        EXPECT_TRUE(log.has("quillotrane", "INFO", "Sherpa warm-up task started\n")) << log.text();
        EXPECT_TRUE(log.has("quillotrane", c.level, c.log_line + "\n")) << log.text();
        EXPECT_EQ(log.text().find("Checking for models..."), std::string::npos);   // Events are not logged here.
    }
}

TEST(WarmUpTask, SpawnedAtStartWithoutModelsItAsksForTheDownloadLast)
{
    fixtures::TempDir home;
    fixtures::TempDir program;
    fixtures::ScopedEnv dev(quill::env::GLIMMER_DEV.name, std::nullopt);
    // Both places where a model is looked for lie in temporary folders, so a model installed on
    // the machine cannot turn this run into a success. The lambda refers to program, which is
    // declared earlier and so outlives places.
    models::ScopedModelPlaces places({ .folders = fixtures::folders_with_home(home.path()),
        .executable_dir = [&] { return Result<fs::path>(program.path()); } });
    fixtures::EventRecorder events;

    // The setup hook's call: spawned on the shell's runtime and not awaited.
    auto app = events.app();
    app.runtime().spawn([app] { run_model_warm_up(app); });

    // Nothing joins the spawned task, so the test polls for its last event. The deadline turns a
    // task that never gets there into a failure that prints the events received so far.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (events.lines().empty() || events.lines().back() != "models-need-download null") {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << testing::PrintToString(events.lines());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The last entry, -1, is the error event, whose progress is null. These six progress events
    // and the download request make up the seven lines counted next.
    EXPECT_EQ(events.progress(), (std::vector<int> { 0, 5, 5, 15, 10, -1 }));
    EXPECT_EQ(events.lines().size(), 7U);
}

} // namespace
