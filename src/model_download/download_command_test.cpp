// The download_models command against the local HTTPS server: the event sequence of every outcome,
// the installed model loading in the real speech library, two runs at once, hostile manifests
// (links that combine across archives, planted links, answers without end) and runs that end
// without the models in place.
#include "model_download/download_command.h"

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/environment.h"
#include "fixtures/event_recorder.h"
#include "fixtures/https_server.h"
#include "fixtures/sha256.h"
#include "fixtures/speech_signals.h"
#include "fixtures/tar_writer.h"
#include "fixtures/test_support.h"
#include "model_download/http_client.h"
#include "model_download/local_check.h"
#include "speech_guard/speech_handles.h"
#include "transcription/models/model_archive.h"
#include "transcription/models/model_discovery.h"
#include "transcription/models/model_places.h"
#include "transcription/recognizer.h"

namespace {

using namespace quill;
using namespace quill::model_download;
namespace fs = std::filesystem;
using fixtures::listing;

// Runs the download command end to end: a local HTTPS server supplies manifests and archives, a
// temporary home receives the files, and the tests compare the returned error, the recorded
// events, the log and what lies on disk. The fixture sets the manifest address, the certificate
// bundle and the model places before each test. Helpers write altered manifests and serve extra
// files, and stages() condenses the recorded events into a short list to compare. A derived
// fixture mounts a small home of its own for the cases about free space.
std::string const ARCHIVE = models::MODEL_ARCHIVE_NAME;

// The most memory this process has held since the last reset_peak_memory(), in bytes.
std::size_t peak_memory()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // On Linux this line holds the peak resident size in kB. The six characters of its name
        // are cut off, and stoull skips the blanks and stops at the unit, so a peak of 2048 kB
        // gives 2097152 bytes.
        if (line.starts_with("VmHWM:"))
            return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
}

// Writing 5 to clear_refs makes Linux set the peak back to the current resident size, so the next
// peak_memory() counts from this point.
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// One server is shared by the suite, while each test gets its own home, environment settings, log
// capture and recorder. Members are built in the order they are declared, so the home folder
// exists before m_root and m_places are derived from it, and they are torn down in reverse.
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
        // Stored beside the original manifest and not over it: the server outlives the test, and
        // manifest() must go on reading the unaltered text.
        server().put("variants/manifest.json", text);
        // emplace destroys the override in force before it builds the new one, so two overrides of
        // the same variable never overlap.
        m_manifest_url.emplace(quill::env::QUILLOTRANE_MANIFEST_URL.name, server().url("/variants/manifest.json"));
    }

    // Serves bytes below the server's models folder and describes them as a manifest file.
    static Json serve(std::string const& name, std::string const& bytes, Json extra)
    {
        server().put("models/" + name, bytes);
        // Digest and size come from the very bytes that are served, so the entry verifies unless a
        // test alters it. Fields in extra are added to these or replace them.
        Json file { { "name", name }, { "path", name }, { "sha256", fixtures::sha256(bytes) }, { "size_bytes", bytes.size() } };
        file.update(extra);
        return file;
    }

    // A bzip2-compressed tar of entries, served as an archive that unpacks into extract_dir.
    static Json serve_archive(std::string const& name, std::vector<fixtures::Entry> const& entries, std::string const& extract_dir)
    {
        // The archive is read back while the return value is built, before this folder is removed
        // at the end of the call.
        fixtures::TempDir work;
        fixtures::write_archive(work / name, entries);
        return serve(name, fixtures::read_file(work / name), { { "extract", true }, { "extract_dir", extract_dir } });
    }

    // The served manifest with the transcription model's files replaced.
    static std::string manifest_with_transcription_files(Json files)
    {
        // The VAD entry stays as served, so a run that gets past these files goes on to a VAD
        // download that works.
        auto json = manifest();
        json["models"]["transcription"]["files"] = std::move(files);
        return json.dump();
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
            // An Error event carries its message as plain text in data, not an object, so it is
            // listed by its bare type.
            if (event.payload.contains("data") && event.payload["data"].is_object())
                text += " " + event.payload["data"]["file_name"].get<std::string>();
            // Progress events for one file give the same text again and again and collapse into
            // one entry. Repeats of other types are kept: two runs that both stop at the manifest
            // give FetchingManifest twice.
            if (out.empty() || out.back() != text || !text.starts_with("Downloading"))
                out.push_back(text);
        }
        return out;
    }

    // The stages of a run into an empty home. The archive passes through Extracting, while the
    // plain VAD file goes from Verifying straight to its place.
    std::vector<std::string> const full_sequence { "FetchingManifest", "CheckingLocal", "Downloading " + ARCHIVE, "Verifying " + ARCHIVE,
        "Extracting " + ARCHIVE, "Downloading silero_vad.onnx", "Verifying silero_vad.onnx", "Complete" };
    std::vector<std::string> const in_place { "FetchingManifest", "CheckingLocal", "Complete" };

    fixtures::TempDir m_home;
    fixtures::TempDir m_program;
    // The folder the command is expected to derive from the home given to m_places.
    fs::path const m_root = m_home / ".glimmer-drift" / "models";
    fixtures::ScopedEnv m_dev { quill::env::GLIMMER_DEV.name, std::nullopt };
    // Both places lie in temporary folders, so a model on the machine can neither satisfy a check
    // nor be replaced by a test.
    models::ScopedModelPlaces m_places { { .folders = fixtures::folders_with_home(m_home.path()),
        .executable_dir = [this] { return Result<fs::path>(m_program.path()); } } };
    // Each test starts with the server's unaltered manifest. A test that wants another address
    // puts a new override in its place.
    std::optional<fixtures::ScopedEnv> m_manifest_url { std::in_place, quill::env::QUILLOTRANE_MANIFEST_URL.name, server().manifest_url() };
    // Names the local server's own certificate bundle for the client, so that the transfers can
    // run over real TLS.
    fixtures::ScopedEnv m_ca_bundle { quill::env::QUILLOTRANE_CA_BUNDLE.name, server().ca_bundle().string() };
    fixtures::LogCapture m_log;
    fixtures::EventRecorder m_events;

