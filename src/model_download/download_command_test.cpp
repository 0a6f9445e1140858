// The download_models command against the local HTTPS server: the event sequence of every outcome,
// the installed model loading in the real speech library, and two runs at once.
#include "model_download/download_command.h"

#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/event_recorder.h"
#include "fixtures/https_server.h"
#include "fixtures/speech_signals.h"
#include "fixtures/test_support.h"
#include "model_download/http_client.h"
#include "model_download/local_check.h"
#include "speech_guard/speech_handles.h"
#include "transcription/models/model_discovery.h"
#include "transcription/models/model_places.h"
#include "transcription/recognizer.h"

namespace {

using namespace quill;
using namespace quill::model_download;
namespace fs = std::filesystem;

std::string const ARCHIVE = models::MODEL_ARCHIVE_NAME;

class DownloadModelsTest : public testing::Test {
protected:
    static void SetUpTestSuite() { s_server = new fixtures::HttpsServer(); }
    static void TearDownTestSuite() { delete s_server; }
    static fixtures::HttpsServer& server() { return *s_server; }

    // The served manifest as JSON, to write variants of.
    static Json manifest() { return Json::parse(fixtures::read_file(server().root() / "models" / "manifest.json")); }

    // Serves text as a manifest and points the command at it.
    void use_manifest(std::string const& text)
    {
        server().put("variants/manifest.json", text);
        m_manifest_url.emplace(MANIFEST_URL_VARIABLE, server().url("/variants/manifest.json"));
    }

    // The type of every "model-download-state" event, with its file name where it has one; a run of
    // Downloading events for one file counts once.
    std::vector<std::string> stages() const
    {
        std::vector<std::string> out;
        for (auto const& event : m_events.events()) {
            if (event.name != "model-download-state")
                continue;
            auto text = event.payload["type"].get<std::string>();
            if (event.payload.contains("data") && event.payload["data"].is_object())
                text += " " + event.payload["data"]["file_name"].get<std::string>();
            if (out.empty() || out.back() != text || !text.starts_with("Downloading"))
                out.push_back(text);
        }
        return out;
    }

    std::vector<std::string> const full_sequence { "FetchingManifest", "CheckingLocal", "Downloading " + ARCHIVE, "Verifying " + ARCHIVE,
        "Extracting " + ARCHIVE, "Downloading silero_vad.onnx", "Verifying silero_vad.onnx", "Complete" };
    std::vector<std::string> const in_place { "FetchingManifest", "CheckingLocal", "Complete" };

