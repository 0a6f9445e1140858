// The warm-up's progress reports, in the order the front end receives them, against the real
// library and the generated model.
#include "transcription/warm_up.h"

#include <gtest/gtest.h>

#include "common/environment.h"
#include "fixtures/event_recorder.h"
#include "fixtures/test_support.h"
#include "transcription/models/model_places.h"
#include "transcription/recognizer.h"

namespace {

using namespace quill;
namespace fs = std::filesystem;

// Runs the warm-up against temporary home and program folders and records its events and log
// lines, so discovery sees only what a test puts there. One test leaves the folders empty and
// expects the error token; the other copies in a model and warms up twice, comparing the runs
// through messages(). The folders are declared before m_places, whose callback reads m_program, so
// they are built first and destroyed last.
class WarmUp : public testing::Test {
protected:
    fixtures::TempDir m_home;
    fixtures::TempDir m_program;
    fixtures::ScopedEnv m_dev { quill::env::GLIMMER_DEV.name, std::nullopt };
    models::ScopedModelPlaces m_places { { .folders = fixtures::folders_with_home(m_home.path()),
        .executable_dir = [this] { return Result<fs::path>(m_program.path()); } } };
    fixtures::EventRecorder m_events;
    fixtures::LogCapture m_log;

    // The events' messages with durations cut off, so two runs can be compared.
    std::vector<std::string> messages() const
    {
        std::vector<std::string> out;
        for (auto const& event : m_events.events()) {
            auto message = event.payload["message"].get<std::string>();
            // Without that text find gives npos and substr keeps the whole message; with it,
            // "Sherpa model ready. Warm-up took 1.2s" becomes "Sherpa model ready. [ready]".
            out.push_back(message.substr(0, message.find(" Warm-up took ")) + " [" + event.payload["state"].get<std::string>() + "]");
        }
        return out;
    }
};

// Runs before any recognizer exists in this process (each test runs in its own under CTest).
TEST_F(WarmUp, WithoutModelsItStopsAfterDiscoveryWithTheToken)
{
    EXPECT_EQ(fixtures::error_of(transcription::warm_up_recognizer(m_events.app())), "MODELS_NEED_DOWNLOAD");
    // The first 5 is the warm-up's own event, the other three come from the asset stage. No 90
    // follows, as the error returned before the recognizer stage.
    EXPECT_EQ(m_events.progress(), (std::vector<int> { 5, 5, 15, 10 }));
    EXPECT_EQ(m_events.lines().front(), R"(transcription-progress {"message":"Preparing Sherpa model (first launch may take a minute)...","progress":5,"state":"warming"})");
    EXPECT_FALSE(transcription::is_recognizer_created());
    EXPECT_FALSE(m_log.has("quillotrane::transcription", "INFO", "Sherpa warm-up: model assets verified"));
}

TEST_F(WarmUp, WithModelsItReportsDiscoveryThenCreationAndEndsReady)
{
    fixtures::copy_test_model(m_home / ".glimmer-drift" / "models" / models::MODEL_DIR_NAME);
    ASSERT_TRUE(transcription::warm_up_recognizer(m_events.app()));
    // 5, 95 and 100 in the middle belong to the asset stage, so the step back from 100 to 90 is
    // expected: the warm-up goes on with its own numbers.
    EXPECT_EQ(m_events.progress(), (std::vector<int> { 5, 5, 95, 100, 90, 100 }));
    auto const first = messages();
    EXPECT_EQ(first, (std::vector<std::string> { "Preparing Sherpa model (first launch may take a minute)... [warming]",
        "Checking cached Sherpa models... [warming]", "Sherpa model assets verified. [warming]",
        "Sherpa model ready. [warming]", "Initialising Sherpa recognizer... [warming]", "Sherpa model ready. [ready]" }));
    auto const last = m_events.events().back().payload["message"].get<std::string>();
    // The duration varies between runs, so only the text before it and the closing "s" of its unit
    // are checked.
    EXPECT_TRUE(last.rfind("Sherpa model ready. Warm-up took ", 0) == 0 && last.back() == 's') << last;
    EXPECT_TRUE(transcription::is_recognizer_created());
    for (auto line : { "Sherpa warm-up: ensuring recognizer is ready...", "Sherpa warm-up: model assets verified in ",
             "Sherpa warm-up: recognizer init took ", "Sherpa warm-up complete in " })
        EXPECT_TRUE(m_log.has("quillotrane::transcription", "INFO", line)) << line << "\n" << m_log.text();

    // A second warm-up finds the recognizer made and reports the same steps.
    ASSERT_TRUE(transcription::warm_up_recognizer(m_events.app()));
    auto const both = messages();
    // The recorder keeps the events of both runs, so the 6 of the first are skipped.
    EXPECT_EQ(std::vector<std::string>(both.begin() + 6, both.end()), first);
}

} // namespace
