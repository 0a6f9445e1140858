// Downloading, verifying and installing the files of one model from the local HTTPS server.
#include "model_download/model_downloader.h"

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/event_recorder.h"
#include "fixtures/https_server.h"
#include "fixtures/sha256.h"
#include "fixtures/tar_writer.h"
#include "fixtures/test_support.h"

namespace {

using namespace quill;
using namespace quill::model_download;
using Clock = std::chrono::steady_clock;
using fixtures::sha256;
namespace fs = std::filesystem;
using fixtures::listing;

// The Downloading events' data, with the moment each arrived.
struct Progress {
    // The event's "data" object: names, byte counts, percentage and speed.
    Json data;
    // Taken in the listener, so gaps between events include the delivery time.
    Clock::time_point at;
};

// The server is shared by the whole suite, while the models root, log capture, event recorder and
// downloader are new for each test. A file left on the server by one test stays there, but nothing
// on disk carries over.
class ModelDownloaderTest : public testing::Test {
protected:
    // Runs before the first fixture object is built, which m_downloader needs: its initialiser
    // already asks the server for its CA bundle.
    static void SetUpTestSuite() { s_server = new fixtures::HttpsServer({ .with_models = false }); }
    static void TearDownTestSuite() { delete s_server; }
    static fixtures::HttpsServer& server() { return *s_server; }

    ModelDownloaderTest()
    {
        // Keeps only the Downloading events, with their times; the recorder holds the full
        // sequence that stages() reads.
        m_events.app().listen([this](std::string_view, Json const& payload) -> Result<void> {
            if (payload.value("type", "") == "Downloading") {
                // Progress during a transfer is emitted from a job on the blocking pool, so the
                // list is filled and copied under the lock.
                std::scoped_lock lock(m_mutex);
                m_progress.push_back({ payload["data"], Clock::now() });
            }
            return {};
        });
    }

    // Serves content at files/<name> and describes it as a manifest file.
    ModelFile serve(std::string const& name, std::string const& content, bool extract = false) const
    {
        server().put("files/" + name, content);
        // Digest and size are computed from the served content, so the description matches by
        // default and a test spoils just the field it is about.
        return { .name = name, .path = name, .sha256 = sha256(content), .size_bytes = content.size(), .extract = extract,
            .extract_dir = {}, .target_dir = {} };
    }

    // The base path selects how the server behaves: "/slow/40/files" delivers the same file as
    // "/files", but in delayed pieces. The models stay empty because the download functions take
    // the model as a separate argument.
    Manifest manifest(std::string base_path = "/files") const { return { 1, server().url(base_path), {}, {} }; }
    static ModelInfo model(std::vector<ModelFile> files) { return { "id", "Test model", "1", std::move(files), "0.1.0" }; }

    std::vector<Progress> progress()
    {
        std::scoped_lock lock(m_mutex);
        return m_progress;
    }

    // Every event's type (and file name, where it has one), in order.
    std::vector<std::string> stages() const
    {
        std::vector<std::string> out;
        for (auto const& event : m_events.events()) {
            auto const& payload = event.payload;
            auto text = payload["type"].get<std::string>();
            if (payload.contains("data") && payload["data"].is_object())
                text += " " + payload["data"]["file_name"].get<std::string>();
            // The number of progress events depends on timing, so neighbouring equal Downloading
            // entries become one. Repeated Verifying or Extracting entries are kept, so a stage
            // that ran twice would show.
            if (out.empty() || out.back() != text || !text.starts_with("Downloading"))
                out.push_back(text);
        }
        return out;
    }

