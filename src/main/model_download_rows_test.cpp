// The program's command table for the model download: both commands run as tasks, and after a
// download the warm-up runs again until the page hears "ready".
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "common/environment.h"
#include "fixtures/event_recorder.h"
#include "fixtures/https_server.h"
#include "fixtures/test_support.h"
#include "main/dispatcher.h"
#include "model_download/download_command.h"
#include "model_download/http_client.h"
#include "transcription/models/model_places.h"

namespace fs = std::filesystem;
using quill::Json;
using quill::Result;

namespace {

// Drives the download commands against a local HTTPS server and a temporary home folder, from a
// refused manifest to a recognizer that reports itself ready. The helper waits for a command's
// answer, but the warm-up goes on after it, so the test then polls the recorded events.
// Environment overrides steer the code to the server and last as long as their scope.
std::string call(quill::shell::App const& app, std::string command)
{
    static quill::Dispatcher const dispatcher(quill::program_command_rows());
    std::promise<std::string> answer;
    quill::shell::Call c { std::move(command), Json::object(), quill::shell::Responder([&answer](Result<Json> outcome) {
                              answer.set_value(outcome ? outcome->dump() : "error: " + outcome.error());
                          }) };
    if (!dispatcher.dispatch(app, c))
        return "<not taken>";
    return answer.get_future().get();
}

TEST(ModelDownloadRows, ADownloadEndsInAWarmedUpRecognizer)
{
    quill::fixtures::HttpsServer const server;
    quill::fixtures::TempDir home;
    quill::fixtures::ScopedEnv dev(quill::env::GLIMMER_DEV.name, std::nullopt);
    // Models are looked for under the temporary home only; the lookup beside the executable fails
    // on purpose, so files lying there cannot make the download look needless.
    quill::models::ScopedModelPlaces places({ .folders = quill::fixtures::folders_with_home(home.path()),
        .executable_dir = [] { return Result<fs::path>(quill::fail("not searched")); } });
    quill::fixtures::ScopedEnv ca(quill::env::QUILLOTRANE_CA_BUNDLE.name, server.ca_bundle().string());
    quill::fixtures::EventRecorder events;

    {
        // Confined to the inner block, so the failing address is gone before the working one is
        // set.
        quill::fixtures::ScopedEnv url(quill::env::QUILLOTRANE_MANIFEST_URL.name, server.url("/status/503/manifest.json"));
        EXPECT_EQ(call(events.app(), "download_models"), "error: Failed to fetch manifest: HTTP 503 Service Unavailable");
    }
    quill::fixtures::ScopedEnv url(quill::env::QUILLOTRANE_MANIFEST_URL.name, server.manifest_url());
    // The failed attempt left the models still needed; only the successful download turns this to
    // false.
    EXPECT_EQ(call(events.app(), "models_need_download"), "true");
    EXPECT_EQ(call(events.app(), "download_models"), "null");
    EXPECT_EQ(call(events.app(), "models_need_download"), "false");

    // The warm-up task was started after the answer; wait for its last report, so that it is done
    // before the recorder goes.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Goes through the recorded events afresh each time, and wants message and state together,
    // since other progress reports arrive under the same event name.
    auto const ready = [&] {
        for (auto const& event : events.events()) {
            if (event.name == "transcription-progress" && event.payload["message"] == "Sherpa model ready."
                && event.payload["state"] == "ready")
                return true;
        }
        return false;
    };
    // Ends at the deadline too, so a warm-up that never gets ready fails the check below, with the
    // recorded events printed, and does not hang.
    while (!ready() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(ready()) << testing::PrintToString(events.lines());
    EXPECT_EQ(call(events.app(), "is_sherpa_ready"), "true");
}

} // namespace
