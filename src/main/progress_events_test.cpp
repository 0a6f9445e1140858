// Progress reports: exact payloads, the event before the record, nothing logged above info.
#include "main/progress_events.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "logging/log.h"

namespace fs = std::filesystem;

namespace {

// Collects progress events as "name payload" lines and checks them against exact texts, then
// checks which messages reach a log file. The listener records each event and reports failure, so
// both tests also run with sends that fail. Logging is set up anew inside each test, as its
// configuration is shared by the process.
struct Recorded {
    std::vector<std::string> events;
};

// The listener keeps a reference to the record, which therefore has to outlive the returned
// application.
quill::shell::App app_recording_into(Recorded& recorded)
{
    quill::shell::App app { quill::shell::AppParts {} };
    app.listen([&recorded](std::string_view name, quill::Json const& payload) -> quill::Result<void> {
        recorded.events.push_back(std::string(name) + " " + payload.dump());
        return quill::fail("no window");   // A failed send must not stop the record.
    });
    return app;
}

std::string read_file(fs::path const& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

TEST(ProgressEvents, PayloadsKeepKeyOrderAndNullProgress)
{
    Recorded recorded;
    auto app = app_recording_into(recorded);
    // Logging is off here, since this test looks at the payloads alone.
    quill::log::init({ .level = quill::log::Level::Off, .to_stdout = false });
    quill::emit_progress_step(app, 90, "Initialising Sherpa recognizer...");
    quill::emit_progress(app, { "", std::nullopt, quill::WarmupState::Error });
    quill::emit_progress(app, { "Sherpa model ready.", 100, quill::WarmupState::Ready });
    EXPECT_EQ(recorded.events, (std::vector<std::string> {
        R"(transcription-progress {"message":"Initialising Sherpa recognizer...","progress":90,"state":"warming"})",
        R"(transcription-progress {"message":"","progress":null,"state":"error"})",
        R"(transcription-progress {"message":"Sherpa model ready.","progress":100,"state":"ready"})",
    }));
}

TEST(ProgressEvents, MessageIsLoggedAtInfoOnlyWhenInfoIsKept)
{
    // The process id in the name keeps test processes running side by side out of each other's
    // folder; a leftover under the same id is cleared first.
    auto dir = fs::temp_directory_path() / ("quill-progress-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    Recorded recorded;
    auto app = app_recording_into(recorded);

    quill::log::init({ .level = quill::log::Level::Info, .to_stdout = false, .log_dir = dir, .file_name = "p.log" });
    quill::emit_progress(app, { "Checking for models...", std::nullopt, quill::WarmupState::Warming });
    // The same file with a higher threshold: the second message must stay out while the first one
    // is still there to be read.
    quill::log::init({ .level = quill::log::Level::Warn, .to_stdout = false, .log_dir = dir, .file_name = "p.log" });
    quill::emit_progress(app, { "not logged", 5, quill::WarmupState::Warming });
    // Points logging away from the file before it is read and its folder deleted.
    quill::log::init({});

    auto text = read_file(dir / "p.log");
    EXPECT_NE(text.find("[quillotrane][INFO] Checking for models...\n"), std::string::npos);
    EXPECT_EQ(text.find("not logged"), std::string::npos);
    EXPECT_EQ(recorded.events.size(), 2u);   // Both events were sent.
    fs::remove_all(dir);
}