    fixtures::TempDir m_root;
    fixtures::LogCapture m_log;
    fixtures::EventRecorder m_events;
    // The stall limit of two seconds keeps the stalling cases short, and the CA bundle lets the
    // client accept the local server's certificate. The member must stay below m_root, whose path
    // it takes.
    ModelDownloader m_downloader { m_root.path(), { .user_agent = USER_AGENT, .stall_limit = std::chrono::seconds(2), .ca_bundle = server().ca_bundle() } };

private:
    static inline fixtures::HttpsServer* s_server = nullptr;
    std::mutex m_mutex;
    std::vector<Progress> m_progress;
};

TEST_F(ModelDownloaderTest, AQuickFileSendsOnlyItsFinalProgress)
{
    auto const file = serve("small.bin", "small content");
    // download_file only transfers: the file stays in the downloads folder, neither verified nor
    // moved.
    ASSERT_TRUE(download_file(m_downloader, manifest(), model({ file }), file, m_events.app()));
    EXPECT_EQ(fixtures::read_file(m_root / "downloads" / "small.bin"), "small content");
    auto const events = progress();
    // The transfer ends before the first emit interval has passed, so add() sends nothing and the
    // one event comes from finish(), with 100 percent and speed 0.
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].data.dump(), R"({"model_name":"Test model","file_name":"small.bin","bytes_downloaded":13,)"
                                     R"("total_bytes":13,"percentage":100,"speed_bps":0})");
    EXPECT_TRUE(m_log.has("quillotrane::model_downloader", "INFO", "Downloading small.bin from " + server().url("/files/small.bin")));
    EXPECT_TRUE(m_log.has("quillotrane::model_downloader", "INFO", "Download complete: small.bin (13 bytes)"));
}

