// The full model search over temporary trees: which folder wins, first-run unpacking, the steps
// reported on the way, and the texts when nothing is found.
#include "transcription/models/model_discovery.h"

#include <fstream>

#include <gtest/gtest.h>

#include "common/environment.h"
#include "fixtures/event_recorder.h"
#include "fixtures/tar_writer.h"
#include "fixtures/test_support.h"
#include "transcription/models/model_places.h"

namespace {

using namespace quill;
namespace fs = std::filesystem;

std::string const MODEL = models::MODEL_DIR_NAME;

// Two temporary folders stand in for the user's home and the executable's folder, and development
// mode is switched off, so the machine's own settings do not decide the result. Members are
// destroyed in reverse order: the places stop pointing at the temporary folders before those are
// removed.
class ModelDiscovery : public testing::Test {
protected:
    fixtures::TempDir m_home;
    fixtures::TempDir m_program;
    fs::path const m_root = m_home / ".glimmer-drift" / "models";
    fixtures::ScopedEnv m_dev { quill::env::GLIMMER_DEV.name, std::nullopt };
    models::ScopedModelPlaces m_places { { .folders = fixtures::folders_with_home(m_home.path()),
        .executable_dir = [this] { return Result<fs::path>(m_program.path()); } } };
    fixtures::EventRecorder m_events;