private:
    // Owned by the suite's hooks: created before the first test and deleted after the last.
    static inline fixtures::HttpsServer* s_server = nullptr;
};

TEST_F(DownloadModelsTest, DownloadsBothModelsWhichThenLoadInTheSpeechLibrary)
{
    EXPECT_TRUE(models_need_download(m_events.app()));
    ASSERT_TRUE(download_models(m_events.app())) << m_log.text();
    EXPECT_EQ(stages(), full_sequence);
    for (auto const& event : m_events.events()) {
        if (event.payload["type"] == "Downloading") {
            // Each event must name the model its file belongs to, so the display name is picked by
            // the file name.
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
    // An iterator over an empty folder equals the end iterator, so this says that no partial file
    // was left behind.
    EXPECT_EQ(fs::directory_iterator(m_root / "downloads"), fs::directory_iterator());
    auto const recognizer = transcription::shared_recognizer();
    ASSERT_TRUE(recognizer) << recognizer.error();
    auto guard = transcription::lock_recognizer(**recognizer);
    ASSERT_TRUE(guard) << guard.error();
    // The signal holds two bursts, which the test model decodes as "abab". A decode that fails
    // gives "(failed)", so it shows as a mismatch and is not read as a value.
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
    // Each change starts from a fresh parse of the served manifest, so a case differs from a valid
    // manifest in one point.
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
    // The two columns can be counted. Appending " {}" to a text of N characters puts the space at
    // N + 1 and the brace, the first character too many, at N + 2. In the duplicate case the first
    // field and its comma take columns 1 to 20, and the second name with its quotes takes 21 to
    // 36, where the reader stops.
    Case const cases[] = {
        { {}, server().url("/status/500/models/manifest.json"), "Failed to fetch manifest: HTTP 500 Internal Server Error" },
        { {}, server().url("/status/404/models/manifest.json"), "Failed to fetch manifest: HTTP 404 Not Found" },
        { {}, unreachable, "Failed to fetch manifest: error sending request for url (" + unreachable + "): Failed to connect to 127.0.0.1 port 1" },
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
            m_manifest_url.emplace(quill::env::QUILLOTRANE_MANIFEST_URL.name, c.url);
        auto const error = fixtures::error_of(download_models(m_events.app()));
        // An empty expected error marks the case of the erased model. A search backwards from
        // position 0 can match at the very front alone, so a result of 0 means that the text
        // begins with the prefix.
        if (c.error.empty())
            EXPECT_EQ(error.rfind("Failed to parse manifest: missing field `vad` at line 1 column ", 0), 0U) << error;
        else if (c.url == unreachable)   // The library's reason goes on with its own count of milliseconds.
            EXPECT_EQ(error.substr(0, c.error.size()), c.error);
        else
            EXPECT_EQ(error, c.error);
        EXPECT_EQ(stages(), std::vector<std::string> { "FetchingManifest" });
    }
    // None of the failures above may create even the models folder, since the manifest is judged
    // before anything is written.
    EXPECT_FALSE(fs::exists(m_root));
}

TEST_F(DownloadModelsTest, APathLeavingTheModelsFolderRefusesTheManifestBeforeAnyByteIsWritten)
{
    // One value climbs out of the folder with "..", the other is absolute. They sit in different
    // fields, so both the file name and the target folder are shown to be checked.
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
        // The transcription model is valid and comes first. If paths were checked just before each
        // model's own download, its files would be here by now.
        EXPECT_FALSE(fs::exists(m_root));
    }
}

TEST_F(DownloadModelsTest, AFailedVadDownloadKeepsTheTranscriptionModelForTheNextRun)
{
    auto json = manifest();
    auto const good_digest = json["models"]["vad"]["files"][0]["sha256"].get<std::string>();
    // Right in form for a SHA-256 digest, 64 hexadecimal digits, so the manifest is accepted and
    // the mismatch appears only after the file has been fetched.
    json["models"]["vad"]["files"][0]["sha256"] = std::string(64, '0');
    use_manifest(json.dump());
    auto const vad_download = (m_root / "downloads" / "silero_vad.onnx").string();
    auto const error = "Checksum mismatch for " + vad_download + ": expected " + std::string(64, '0') + ", got " + good_digest;

    EXPECT_EQ(fixtures::error_of(download_models(m_events.app())), error);
    // The failing file is the last of the run, so the stages are those of a full run with Error
    // where Complete would be.
    auto expected = full_sequence;
    expected.back() = "Error";
    EXPECT_EQ(stages(), expected);
    EXPECT_EQ(m_events.events().back().payload["data"], error);
    // The refused file is removed from downloads and never reaches its target folder, while the
    // model installed before it stays.
    EXPECT_FALSE(fs::exists(vad_download));
    EXPECT_FALSE(fs::exists(m_root / "silero_vad"));
    EXPECT_TRUE(fs::exists(m_root / models::MODEL_DIR_NAME / "tokens.txt"));

    m_events.clear();
    // With the right digest back, the run verifies the transcription model on disk and fetches the
    // VAD file alone.
    use_manifest(manifest().dump());
    ASSERT_TRUE(download_models(m_events.app()));
    EXPECT_EQ(stages(), (std::vector<std::string> { "FetchingManifest", "CheckingLocal", "Downloading silero_vad.onnx",
                            "Verifying silero_vad.onnx", "Complete" }));
}

TEST_F(DownloadModelsTest, ASecondRunWaitsForTheFirstAndThenFindsEverythingInPlace)
{
    std::promise<void> go;
    // Both threads wait on the same signal, so neither call has a head start and they meet at the
    // run lock.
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
    // The lock lets one run finish before the other starts. Whichever wins, the events are those
    // of a full run followed by those of a run that finds everything in place, never a mixture.
    auto expected = full_sequence;
    expected.insert(expected.end(), in_place.begin(), in_place.end());
    EXPECT_EQ(stages(), expected);
}

} // namespace

