// The local model check: which manifest paths are allowed, where files live once installed, and
// when a model on disk counts as in place.
#include "model_download/local_check.h"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "common/environment.h"
#include "fixtures/test_support.h"
#include "transcription/models/model_places.h"

namespace {

using namespace quill;
using namespace quill::model_download;
namespace fs = std::filesystem;

// SHA-256 of "hello\n".
std::string const HELLO_DIGEST = "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03";

// Builds small model trees in temporary folders and compares the verdicts and error texts of the
// local check. Path rules and install locations are tested on values alone; digests and whole
// models need real files, most of them holding the six bytes whose digest is HELLO_DIGEST. write
// creates missing parent folders and replaces an existing file, so a test can alter one file
// between two checks, and its stream closes within the statement, before the next check reads. The
// last test points model discovery at temporary folders instead of passing a root.
void write(fs::path const& path, std::string const& content)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

TEST(ValidateRelativePath, AcceptsPlainNamesOnly)
{
    struct Case {
        std::string text;
        std::string error;   // empty: accepted
    };
    // The last text is built with its length of 7 because construction from the bare literal would
    // stop at the NUL. Its first component, "a" with the NUL, is refused before the ".." behind it
    // is reached.
    Case const cases[] = {
        { "model.onnx", "" },
        { "a/./b.onnx", "" },
        { "a//b.onnx", "" },
        { "a/b/", "" },
        { "...", "" },
        { "C:\\a.onnx", "" },   // No drive letters here: a colon is part of a plain name.
        { "/etc/passwd", "Path must not be absolute: /etc/passwd" },
        { "//server/share", "Path must not be absolute: //server/share" },
        { "", "Path is empty" },
        { "../escape.onnx", "Path contains invalid component: \"..\"" },
        { "a/../../b", "Path contains invalid component: \"..\"" },
        { "a\\..\\b", "Path contains invalid component: \"..\"" },
        { "./a.onnx", "Path contains invalid component: leading \".\"" },
        { ".", "Path contains invalid component: leading \".\"" },
        { "\\a.onnx", "Path contains invalid component: leading separator" },
        { std::string("a\0/../x", 7), "Path contains invalid component: name with a NUL character" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto const result = validate_relative_path(c.text);
        // Every refusal carries a text, so an empty string can stand for success and one
        // comparison covers both outcomes.
        EXPECT_EQ(result ? std::string() : result.error().text(), c.error);
    }
}

TEST(ModelFilePath, ArchivesAreTheirTokenTableAndPlainFilesSitInTheirFolder)
{
    // The paths are only computed, so this folder need not exist.
    fs::path const root = "/models";
    auto const file = [](std::optional<std::string> extract_dir, std::optional<std::string> target_dir, bool extract) {
        return ModelFile { .name = "f.bin", .path = "p", .sha256 = "", .size_bytes = 0, .extract = extract,
            .extract_dir = std::move(extract_dir), .target_dir = std::move(target_dir) };
    };
    // With both folders given, extract_dir wins for an archive, and neither "t" nor the archive's
    // name appears in the path.
    EXPECT_EQ(model_file_path(root, file("m", "t", true)).value(), fs::path("/models/m/tokens.txt"));
    // Without an extract_dir the archive is placed as a plain file would be.
    EXPECT_EQ(model_file_path(root, file(std::nullopt, "t", true)).value(), fs::path("/models/t/f.bin"));
    // The flag decides and not the presence of extract_dir: with extract off, "m" is ignored.
    EXPECT_EQ(model_file_path(root, file("m", "t", false)).value(), fs::path("/models/t/f.bin"));
    EXPECT_EQ(model_file_path(root, file(std::nullopt, std::nullopt, false)).value(), fs::path("/models/f.bin"));
    EXPECT_EQ(fixtures::error_of(model_file_path(root, file("../up", std::nullopt, true))), "Path contains invalid component: \"..\"");
    // Joining "/abs" to the root would give "/abs" alone, so the refusal has to come before the
    // join.
    EXPECT_EQ(fixtures::error_of(model_file_path(root, file(std::nullopt, "/abs", false))), "Path must not be absolute: /abs");
    // An extract_dir is not used, and so not judged, for a plain file.
    EXPECT_TRUE(model_file_path(root, file("../up", std::nullopt, false)));
}

TEST(VerifyChecksum, ComparesTheDigestAsLowercaseText)
{
    fixtures::TempDir dir;
    write(dir / "hello.txt", "hello\n");
    fs::create_directories(dir / "folder");
    std::string upper = HELLO_DIGEST;
    // The cast matters because toupper is undefined for negative char values. Digits stay as they
    // are and only a to f change.
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto const path = (dir / "hello.txt").string();

    EXPECT_TRUE(verify_checksum(dir / "hello.txt", HELLO_DIGEST));
    EXPECT_EQ(fixtures::error_of(verify_checksum(dir / "hello.txt", upper)),
        "Checksum mismatch for " + path + ": expected " + upper + ", got " + HELLO_DIGEST);
    // The expected message has two spaces after "expected": one from the format and one from the
    // digest that was passed in.
    EXPECT_EQ(fixtures::error_of(verify_checksum(dir / "hello.txt", " " + HELLO_DIGEST)),
        "Checksum mismatch for " + path + ": expected  " + HELLO_DIGEST + ", got " + HELLO_DIGEST);
    EXPECT_EQ(fixtures::error_of(verify_checksum(dir / "missing", HELLO_DIGEST)),
        "Failed to open file for checksum: No such file or directory (os error 2)");
    // A folder opens for reading without an error, and the first read fails, hence "read" and not
    // "open" in the text.
    EXPECT_EQ(fixtures::error_of(verify_checksum(dir / "folder", HELLO_DIGEST)),
        "Failed to read file for checksum: Is a directory (os error 21)");
}

TEST(VerifyChecksum, ReadsFilesLargerThanOneBlock)
{
    fixtures::TempDir dir;
    // The last read brings 1,696 bytes (100,000 - 12 * 8,192) into a buffer still full of older
    // data, so hashing the whole buffer would give a different digest.
    write(dir / "big", std::string(100'000, 'x'));   // 12 blocks of 8 KiB and a bit.
    // The digest of the same bytes computed by the system's own tool.
    auto const expected = [&] {
        auto const command = "sha256sum " + (dir / "big").string() + " > " + (dir / "sum").string();
        // ASSERT cannot be used in a lambda that returns a string; a failed command is recorded
        // and the test goes on.
        EXPECT_EQ(std::system(command.c_str()), 0);
        // The tool prints the digest first and the file name after it, so the first 64 characters
        // are the digest.
        return fixtures::read_file(dir / "sum").substr(0, 64);
    }();
    EXPECT_TRUE(verify_checksum(dir / "big", expected)) << expected;
}

// The framework makes a new object for each test, so every test starts with its own folder and its
// own log capture.
class VerifyLocalModel : public testing::Test {
protected:
    // By default the file is expected to hold "hello\n". The size of 6 matches that text, but the
    // local check does not compare sizes.
    ModelFile plain(std::string name, std::string digest = HELLO_DIGEST, std::optional<std::string> target_dir = {}) const
    {
        return { .name = std::move(name), .path = "p", .sha256 = std::move(digest), .size_bytes = 6, .extract = false,
            .extract_dir = {}, .target_dir = std::move(target_dir) };
    }
    // The digest is no valid one on purpose: an archive entry that was hashed after all could not
    // pass.
    ModelFile archive(std::optional<std::string> extract_dir) const
    {
        return { .name = "m.tar.bz2", .path = "p", .sha256 = "never-compared", .size_bytes = 6, .extract = true,
            .extract_dir = std::move(extract_dir), .target_dir = {} };
    }
    static ModelInfo model(std::vector<ModelFile> files) { return { "id", "name", "1", std::move(files), "0.1.0" }; }

    fixtures::TempDir root;
    fixtures::LogCapture log;
};

TEST_F(VerifyLocalModel, PlainFilesAreHashedAndArchivesCountByTheCompleteModelTheyUnpackTo)
{
    // With no files there is nothing that could fail.
    EXPECT_TRUE(verify_local_model(root.path(), model({})));

    // The archive comes first, so while both are absent the log names its token table and not
    // vad.onnx.
    auto const unpacked = model({ archive("m"), plain("vad.onnx", HELLO_DIGEST, "vad") });
    EXPECT_FALSE(verify_local_model(root.path(), unpacked));
    EXPECT_TRUE(log.has("quillotrane::model_downloader", "WARN", "Model file missing: " + (root / "m/tokens.txt").string()));

    // The token table alone, or with a network missing, is no model: each missing file is named.
    write(root / "vad/vad.onnx", "hello\n");
    write(root / "m/tokens.txt", "");
    // Each round adds one file and expects the next one to be reported. The first adds nothing,
    // since tokens.txt is already there, and misses the encoder; adding the encoder moves the
    // report to the decoder, and adding that moves it to the joiner.
    for (auto const& [add, missing] : { std::pair { "", "encoder*.onnx" }, std::pair { "encoder.int8.onnx", "decoder*.onnx" },
             std::pair { "decoder.int8.onnx", "joiner*.onnx" } }) {
        // The first pair names no file, and joining its text to the folder would give a path that
        // ends in a separator.
        if (*add)
            write(root / "m" / add, "");
        EXPECT_FALSE(verify_local_model(root.path(), unpacked)) << missing;
        EXPECT_TRUE(log.has("quillotrane::model_downloader", "WARN", "Model file missing: " + (root / "m" / missing).string())) << missing;
    }
    // The joiner is the last file missing, and with it the archive entry passes.
    write(root / "m/joiner.int8.onnx", "");
    EXPECT_TRUE(verify_local_model(root.path(), unpacked));

    // The file is still present, so only its digest can reveal the change.
    write(root / "vad/vad.onnx", "changed\n");
    EXPECT_FALSE(verify_local_model(root.path(), unpacked));
    EXPECT_TRUE(log.has("quillotrane::model_downloader", "WARN", "Model file checksum mismatch: " + (root / "vad/vad.onnx").string()));

    // Without an extract_dir, the archive's own file is no sign of its model (it is removed once
    // unpacked): the model counts, in the archive's top folder or in the models folder itself.
    EXPECT_FALSE(verify_local_model(root.path(), model({ archive(std::nullopt) })));
    // Now the archive itself lies in the folder, and the answer must stay the same.
    write(root / "m.tar.bz2", "not even an archive");
    EXPECT_FALSE(verify_local_model(root.path(), model({ archive(std::nullopt) })));
    // The complete model moves from "m" to the folder that is searched when no extract_dir is
    // given.
    fs::rename(root / "m", root / models::MODEL_DIR_NAME);
    EXPECT_TRUE(verify_local_model(root.path(), model({ archive(std::nullopt) })));
    // The model is moved out of the way, so that the next success can only come from files
    // directly in the root.
    fs::rename(root / models::MODEL_DIR_NAME, root / "elsewhere");
    // Empty files are enough because completeness goes by name. These names lack the ".int8" part
    // used above and must match as well.
    for (auto const* name : { "tokens.txt", "encoder.onnx", "decoder.onnx", "joiner.onnx" })
        write(root / name, "");
    EXPECT_TRUE(verify_local_model(root.path(), model({ archive(std::nullopt) })));
}

TEST_F(VerifyLocalModel, StopsAtTheFirstFileThatFails)
{
    fs::create_directories(root / "folder.onnx");   // Present, but no file to hash.
    write(root / "later.onnx", "hello\n");
    // The first entry exists but cannot be hashed, the second has a forbidden path and the third
    // is intact. Only the first may leave a trace in the log.
    auto const files = model({ plain("folder.onnx"), plain("../escape.onnx"), plain("later.onnx") });
    EXPECT_FALSE(verify_local_model(root.path(), files));
    auto const text = log.text();
    EXPECT_NE(text.find("Model file checksum mismatch: " + (root / "folder.onnx").string()), std::string::npos) << text;
    EXPECT_EQ(text.find("Model file path invalid"), std::string::npos) << text;
    EXPECT_EQ(text.find("later.onnx"), std::string::npos) << text;

    // On its own the forbidden path is reported, which shows that its absence above came from
    // stopping early.
    EXPECT_FALSE(verify_local_model(root.path(), model({ plain("../escape.onnx") })));
    EXPECT_TRUE(log.has("quillotrane::model_downloader", "WARN", "Model file path invalid: Path contains invalid component: \"..\""));
}

TEST_F(VerifyLocalModel, TheVadModelIsCheckedOnlyAfterTheTranscriptionModelPassed)
{
    Models const models { model({ plain("t.onnx") }), model({ plain("v.onnx") }) };
    EXPECT_FALSE(verify_local_models(root.path(), models));
    // Both files are missing, yet the log may name only the first, since the second model was not
    // looked at.
    EXPECT_EQ(log.text().find("v.onnx"), std::string::npos);
    write(root / "t.onnx", "hello\n");
    // The answer is still no, but now because of the second model, as the log line shows.
    EXPECT_FALSE(verify_local_models(root.path(), models));
    EXPECT_TRUE(log.has("quillotrane::model_downloader", "WARN", "Model file missing: " + (root / "v.onnx").string()));
    write(root / "v.onnx", "hello\n");
    EXPECT_TRUE(verify_local_models(root.path(), models));
}

TEST(ModelsNeedDownload, BothTheRecognizerAndTheDetectorMustBeFound)
{
    fixtures::TempDir home;
    fixtures::TempDir program;
    fixtures::ScopedEnv dev(quill::env::GLIMMER_DEV.name, std::nullopt);
    // Discovery searches the two temporary folders instead of the real ones. The lambda holds a
    // reference to program, which is declared earlier and so outlives places.
    models::ScopedModelPlaces places({ .folders = fixtures::folders_with_home(home.path()),
        .executable_dir = [&] { return Result<fs::path>(program.path()); } });
    // No parts are needed, because the function under test uses only the app's runtime.
    shell::App app(shell::AppParts {});
    auto const models_root = home / ".glimmer-drift" / "models";

    EXPECT_TRUE(models_need_download(app));
    fixtures::copy_test_model(models_root / models::MODEL_DIR_NAME);
    EXPECT_TRUE(models_need_download(app));   // The recognizer alone is not enough to dictate.
    // The detector is placed beside the program while the recognizer lies under the home folder,
    // so the two are found in different places.
    fs::create_directories(program / "silero_vad");
    fs::copy_file(fixtures::silero_vad_file(), program / "silero_vad" / "silero_vad.onnx");
    EXPECT_FALSE(models_need_download(app));
    // An archive lying in a search folder does not count.
    fs::remove_all(models_root / models::MODEL_DIR_NAME);
    // The detector is still in place, so the answer below depends on the recognizer alone.
    write(models_root / models::MODEL_ARCHIVE_NAME, "");
    EXPECT_TRUE(models_need_download(app));
}

} // namespace