    Result<models::ModelPaths> ensure() { return models::ensure_model_assets(m_events.app()); }
    void place_archive(fs::path const& folder)
    {
        fs::create_directories(folder);
        fixtures::write_folder_archive(folder / models::MODEL_ARCHIVE_NAME, fixtures::test_model_dir(), MODEL);
    }
};

TEST_F(ModelDiscovery, FilesInTheRootOrItsModelFolderAreFoundWithThreeSteps)
{
    fixtures::copy_test_model(m_root / MODEL);
    fixtures::copy_test_model(m_program / "models");   // Later in the list: never reached.
    auto paths = ensure();
    ASSERT_TRUE(paths) << paths.error();
    EXPECT_EQ(paths->tokens, m_root / MODEL / "tokens.txt");
    // 5 opens the search, and 95 and 100 come together from the success path. 15 is absent because
    // the first pass already found the files.
    EXPECT_EQ(m_events.progress(), (std::vector<int> { 5, 95, 100 }));
    EXPECT_EQ(m_events.lines().back(),
        R"(transcription-progress {"message":"Sherpa model ready.","progress":100,"state":"warming"})");

    fixtures::copy_test_model(m_root);   // The root itself is resolved before its model folder.
    EXPECT_EQ(models::locate_model().value().encoder, m_root / "encoder.int8.onnx");
    EXPECT_TRUE(models::model_files_present());
}

TEST_F(ModelDiscovery, AnArchiveBesideTheExecutableIsUnpackedThereOnFirstRun)
{
    place_archive(m_program.path());
    EXPECT_FALSE(models::model_files_present());   // An archive does not count, and stays packed.
    EXPECT_FALSE(fs::exists(m_program / MODEL));

    auto paths = ensure();
    ASSERT_TRUE(paths) << paths.error();
    // The joiner's path lies beside the archive, which shows that the archive is unpacked where it
    // was found and not into the first folder of the list.
    EXPECT_EQ(paths->joiner, m_program / MODEL / "joiner.int8.onnx");
    EXPECT_TRUE(fs::exists(m_program / models::MODEL_ARCHIVE_NAME));
    // The first pass ends without a hit after 5; 15 starts the second, 25 comes before unpacking,
    // 70 before the new check, and 95 and 100 report success.
    EXPECT_EQ(m_events.progress(), (std::vector<int> { 5, 15, 25, 70, 95, 100 }));
    EXPECT_TRUE(models::model_files_present());
}

TEST_F(ModelDiscovery, NothingFoundAsksForTheDownloadOrListsTheFoldersInDevelopmentMode)
{
    EXPECT_EQ(fixtures::error_of(ensure()), "MODELS_NEED_DOWNLOAD");
    EXPECT_EQ(m_events.progress(), (std::vector<int> { 5, 15, 10 }));
    EXPECT_EQ(m_events.lines().back(),
        R"(transcription-progress {"message":"Models not found. Download required...","progress":10,"state":"warming"})");
    EXPECT_EQ(fixtures::error_of(models::locate_model()), "MODELS_NEED_DOWNLOAD");
    EXPECT_EQ(m_events.progress().size(), 3U);   // locate_model sends no step.

    // The relative entries of the list are looked up from the working folder, so an empty one
    // ensures that they find nothing.
    fixtures::TempDir cwd;
    fixtures::ScopedCwd in(cwd.path());
    fixtures::ScopedEnv dev(quill::env::GLIMMER_DEV.name, "1");
    // Without a readable working folder or executable, the list ends with the relative entries.
    models::ScopedModelPlaces narrow({ .folders = fixtures::folders_with_home(m_home.path()),
        .working_dir = [] { return Result<fs::path>(fail("gone")); },
        .executable_dir = [] { return Result<fs::path>(fail("gone")); } });
    EXPECT_EQ(fixtures::error_of(ensure()),
        "Sherpa model files not found. Place `" + std::string(models::MODEL_ARCHIVE_NAME)
            + "` or its extracted contents inside one of: " + m_root.string() + ", " + (m_root / MODEL).string()
            + ", models, src/models, ../models, ../../models");
    // The recorder keeps adding to one list. The first three steps are from the first call; the
    // second adds 5 and 15 but no 10, because development mode fails with its own message before
    // that step.
    EXPECT_EQ(m_events.progress(), (std::vector<int> { 5, 15, 10, 5, 15 }));
}

TEST_F(ModelDiscovery, DevelopmentModeFindsAModelNestedBelowTheWorkingFolder)
{
    fixtures::TempDir tree;
    // The model lies two folders below "models", so checking that folder and its model folder
    // alone would not find it.
    fixtures::copy_test_model(tree / "models" / "checkout" / "v3");
    fs::create_directories(tree / "app" / "build");
    fixtures::ScopedCwd in(tree / "app" / "build");
    fixtures::ScopedEnv dev(quill::env::GLIMMER_DEV.name, "1");
    // "../../models" is resolved against the working folder and walked; the relative path is kept.
    auto paths = ensure();
    ASSERT_TRUE(paths) << paths.error();
    // The result is relative, so it names the right file only while the working folder stays the
    // same.
    EXPECT_EQ(paths->decoder, fs::path("../../models/checkout/v3/decoder.int8.onnx"));
    EXPECT_EQ(m_events.progress(), (std::vector<int> { 5, 95, 100 }));
}

TEST_F(ModelDiscovery, AnArchiveBesideAModelFolderWithTokensAloneIsUnpackedOverIt)
{
    place_archive(m_program.path());
    fs::create_directories(m_program / MODEL);
    // Tokens without networks are not a complete model, so the first pass must not accept this
    // folder and the second pass must get as far as unpacking the archive.
    std::ofstream(m_program / MODEL / "tokens.txt") << "a 0\n";
    fixtures::LogCapture log;
    auto const paths = ensure();
    ASSERT_TRUE(paths) << paths.error();
    EXPECT_EQ(paths->encoder, m_program / MODEL / "encoder.int8.onnx");
    EXPECT_TRUE(fs::exists(m_program / MODEL / "encoder.int8.onnx"));
    EXPECT_FALSE(log.has("quillotrane::transcription::models", "INFO",
        "Sherpa model assets already exist at " + (m_program / MODEL).string()));
}

TEST_F(ModelDiscovery, AnUnpackingErrorEndsTheSearchEvenBeforeAGoodArchive)
{
    fs::create_directories(m_root);
    // The text begins like a bzip2 header but no valid stream follows, so the file is found as an
    // archive and fails during unpacking.
    std::ofstream(m_root / models::MODEL_ARCHIVE_NAME) << "BZh9 not really";
    place_archive(m_program.path());
    auto const error = fixtures::error_of(ensure());
    EXPECT_EQ(error.rfind("Failed to unpack Sherpa archive " + (m_root / models::MODEL_ARCHIVE_NAME).string() + ": ", 0), 0U)
        << error;
    // The steps stop at 25: neither the check after unpacking nor the second folder's archive is
    // reached.
    EXPECT_EQ(m_events.progress(), (std::vector<int> { 5, 15, 25 }));
    EXPECT_FALSE(fs::exists(m_program / MODEL));
}

TEST_F(ModelDiscovery, TheDetectorModelIsTakenFromTheFirstFolderThatHasIt)
{
    EXPECT_EQ(fixtures::error_of(models::silero_vad_model_path()),
        "Silero VAD model not found; place silero_vad.onnx in a models directory (e.g. models/silero_vad)");
    // The first file lies in the executable's "resources" folder. The second, added later, wins
    // although it sits in a "silero_vad" subfolder, because the home folder's models come earlier
    // in the list.
    fs::create_directories(m_program / "resources");
    std::ofstream(m_program / "resources" / "silero_vad.onnx") << "v";
    EXPECT_EQ(models::silero_vad_model_path().value(), m_program / "resources" / "silero_vad.onnx");
    fs::create_directories(m_root / "silero_vad");
    std::ofstream(m_root / "silero_vad" / "silero_vad.onnx") << "v";
    EXPECT_EQ(models::silero_vad_model_path().value(), m_root / "silero_vad" / "silero_vad.onnx");
}

} // namespace