    fixtures::TempDir m_home;
    fixtures::TempDir m_program;
    fs::path const m_root = m_home / ".glimmer-drift" / "models";
    fixtures::ScopedEnv m_dev { models::DEV_MODE_VARIABLE, std::nullopt };
    models::ScopedModelPlaces m_places { { .folders = fixtures::folders_with_home(m_home.path()),
        .executable_dir = [this] { return Result<fs::path>(m_program.path()); } } };
    std::optional<fixtures::ScopedEnv> m_manifest_url { std::in_place, MANIFEST_URL_VARIABLE, server().manifest_url() };
    fixtures::ScopedEnv m_ca_bundle { CA_BUNDLE_VARIABLE, server().ca_bundle().string() };
    fixtures::LogCapture m_log;
    fixtures::EventRecorder m_events;

private:
    static inline fixtures::HttpsServer* s_server = nullptr;
};

TEST_F(DownloadModelsTest, DownloadsBothModelsWhichThenLoadInTheSpeechLibrary)
{
    EXPECT_TRUE(models_need_download(m_events.app()));
    ASSERT_TRUE(download_models(m_events.app())) << m_log.text();
    EXPECT_EQ(stages(), full_sequence);
    for (auto const& event : m_events.events()) {
        if (event.payload["type"] == "Downloading") {
            auto const& data = event.payload["data"];
            EXPECT_EQ(data["model_name"], data["file_name"] == ARCHIVE ? "Parakeet TDT 0.6B v3 (test model)" : "Silero VAD");
        }
    }
    EXPECT_TRUE(m_log.has("quillotrane", "INFO", "Starting model download..."));
    EXPECT_TRUE(m_log.has("quillotrane::model_downloader", "INFO", "Fetching manifest from " + server().manifest_url()));
    EXPECT_TRUE(m_log.has("quillotrane::model_downloader", "INFO", "Manifest fetched successfully"));
    EXPECT_TRUE(m_log.has("quillotrane", "INFO", "Model download complete"));

    // Discovery finds what was installed, and the real library loads and runs it.
    EXPECT_FALSE(models_need_download(m_events.app()));
    EXPECT_EQ(fs::directory_iterator(m_root / "downloads"), fs::directory_iterator());
    auto const recognizer = transcription::shared_recognizer();
    ASSERT_TRUE(recognizer) << recognizer.error();
    auto guard = transcription::lock_recognizer(**recognizer);
    ASSERT_TRUE(guard) << guard.error();
    EXPECT_EQ((*guard)->decode(fixtures::speech_like_bursts(6, { { 1, 2 }, { 3.5, 4.5 } })).value_or("(failed)"), "abab");
    auto const vad_path = models::silero_vad_model_path();
    ASSERT_TRUE(vad_path) << vad_path.error();
    EXPECT_EQ(*vad_path, m_root / "silero_vad" / "silero_vad.onnx");
    auto const detector = speech::create_vad({ .model = vad_path->string(), .threshold = 0.5F, .min_silence_duration = 0.05F,
        .min_speech_duration = 0.1F, .max_speech_duration = 15.0F, .window_size = 512, .sample_rate = 16000 }, 5.0F);
    EXPECT_TRUE(detector) << detector.error();

    // A second run finds everything in place.
    m_events.clear();
    ASSERT_TRUE(download_models(m_events.app()));
    EXPECT_EQ(stages(), in_place);
    EXPECT_TRUE(m_log.has("quillotrane", "INFO", "Models already downloaded"));
}

TEST_F(DownloadModelsTest, ManifestFailuresRejectAfterFetchingManifestAlone)
{
    auto const with = [](auto change) {
        auto json = manifest();
        change(json);
        return json.dump();
    };
    auto const text = manifest().dump();
    struct Case {
        std::optional<std::string> manifest;   // Served as the manifest, or none for the address below.
        std::string url;
        std::string error;
    };
    auto const unreachable = std::string("https://127.0.0.1:1/models/manifest.json");
    Case const cases[] = {
        { {}, server().url("/status/500/models/manifest.json"), "Failed to fetch manifest: HTTP 500 Internal Server Error" },
        { {}, server().url("/status/404/models/manifest.json"), "Failed to fetch manifest: HTTP 404 Not Found" },
        { {}, unreachable, "Failed to fetch manifest: error sending request for url (" + unreachable + ")" },
        { {}, server().url("/redirect-http/models/manifest.json"),
            "Failed to fetch manifest: error following redirect for url (http://127.0.0.1:" + std::to_string(server().port()) + "/models/manifest.json)" },
        { "<html>not json</html>", "", "Failed to parse manifest: expected value at line 1 column 1" },
        { with([](Json& j) { j["schema_version"] = 2; }), "", "Unsupported manifest schema version: 2 (expected 1)" },
        { with([](Json& j) { j["models"].erase("vad"); }), "", "" },   // The position is the reader's; the prefix is what counts.
        { text + " {}", "", "Failed to parse manifest: trailing characters at line 1 column " + std::to_string(text.size() + 2) },
        { "{\"schema_version\":1,\"schema_version\":1}", "", "Failed to parse manifest: duplicate field `schema_version` at line 1 column 36" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url + c.manifest.value_or(""));
        m_events.clear();
        if (c.manifest)
            use_manifest(*c.manifest);
        else
            m_manifest_url.emplace(MANIFEST_URL_VARIABLE, c.url);
        auto const error = fixtures::error_of(download_models(m_events.app()));
        if (c.error.empty())
            EXPECT_EQ(error.rfind("Failed to parse manifest: missing field `vad` at line 1 column ", 0), 0U) << error;
        else
            EXPECT_EQ(error, c.error);
        EXPECT_EQ(stages(), std::vector<std::string> { "FetchingManifest" });
    }
    EXPECT_FALSE(fs::exists(m_root));
}

TEST_F(DownloadModelsTest, APathLeavingTheModelsFolderRefusesTheManifestBeforeAnyByteIsWritten)
{
    for (auto const& [field, value, error] : { std::tuple { "name", "../escape.onnx", "Path contains invalid component: \"..\"" },
             std::tuple { "target_dir", "/etc", "Path must not be absolute: /etc" } }) {
        SCOPED_TRACE(value);
        m_events.clear();
        auto json = manifest();
        json["models"]["vad"]["files"][0][field] = value;   // The vad model: the transcription model comes first otherwise.
        use_manifest(json.dump());
        EXPECT_EQ(fixtures::error_of(download_models(m_events.app())), error);
        EXPECT_EQ(stages(), (std::vector<std::string> { "FetchingManifest", "CheckingLocal", std::string("Error") }));
        EXPECT_EQ(m_events.events().back().payload["data"], error);
        EXPECT_FALSE(fs::exists(m_root));
    }
}

TEST_F(DownloadModelsTest, AFailedVadDownloadKeepsTheTranscriptionModelForTheNextRun)
{
    auto json = manifest();
    auto const good_digest = json["models"]["vad"]["files"][0]["sha256"].get<std::string>();
    json["models"]["vad"]["files"][0]["sha256"] = std::string(64, '0');
    use_manifest(json.dump());
    auto const vad_download = (m_root / "downloads" / "silero_vad.onnx").string();
    auto const error = "Checksum mismatch for " + vad_download + ": expected " + std::string(64, '0') + ", got " + good_digest;

    EXPECT_EQ(fixtures::error_of(download_models(m_events.app())), error);
    auto expected = full_sequence;
    expected.back() = "Error";
    EXPECT_EQ(stages(), expected);
    EXPECT_EQ(m_events.events().back().payload["data"], error);
    EXPECT_FALSE(fs::exists(vad_download));
    EXPECT_FALSE(fs::exists(m_root / "silero_vad"));
    EXPECT_TRUE(fs::exists(m_root / models::MODEL_DIR_NAME / "tokens.txt"));

    m_events.clear();
    use_manifest(manifest().dump());
    ASSERT_TRUE(download_models(m_events.app()));
    EXPECT_EQ(stages(), (std::vector<std::string> { "FetchingManifest", "CheckingLocal", "Downloading silero_vad.onnx",
                            "Verifying silero_vad.onnx", "Complete" }));
}

TEST_F(DownloadModelsTest, ASecondRunWaitsForTheFirstAndThenFindsEverythingInPlace)
{
    std::promise<void> go;
    std::shared_future<void> const start = go.get_future().share();
    auto const run = [&] {
        start.wait();
        return download_models(m_events.app());
    };
    auto first = std::async(std::launch::async, run);
    auto second = std::async(std::launch::async, run);
    go.set_value();
    auto const a = first.get();
    auto const b = second.get();
    EXPECT_TRUE(a) << a.error();
    EXPECT_TRUE(b) << b.error();
    auto expected = full_sequence;
    expected.insert(expected.end(), in_place.begin(), in_place.end());
    EXPECT_EQ(stages(), expected);
}

} // namespace