TEST_F(ModelDownloaderTest, ASlowFileReportsProgressAtMostEveryHundredMilliseconds)
{
    auto const file = serve("slow.bin", std::string(400'000, 's'));   // 25 pieces, 40 ms apart.
    // 400,000 bytes in 25 pieces make 16,000 bytes each, about one second in all. That leaves room
    // for several intervals, and the lower bound of four events tolerates a slow machine.
    ASSERT_TRUE(download_file(m_downloader, manifest("/slow/40/files"), model({ file }), file, m_events.app()));
    auto const events = progress();
    ASSERT_GE(events.size(), 4U);
    // The last event is left out: finish() sends it without waiting for the interval, with speed 0
    // and possibly the same byte count as the event before it.
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        auto const& data = events[i].data;
        EXPECT_EQ(data["total_bytes"], 400'000);
        EXPECT_LE(data["bytes_downloaded"].get<std::uint64_t>(), 400'000U);
        // The percentage is rounded down: 48,000 of 400,000 bytes give 12, and 50,000 bytes give
        // 12 as well.
        EXPECT_EQ(data["percentage"], data["bytes_downloaded"].get<std::uint64_t>() * 100 / 400'000);
        EXPECT_GT(data["speed_bps"].get<std::uint64_t>(), 0U);
        if (i > 0) {
            EXPECT_GT(data["bytes_downloaded"], events[i - 1].data["bytes_downloaded"]);
            // Five milliseconds of slack, because the times are taken on arrival and not when the
            // reporter measured its interval.
            EXPECT_GE(events[i].at - events[i - 1].at, std::chrono::milliseconds(95));
        }
    }
    EXPECT_EQ(events.back().data["bytes_downloaded"], 400'000);
    EXPECT_EQ(events.back().data["percentage"], 100);
    EXPECT_EQ(events.back().data["speed_bps"], 0);
}

TEST_F(ModelDownloaderTest, WithoutALengthTheTotalIsTheManifestSizeAndTheBodyMayNotPassIt)
{
    auto file = serve("unannounced.bin", std::string(300'000, 'u'));
    // Without a Content-Length, on_head starts the reporter with the manifest's size_bytes, so
    // percentages can still be computed.
    ASSERT_TRUE(download_file(m_downloader, manifest("/no-length/slow/30/files"), model({ file }), file, m_events.app()));
    auto const events = progress();
    ASSERT_GE(events.size(), 2U);
    for (auto const& event : events)
        EXPECT_EQ(event.data["total_bytes"], 300'000);
    EXPECT_EQ(events.back().data["bytes_downloaded"], 300'000);
    EXPECT_EQ(events.back().data["percentage"], 100);

    // Smaller than what arrives: the transfer ends at the manifest's size and leaves no file.
    fs::remove(m_root / "downloads" / "unannounced.bin");
    // With no announced length the head is accepted, and only the count in on_chunk can stop the
    // body. A chunk that does not fit in the remaining bytes is refused before it is written:
    // after 96,000 bytes, one of 16,000 exceeds the 4,000 left.
    file.size_bytes = 100'000;
    EXPECT_EQ(fixtures::error_of(download_file(m_downloader, manifest("/no-length/slow/30/files"), model({ file }), file, m_events.app())),
        "Download failed: unannounced.bin goes on past the 100000 bytes the manifest states");
    // The transfer never reached DownloadFile::finish(), so the destructor removed the partial
    // file.
    EXPECT_FALSE(fs::exists(m_root / "downloads" / "unannounced.bin"));
}

TEST_F(ModelDownloaderTest, RefusedAnswersCreateNoFileAndFailedTransfersLeaveNone)
{
    auto const file = serve("data.bin", std::string(2'000'000, 'd'));
    // An older download of the same name is left alone until a good answer arrives.
    fs::create_directories(m_root / "downloads");
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // first download.
    std::ofstream(m_root / "downloads" / "data.bin") << "older";
    struct Case {
        std::string base;
        std::string error;
    };
    // A bad status is refused by on_head, whose text is passed on unchanged. The redirect and the
    // missing headers fail in the client itself and get the "Download request failed" prefix.
    Case const cases[] = {
        { "/status/404/files", "Download failed: HTTP 404 Not Found" },
        { "/status/500/files", "Download failed: HTTP 500 Internal Server Error" },
        { "/redirect-http/files", "Download request failed: error following redirect for url (http://127.0.0.1:"
                + std::to_string(server().port()) + "/files/data.bin)" },
        // The transfer library's reason follows; its wording of a stall is its own.
        { "/stall-headers/files", "Download request failed: error sending request for url (" + server().url("/stall-headers/files/data.bin") + "): Operation t" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.base);
        // Only the beginning is compared, as long as the expected text, so the library's own
        // ending does not matter.
        EXPECT_EQ(fixtures::error_of(download_file(m_downloader, manifest(c.base), model({ file }), file, m_events.app())).substr(0, c.error.size()), c.error);
        // The file is opened with O_TRUNC only after on_head has accepted the answer, so a refused
        // one neither empties nor removes the older download.
        EXPECT_EQ(fixtures::read_file(m_root / "downloads" / "data.bin"), "older");
    }
    EXPECT_TRUE(progress().empty());

    // Once the answer is good, a stall half way fails the stream and takes the partial file away.
    auto const stalled = download_file(m_downloader, manifest("/stall-after/500000/files"), model({ file }), file, m_events.app());
    // Here the head was accepted and the body stopped after 500,000 bytes, so the failure counts
    // as one of the body and gets the stream prefix.
    EXPECT_THAT(fixtures::error_of(stalled), testing::StartsWith(
        std::string("Download stream error: request or response body error for url (") + server().url("/stall-after/500000/files/data.bin") + "): Operation t"));
    // The older content is gone too: create() had emptied that file before the stall, and the
    // partial download under the same name was then removed.
    EXPECT_FALSE(fs::exists(m_root / "downloads" / "data.bin"));
}

TEST_F(ModelDownloaderTest, InstallsEachFileBeforeTheNextIsRequested)
{
    std::string const model_dir = "m";
    fixtures::TempDir work;
    fixtures::write_archive(work / "m.tar.bz2",
        { { model_dir, AE_IFDIR }, { model_dir + "/encoder.onnx", AE_IFREG, "e" }, { model_dir + "/decoder.onnx", AE_IFREG, "d" },
            { model_dir + "/joiner.onnx", AE_IFREG, "j" }, { model_dir + "/tokens.txt", AE_IFREG, "t" } });
    auto archive = serve("m.tar.bz2", fixtures::read_file(work / "m.tar.bz2"), true);
    // The folder name must agree with the one inside the archive, since unpacking goes by the
    // archive's entries and this field only states what they form.
    archive.extract_dir = model_dir;
    auto plain = serve("v.onnx", "voice");
    plain.target_dir = "vad";

    bool first_installed_when_second_began = false;
    m_events.app().listen([&](std::string_view, Json const& payload) -> Result<void> {
        // v.onnx is small and reports only at 100 percent, so the state is sampled after its
        // transfer but before it is verified. By then the archive must be unpacked and its
        // download deleted.
        if (payload["type"] == "Downloading" && payload["data"]["file_name"] == "v.onnx")
            first_installed_when_second_began = fs::exists(m_root / model_dir / "tokens.txt") && !fs::exists(m_root / "downloads" / "m.tar.bz2");
        return {};
    });
    ASSERT_TRUE(download_model_files(m_downloader, manifest(), model({ archive, plain }), m_events.app()));
    EXPECT_TRUE(first_installed_when_second_began);
    // The plain file has no Extracting stage; it is moved into place straight after its checksum.
    EXPECT_EQ(stages(), (std::vector<std::string> { "Downloading m.tar.bz2", "Verifying m.tar.bz2", "Extracting m.tar.bz2",
                            "Downloading v.onnx", "Verifying v.onnx" }));
    EXPECT_EQ(fixtures::read_file(m_root / "vad" / "v.onnx"), "voice");
    EXPECT_EQ(fixtures::read_file(m_root / model_dir / "encoder.onnx"), "e");
    // The archive was deleted after unpacking, while the plain file left the folder by being
    // moved.
    EXPECT_EQ(listing(m_root / "downloads"), std::vector<std::string> {});
    EXPECT_TRUE(m_downloader.verify_local_model(model({ archive, plain })));
    EXPECT_TRUE(m_log.has("quillotrane::model_downloader", "INFO", "Downloading model: Test model"));
    EXPECT_TRUE(m_log.has("quillotrane::model_downloader", "INFO", "Model download complete: Test model"));
}

TEST_F(ModelDownloaderTest, AMismatchOrAHostileArchiveInstallsNothingAndLeavesNoDownload)
{
    auto wrong = serve("v.onnx", "voice");
    // The size still fits, so the transfer succeeds and the digest alone causes the refusal.
    wrong.sha256 = sha256("something else");
    auto const path = (m_root / "downloads" / "v.onnx").string();
    EXPECT_EQ(fixtures::error_of(download_model_files(m_downloader, manifest(), model({ wrong }), m_events.app())),
        "Checksum mismatch for " + path + ": expected " + wrong.sha256 + ", got " + sha256("voice"));
    EXPECT_EQ(stages(), (std::vector<std::string> { "Downloading v.onnx", "Verifying v.onnx" }));
    // Only the folder made for the download remains; no target was created.
    EXPECT_EQ(listing(m_root.path()), std::vector<std::string> { "downloads" });
    EXPECT_EQ(listing(m_root / "downloads"), std::vector<std::string> {});

    fixtures::TempDir work;
    // The escaping entry comes last, after entries that are acceptable, so the test also shows
    // that those leave nothing behind in the models root.
    fixtures::write_archive(work / "h.tar.bz2",
        { { "m", AE_IFDIR }, { "m/tokens.txt", AE_IFREG, "t" }, { "../escaped.txt", AE_IFREG, "x" } });
    // serve() gives the archive its true digest, so it passes verification and is refused only
    // while being unpacked.
    auto hostile = serve("h.tar.bz2", fixtures::read_file(work / "h.tar.bz2"), true);
    hostile.extract_dir = "m";
    EXPECT_EQ(fixtures::error_of(download_model_files(m_downloader, manifest(), model({ hostile }), m_events.app())),
        "Archive entry attempted to write outside models directory");
    EXPECT_EQ(listing(m_root.path()), std::vector<std::string> { "downloads" });
    EXPECT_EQ(listing(m_root / "downloads"), std::vector<std::string> {});
    EXPECT_FALSE(fs::exists(m_root.path().parent_path() / "escaped.txt"));
}

TEST_F(ModelDownloaderTest, PathsLeavingTheModelsFolderAreRefusedBeforeAnyRequest)
{
    auto const good = serve("good.bin", "g");
    struct Case {
        // An empty name keeps the good file's name, while an empty folder leaves that field unset.
        std::optional<std::string> name, target_dir, extract_dir;
        std::string error;
    };
    Case const cases[] = {
        { "../escape.onnx", {}, {}, "Path contains invalid component: \"..\"" },
        { "/tmp/escape.onnx", {}, {}, "Path must not be absolute: /tmp/escape.onnx" },
        { {}, "../../elsewhere", {}, "Path contains invalid component: \"..\"" },
        { {}, {}, "/abs", "Path must not be absolute: /abs" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.error);
        // Each case starts from a fresh copy of the good file, so it carries a single bad path.
        auto bad = good;
        bad.name = c.name.value_or(good.name);
        bad.target_dir = c.target_dir;
        bad.extract_dir = c.extract_dir;
        bad.extract = c.extract_dir.has_value();
        // The bad file comes second: the first is not fetched either.
        EXPECT_EQ(fixtures::error_of(download_model_files(m_downloader, manifest(), model({ good, bad }), m_events.app())), c.error);
    }
    // check_model_paths goes through the whole list before the first download_file call, so not
    // even the good file's progress is sent.
    EXPECT_TRUE(m_events.events().empty());
    // Even the downloads folder is absent, because it is made only when a download begins.
    EXPECT_EQ(listing(m_root.path()), std::vector<std::string> {});
}

} // namespace