namespace {

TEST_F(DownloadModelsTest, LinksOfSeparateArchivesNeverCombineToLeadOutsideTheModelsFolder)
{
    // Each link stays inside its own archive's tree. Merged one after the other into the models
    // folder, "t" would lead to ~/.glimmer-drift and "u" to the home folder, and the plain files
    // installed into "t" and "u" would land there, over the user's own ".bashrc".
    std::ofstream(m_home / ".bashrc") << "the user's own";
    // Just enough of a model folder to go with a link. It is no complete model, but the run has to
    // fail before that matters.
    auto const model = [](std::string const& dir) {
        return std::vector<fixtures::Entry> { { dir, AE_IFDIR }, { dir + "/tokens.txt", AE_IFREG, "a 0\n" } };
    };
    auto with_link = [&](std::string const& dir, std::string const& link, std::string const& target) {
        auto entries = model(dir);
        entries.push_back({ link, AE_IFLNK, target });
        return entries;
    };
    // Read within its own archive, "d/.." stays in the tree. Once the first archive has placed "d"
    // as a link to ".", the same text means the parent of the models folder. The chain first leads
    // out at "t" in the second archive, so that is the link refused, and neither "u" nor the two
    // plain files are reached.
    use_manifest(manifest_with_transcription_files(Json::array({
        serve_archive("a1.tar.bz2", with_link("m1", "d", "."), "m1"),
        serve_archive("a2.tar.bz2", with_link("m2", "t", "d/.."), "m2"),
        serve_archive("a3.tar.bz2", with_link("m3", "u", "t/.."), "m3"),
        serve("x.onnx", "into t", { { "extract", false }, { "target_dir", "t" } }),
        serve(".bashrc", "into u", { { "extract", false }, { "target_dir", "u" } }),
    })));

    auto const error = fixtures::error_of(download_models(m_events.app()));
    EXPECT_EQ(error, "Failed to extract archive entry: link 't' points outside the destination");
    EXPECT_EQ(stages().back(), "Error");
    EXPECT_EQ(m_events.events().back().payload["data"], error);
    EXPECT_EQ(fixtures::read_file(m_home / ".bashrc"), "the user's own");
    // Listing both levels catches any stray file, not just a changed ".bashrc".
    EXPECT_EQ(listing(m_home.path()), (std::vector<std::string> { ".bashrc", ".glimmer-drift" }));
    EXPECT_EQ(listing(m_home / ".glimmer-drift"), std::vector<std::string> { "models" });
    EXPECT_FALSE(fs::is_symlink(m_root / "t"));
}

TEST_F(DownloadModelsTest, LinksPlantedInTheModelsFolderLeadNoDownloadOrInstallOutsideIt)
{
    // The user's own files outside bear the names of the downloads: one written through the link,
    // even if removed again afterwards, would take them.
    fixtures::TempDir elsewhere;
    // A relative link is resolved from the folder that holds it. From .glimmer-drift/models, two
    // steps up give the home folder, and this folder lies in it.
    auto const relative = m_home / "elsewhere-by-a-relative-link";
    auto const shown_root = m_root.string();
    struct Case {
        std::string link;
        fs::path target;
        std::string error;   // Empty: the run succeeds.
    };
    Case const cases[] = {
        { "downloads", elsewhere.path(), "Failed to create download directory: 'downloads' leads outside " + shown_root },
        { "downloads", "../../elsewhere-by-a-relative-link", "Failed to create download directory: 'downloads' leads outside " + shown_root },
        { "silero_vad", elsewhere.path(), "Failed to create target directory: 'silero_vad' leads outside " + shown_root },
        // A link where the archive has a folder is replaced by that folder.
        { models::MODEL_DIR_NAME, elsewhere.path(), "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.link + " -> " + c.target.string());
        m_events.clear();
        // remove_all deletes a link itself and not what it leads to, so clearing the models folder
        // between cases does not touch the outside folders.
        fs::remove_all(m_root);
        fs::create_directories(m_root);
        // A link can be made before its target exists. The loop below creates the relative one's
        // folder in the first case.
        fs::create_directory_symlink(c.target, m_root / c.link);
        for (auto const& folder : { elsewhere.path(), relative }) {
            fs::create_directories(folder);
            std::ofstream(folder / ARCHIVE) << "the user's own";
            std::ofstream(folder / "silero_vad.onnx") << "the user's own";
        }
        auto const outcome = download_models(m_events.app());
        if (c.error.empty()) {
            EXPECT_TRUE(outcome) << outcome.error();
        } else {
            EXPECT_EQ(fixtures::error_of(outcome), c.error);
            EXPECT_EQ(m_events.events().back().payload["data"], c.error);
        }
        for (auto const& folder : { elsewhere.path(), relative }) {
            // The listing shows a file that was added or removed, the contents one that was
            // overwritten. Both folders are checked in every case, whichever the link leads to.
            EXPECT_EQ(listing(folder), (std::vector<std::string> { ARCHIVE, "silero_vad.onnx" }));
            EXPECT_EQ(fixtures::read_file(folder / ARCHIVE), "the user's own");
            EXPECT_EQ(fixtures::read_file(folder / "silero_vad.onnx"), "the user's own");
        }
    }
}

TEST_F(DownloadModelsTest, AnAnswerWithoutEndIsRefusedAtTheLimitAndASecondCallIsAnsweredAfterIt)
{
    std::string const refused = "Failed to parse manifest: the manifest is larger than the limit of 4 MiB";
    // What two calls at once add to the program's memory (threads, TLS, a sanitizer's own share),
    // each answered with a manifest of version 2 or with the same manifest sent without end.
    auto const memory_of_two_calls = [&](std::string const& path, std::string const& error) {
        m_manifest_url.emplace(quill::env::QUILLOTRANE_MANIFEST_URL.name, server().url(path));
        // Reset first, so the growth is measured from the memory in use now and not from the
        // highest point of an earlier test.
        reset_peak_memory();
        auto const before = peak_memory();
        // One of the two calls has to wait for the run lock. That it gets its answer shows that an
        // endless manifest does not hold the lock for ever.
        auto first = std::async(std::launch::async, [&] { return download_models(m_events.app()); });
        auto second = std::async(std::launch::async, [&] { return download_models(m_events.app()); });
        EXPECT_EQ(fixtures::error_of(first.get()), error);
        EXPECT_EQ(fixtures::error_of(second.get()), error);
        return peak_memory() - before;
    };
    auto json = manifest();
    // Version 2 parses but is refused, so the reference calls end right after their fetch, as the
    // endless ones do, and no model download adds to the memory measured.
    json["schema_version"] = 2;
    use_manifest(json.dump());
    auto const reference = memory_of_two_calls("/variants/manifest.json", "Unsupported manifest schema version: 2 (expected 1)");
    m_events.clear();
    auto const endless = memory_of_two_calls("/endless/variants/manifest.json", refused);
    // Unlimited, the answer grows the program by hundreds of megabytes a second, for as long as it
    // lasts. AddressSanitizer keeps freed memory back (up to its 256 MiB quarantine), and the
    // bytes received pass through memory that is freed again, so its build is allowed that much more.
#if defined(__SANITIZE_ADDRESS__)
    std::size_t constexpr allowance = std::size_t { 320 } << 20;
#else
    // Room for the bodies kept up to their 4 MiB limit and for chance differences between the two
    // measurements, yet far below what an unlimited read would add.
    std::size_t constexpr allowance = std::size_t { 64 } << 20;
#endif
    EXPECT_LT(endless, reference + allowance) << "the calls of a short manifest added " << reference << " bytes";
    EXPECT_EQ(stages(), (std::vector<std::string> { "FetchingManifest", "FetchingManifest" }));

    // An answer that trickles in for ever stays below the size limit: the time limit ends it.
    m_events.clear();
    auto const trickle = server().url("/endless/slow/200/variants/manifest.json");
    m_manifest_url.emplace(quill::env::QUILLOTRANE_MANIFEST_URL.name, trickle);
    // The size limit keeps its default of 4 MiB and only the time limit is shortened, so the test
    // ends after about two seconds instead of sixty.
    EXPECT_EQ(fixtures::error_of(download_models(m_events.app(), { .time_limit = std::chrono::seconds(2) })),
        "Failed to fetch manifest: no complete answer within the limit of 2 s for url (" + trickle + ")");
    EXPECT_EQ(stages(), std::vector<std::string> { "FetchingManifest" });
}

TEST_F(DownloadModelsTest, ARunThatLeavesAModelMissingFailsNamingWhatIsMissing)
{
    std::vector<fixtures::Entry> const elsewhere_model { { "other", AE_IFDIR }, { "other/tokens.txt", AE_IFREG, "a 0\n" } };
    // Complete where it lies, so that only model discovery misses it.
    std::vector<fixtures::Entry> complete_elsewhere { { "other", AE_IFDIR } };
    // One byte in each file is enough, since the run gets as far as discovery without loading any
    // of them.
    for (auto const& name : { "tokens.txt", "encoder.onnx", "decoder.onnx", "joiner.onnx" })
        complete_elsewhere.push_back({ std::string("other/") + name, AE_IFREG, "x" });
    auto const shown = [&](fs::path const& p) { return p.string(); };
    struct Case {
        char const* what;
        Json files;
        std::string error;
    };
    // The first archive unpacks into "other" while the manifest promises another folder, so the
    // check of the manifest's files fails and names the first file it misses. The second passes
    // that check, and only discovery, which looks in MODEL_DIR_NAME, finds nothing.
    Case const cases[] = {
        { "an archive without its extract_dir", Json::array({ serve_archive("no-folder.tar.bz2", elsewhere_model, "promised") }),
            "Models are not in place after the download: Model file missing: " + shown(m_root / "promised" / "tokens.txt") },
        { "a manifest whose model lies where none is looked for", Json::array({ serve_archive("other.tar.bz2", complete_elsewhere, "other") }),
            "Models are not in place after the download: no transcription model in " + shown(m_root / models::MODEL_DIR_NAME) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        m_events.clear();
        // Each case starts without a models folder, so what the case before it unpacked cannot
        // influence the check.
        fs::remove_all(m_root);
        use_manifest(manifest_with_transcription_files(c.files));
        EXPECT_EQ(fixtures::error_of(download_models(m_events.app())), c.error);
        EXPECT_EQ(stages().back(), "Error");
        EXPECT_EQ(m_events.events().back().payload["data"], c.error);
    }
}

} // namespace

namespace {

// The test model's files, as the archive the server serves holds them.
std::vector<std::string> const MODEL_FILES { "decoder.int8.onnx", "encoder.int8.onnx", "joiner.int8.onnx", "tokens.txt" };

TEST_F(DownloadModelsTest, APartialModelFolderIsNotInPlaceAndTheDownloadCompletesIt)
{
    auto const placed = m_root / models::MODEL_DIR_NAME;
    struct Case {
        char const* what;
        std::vector<std::string> kept;
    };
    Case const cases[] = {
        { "tokens alone", { "tokens.txt" } },
        { "the encoder missing", { "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        m_events.clear();
        fs::remove_all(m_root);
        // A complete model is placed first and the loop below removes whatever the case does not
        // keep, so kept lists exactly what the run finds.
        fixtures::copy_test_model(placed);
        // With the VAD file in place, the transcription model is all that is left to fetch, which
        // is why the expected stages name no VAD file.
        fs::create_directories(m_root / "silero_vad");
        fs::copy_file(fixtures::silero_vad_file(), m_root / "silero_vad" / "silero_vad.onnx");
        for (auto const& name : MODEL_FILES) {
            if (std::find(c.kept.begin(), c.kept.end(), name) == c.kept.end())
                fs::remove(placed / name);
        }
        EXPECT_TRUE(models_need_download(m_events.app()));
        // Not "already downloaded": the archive is fetched and unpacked over the folder.
        ASSERT_TRUE(download_models(m_events.app())) << m_log.text();
        EXPECT_EQ(stages(), (std::vector<std::string> { "FetchingManifest", "CheckingLocal", "Downloading " + ARCHIVE, "Verifying " + ARCHIVE,
                                "Extracting " + ARCHIVE, "Complete" }));
        EXPECT_EQ(listing(placed), MODEL_FILES);
        EXPECT_FALSE(models_need_download(m_events.app()));
    }
}

TEST_F(DownloadModelsTest, AnArchiveBesideAnIncompleteFolderIsUnpackedOverIt)
{
    auto const placed = m_root / models::MODEL_DIR_NAME;
    fixtures::copy_test_model(placed);
    fs::remove(placed / "encoder.int8.onnx");
    fs::copy_file(server().root() / "models" / ARCHIVE, m_root / ARCHIVE);
    // The archive beside the folder does not count as model files being present. The call to
    // locate_model below is what unpacks it, with no download run involved.
    EXPECT_FALSE(models::model_files_present());
    auto const found = models::locate_model();
    ASSERT_TRUE(found) << found.error() << m_log.text();
    // The encoder removed above is found at its usual path again, so the archive was unpacked over
    // the incomplete folder and not somewhere beside it.
    EXPECT_EQ(found->encoder, placed / "encoder.int8.onnx");
    EXPECT_EQ(listing(placed), MODEL_FILES);
}

TEST_F(DownloadModelsTest, AnArchiveWithoutExtractDirCountsAsInPlaceOnceItsModelIs)
{
    auto json = manifest();
    // Without this field the manifest does not say which folder the archive yields. The check must
    // still recognise the installed model, or each later run would fetch the archive again.
    json["models"]["transcription"]["files"][0].erase("extract_dir");
    use_manifest(json.dump());
    ASSERT_TRUE(download_models(m_events.app())) << m_log.text();
    EXPECT_EQ(stages(), full_sequence);
    EXPECT_EQ(listing(m_root / models::MODEL_DIR_NAME), MODEL_FILES);
    // The next run finds it in place and fetches nothing again.
    m_events.clear();
    ASSERT_TRUE(download_models(m_events.app())) << m_log.text();
    EXPECT_EQ(stages(), in_place);
}

TEST_F(DownloadModelsTest, AModelThatDidNotLoadIsOfferedAgainAndTheDownloadReplacesIt)
{
    auto const placed = m_root / models::MODEL_DIR_NAME;
    fixtures::copy_test_model(placed);
    fs::create_directories(m_root / "silero_vad");
    fs::copy_file(fixtures::silero_vad_file(), m_root / "silero_vad" / "silero_vad.onnx");
    // Kept from before the cut, to show later that the download brought back the full file and not
    // merely one of the same name.
    auto const whole = fixtures::read_file(placed / "encoder.int8.onnx");
    fs::resize_file(placed / "encoder.int8.onnx", whole.size() / 2);   // Cut short: every file is there.
    std::ofstream(placed / "encoder-old.onnx") << "a network the archive does not bring";
    // Presence is judged without reading the network, so half an encoder still counts as a model
    // in place.
    EXPECT_FALSE(models_need_download(m_events.app()));

    // The speech library refuses it at the warm-up, which marks the model.
    models::mark_model_unloadable("Failed to create Sherpa recognizer: Protobuf parsing failed.");
    // Nothing on disk has changed since the same question was answered with no. The mark alone
    // turns the answer.
    EXPECT_TRUE(models_need_download(m_events.app()));
    ASSERT_TRUE(download_models(m_events.app())) << m_log.text();
    EXPECT_EQ(stages(), (std::vector<std::string> { "FetchingManifest", "CheckingLocal", "Downloading " + ARCHIVE, "Verifying " + ARCHIVE,
                            "Extracting " + ARCHIVE, "Complete" }));
    EXPECT_EQ(fixtures::read_file(placed / "encoder.int8.onnx"), whole);
    EXPECT_EQ(listing(placed), MODEL_FILES);   // Replaced whole: the old network would still be picked first.
    // A run that succeeds clears the mark. If it stayed, the next run would download and replace
    // the model once more.
    EXPECT_FALSE(models::model_unloadable());
    EXPECT_FALSE(models_need_download(m_events.app()));
}

TEST_F(DownloadModelsTest, WhatAKilledRunLeftInTheDownloadsFolderIsRemoved)
{
    // A folder with a file in it, beside the plain file below, shows that entries are removed with
    // all they contain.
    fs::create_directories(m_root / "downloads" / "nested");
    std::ofstream(m_root / "downloads" / ARCHIVE) << std::string(100'000, 'p');
    std::ofstream(m_root / "downloads" / "nested" / "x") << "x";
    std::ofstream(m_root / "silero_vad.onnx") << "installed: stays";
    remove_unfinished_downloads();
    // The entries go, but the downloads folder itself stays, as does the installed file next to
    // it.
    EXPECT_EQ(listing(m_root / "downloads"), std::vector<std::string> {});
    EXPECT_EQ(listing(m_root), (std::vector<std::string> { "downloads", "silero_vad.onnx" }));
    EXPECT_TRUE(m_log.has("quillotrane::model_downloader", "INFO",
        "Removed the unfinished download " + (m_root / "downloads" / ARCHIVE).string() + " that an earlier run left"));
    // Nothing there: nothing to say.
    fs::remove_all(m_root);
    // With no downloads folder the call returns without an error, and it must not create one
    // either.
    remove_unfinished_downloads();
    EXPECT_FALSE(fs::exists(m_root));
}

// A home folder of 24 MiB of its own (tmpfs), so a download or an unpacking that does not stop
// fills it instead of the machine's disk.
class SmallHomeTest : public DownloadModelsTest {
protected:
    void SetUp() override
    {
        // Mounted over the temporary home, which exists by now because members are built before
        // SetUp runs. Mounting needs privileges, so where they are lacking the tests are skipped
        // and not failed.
        if (::mount("tmpfs", m_home.path().c_str(), "tmpfs", 0, "size=24m") != 0)
            GTEST_SKIP() << "a tmpfs cannot be mounted here (" << std::strerror(errno) << "); these cases need one";
        // Set once the mount has succeeded. TearDown runs after a skip too and must not unmount
        // what was never mounted.
        m_mounted = true;
    }
    void TearDown() override
    {
        // The mount has to go before m_home removes its folder. MNT_DETACH takes it out of the
        // tree even while a file on it is still open.
        if (m_mounted)
            ::umount2(m_home.path().c_str(), MNT_DETACH);
    }

    std::uint64_t free_bytes() const
    {
        struct statvfs info {};
        ::statvfs(m_home.path().c_str(), &info);
        // f_bavail counts blocks of f_frsize bytes, so the product is in bytes: 6144 blocks of
        // 4096 give 25165824, which is 24 MiB. The cast makes the multiplication a 64-bit one.
        return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
    }

    bool m_mounted { false };
};

TEST_F(SmallHomeTest, BodiesPastTheManifestSizeArchivesPastTheFreeSpaceAndTooLittleSpaceFailWithoutFillingIt)
{
    // The free space before any run, against which each case is measured once it has failed.
    auto const empty = free_bytes();
    auto const archive_size = fs::file_size(server().root() / "models" / ARCHIVE);
    // 200 MB of zeros under the model's folder: a few hundred bytes once compressed.
    fixtures::TempDir work;
    fixtures::write_archive(work / "bomb.tar.bz2", { { models::MODEL_DIR_NAME, AE_IFDIR },
                                                       { std::string(models::MODEL_DIR_NAME) + "/tokens.txt", AE_IFREG, std::string(200'000'000, '\0') } });
    auto const bomb = fixtures::read_file(work / "bomb.tar.bz2");
    // The archive has to be small enough to pass the size and space checks of the download, so
    // that the refusal comes from the unpacking.
    ASSERT_LT(bomb.size(), 4096U);
    struct Case {
        char const* what;
        std::function<void(Json&)> change;
        std::string error;   // The text's start; the free space follows where it is named.
    };
    // The cases fail at successive points: while the body arrives, at the announced length, before
    // the transfer and before the unpacking. The figures follow from the sizes: 100 << 20 bytes
    // are 100.0 MiB, and the 200000000 bytes in the archive divided by 1048576 give 190.7 MiB.
    Case const cases[] = {
        { "a body without end", [&](Json& j) { j["base_url"] = server().url("/endless/models"); },
            "Download failed: " + ARCHIVE + " goes on past the " + std::to_string(archive_size) + " bytes the manifest states" },
        { "a length past the size", [&](Json& j) { j["models"]["transcription"]["files"][0]["size_bytes"] = archive_size - 1; },
            "Download failed: " + ARCHIVE + " is announced as " + std::to_string(archive_size) + " bytes, more than the "
                + std::to_string(archive_size - 1) + " bytes the manifest states" },
        { "a size past the free space", [&](Json& j) { j["models"]["transcription"]["files"][0]["size_bytes"] = 100 << 20; },
            "Not enough free space to download " + ARCHIVE + ": 100.0 MiB needed, " },
        { "an archive that unpacks past the free space", [&](Json& j) {
             // Digest and size match the archive, so it downloads and verifies, and its unpacked
             // size is the one thing wrong with it.
             auto file = serve("bomb.tar.bz2", bomb, { { "extract", true }, { "extract_dir", models::MODEL_DIR_NAME } });
             j["models"]["transcription"]["files"] = Json::array({ file });
         },
            "Failed to extract bomb.tar.bz2: not enough free space to unpack it: at least 190.7 MiB needed, " },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        m_events.clear();
        auto json = manifest();
        c.change(json);
        use_manifest(json.dump());
        auto const error = fixtures::error_of(download_models(m_events.app()));
        EXPECT_EQ(error.substr(0, c.error.size()), c.error) << error;
        EXPECT_EQ(stages().back(), "Error");
        // Nothing was left behind, so nothing filled the home folder.
        EXPECT_EQ(listing(m_root / "downloads"), std::vector<std::string> {});
        EXPECT_FALSE(fs::exists(m_root / models::MODEL_DIR_NAME));
        // Up to 1 MiB may stay in use, for such things as the folders a run creates. The allowance
        // is added on the left, so nothing is subtracted from an unsigned count.
        EXPECT_GT(free_bytes() + (1 << 20), empty);
    }
    // The next try, with the real manifest, works in the same home.
    m_events.clear();
    // The cases left the variable pointing at the last variant, so the address of the unaltered
    // manifest is set again.
    m_manifest_url.emplace(quill::env::QUILLOTRANE_MANIFEST_URL.name, server().manifest_url());
    ASSERT_TRUE(download_models(m_events.app())) << m_log.text();
    EXPECT_EQ(stages(), full_sequence);
    EXPECT_FALSE(models_need_download(m_events.app()));
}

TEST_F(DownloadModelsTest, AnArchiveUnpackingPastOurLimitIsRefusedBeforeItsBytesAreWritten)
{
    fixtures::TempDir work;
    // The two files hold 1000 + 3145728 = 3146728 bytes, which is more than the limit of 2097152
    // tried first and less than the 4194304 tried after it.
    fixtures::write_archive(work / "a.tar.bz2", { { "m", AE_IFDIR }, { "m/small", AE_IFREG, std::string(1000, 's') },
                                                    { "m/big", AE_IFREG, std::string(3 << 20, 'b') } });
    fs::create_directories(work / "into");
    auto const unpacked = models::unpack_archive(work / "a.tar.bz2", work / "into", { .max_bytes = 2 << 20 });
    ASSERT_FALSE(unpacked);
    EXPECT_EQ(unpacked.error().stage, models::UnpackStage::Space);
    EXPECT_EQ(unpacked.error().reason, "the archive unpacks to more than 2.0 MiB, the most a model archive may hold");
    // Not even the small file is here, although it would fit on its own and comes first in the
    // archive.
    EXPECT_EQ(listing(work / "into"), std::vector<std::string> {});
    // The same archive and folder with a higher limit succeed, so the limit alone caused the
    // refusal.
    EXPECT_TRUE(models::unpack_archive(work / "a.tar.bz2", work / "into", { .max_bytes = 4 << 20 }));
    // That is 4294967296, one more than 32 bits can hold, so the value is made 64 bits wide before
    // the shift.
    EXPECT_EQ(models::MAX_UNPACKED_BYTES, std::uint64_t { 4 } << 30);   // As the README states it.
}

} // namespace
