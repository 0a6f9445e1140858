// Finding the transducer files in one folder: the name rule, direct lookup, and the walks of
// development mode.
#include "transcription/models/model_files.h"

#include <fstream>

#include <gtest/gtest.h>

#include "common/environment.h"
#include "fixtures/test_support.h"
#include "transcription/models/model_places.h"

namespace {

using namespace quill;
namespace fs = std::filesystem;

// Runs the model-file lookup against real trees in temporary folders: the helpers create small
// files under chosen names, then the paths returned are compared with the ones expected. File
// contents are irrelevant, since the lookup goes by name and file type. GLIMMER_DEV is set or
// cleared for the length of a test wherever resolve_model_files is called, because it decides
// whether a failed direct lookup goes on to walk the subfolders.
void touch(fs::path const& path)
{
    fs::create_directories(path.parent_path());
    // The unnamed stream is destroyed at the end of this statement, so the file is on disk and
    // closed before a lookup runs.
    std::ofstream(path) << "x";
}

void touch_model(fs::path const& folder)
{
    for (auto name : { "tokens.txt", "encoder.onnx", "decoder.onnx", "joiner.onnx" })
        touch(folder / name);
}

TEST(FindOnnxFile, MatchesTheWordAtTheStartAndTheEndingInAnyCase)
{
    struct Case {
        char const* name;
        bool matches;
    };
    Case const cases[] = {
        { "encoder.onnx", true }, { "Encoder-v3.int8.ONNX", true }, { "ENCODER.Onnx", true },
        { "my-encoder.onnx", false }, { "encoder.onnx.bak", false }, { "encoder", false }, { "decoder.onnx", false },
        { "encoder\xFF.onnx", false },   // Not UTF-8.
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case, so a file left by an earlier name can't satisfy the search
        // for a later one.
        fixtures::TempDir dir;
        touch(dir / c.name);
        EXPECT_EQ(models::find_onnx_file(dir.path(), "encoder").has_value(), c.matches);
    }
    fixtures::TempDir dir;
    fs::create_directories(dir / "encoder.onnx");   // A folder is not a network file.
    EXPECT_FALSE(models::find_onnx_file(dir.path(), "encoder"));
    touch(dir / "real" / "joiner.bin");
    fs::create_symlink(dir / "real" / "joiner.bin", dir / "joiner-link.onnx");   // Links are followed.
    EXPECT_EQ(models::find_onnx_file(dir.path(), "joiner"), dir / "joiner-link.onnx");
}

TEST(ResolveModelFiles, DirectLookupNeedsAllFourInTheFolderItself)
{
    // With development mode off, a failed direct lookup ends in none; the walk would ignore letter
    // case and accept TOKENS.TXT below.
    fixtures::ScopedEnv dev(quill::env::GLIMMER_DEV.name, std::nullopt);
    fixtures::TempDir dir;
    touch_model(dir / "m");
    auto paths = models::resolve_model_files(dir / "m");
    ASSERT_TRUE(paths);
    EXPECT_EQ(paths->encoder, dir / "m" / "encoder.onnx");
    EXPECT_EQ(paths->decoder, dir / "m" / "decoder.onnx");
    EXPECT_EQ(paths->joiner, dir / "m" / "joiner.onnx");
    EXPECT_EQ(paths->tokens, dir / "m" / "tokens.txt");

    fs::rename(dir / "m" / "tokens.txt", dir / "m" / "TOKENS.TXT");   // The direct name is exact.
    EXPECT_FALSE(models::resolve_model_files(dir / "m"));
    EXPECT_FALSE(models::resolve_model_files(dir.path()));            // Subfolders are not entered.
    EXPECT_FALSE(models::resolve_model_files(dir / "m" / "encoder.onnx"));   // Not a folder.
}

TEST(ResolveModelFiles, DevelopmentModeSeeksEachFileThroughSubfolders)
{
    fixtures::ScopedEnv dev(quill::env::GLIMMER_DEV.name, "1");
    fixtures::TempDir dir;
    // The direct lookup asks for the exact "tokens.txt", so this spelling sends all four searches
    // to the walk, including the one for the decoder that lies at the top.
    touch(dir / "a" / "Tokens.TXT");
    touch(dir / "b" / "c" / "encoder-int8.onnx");
    touch(dir / "decoder.onnx");
    fs::create_directories(dir / "joiner.onnx.d" / "x");
    touch(dir / "joiner.onnx.d" / "x" / "joiner.onnx");
    auto paths = models::resolve_model_files(dir.path());
    ASSERT_TRUE(paths);
    EXPECT_EQ(paths->tokens, dir / "a" / "Tokens.TXT");
    EXPECT_EQ(paths->encoder, dir / "b" / "c" / "encoder-int8.onnx");
    EXPECT_EQ(paths->decoder, dir / "decoder.onnx");
    EXPECT_EQ(paths->joiner, dir / "joiner.onnx.d" / "x" / "joiner.onnx");
}

TEST(ResolveModelFiles, LinkCyclesAreWalkedOnce)
{
    fixtures::ScopedEnv dev(quill::env::GLIMMER_DEV.name, "1");
    fixtures::TempDir dir;
    fs::create_directories(dir / "a" / "b");
    // walk_from records the top folder's device and inode before it starts, so this link is
    // skipped. "back-to-a" is skipped too, since "a" was recorded on the way down.
    fs::create_directory_symlink(dir.path(), dir / "a" / "b" / "back-to-top");
    fs::create_directory_symlink(dir / "a", dir / "a" / "b" / "back-to-a");
    touch(dir / "a" / "b" / "tokens.txt");
    EXPECT_FALSE(models::resolve_model_files(dir.path()));   // Ends, without the networks.
    EXPECT_EQ(models::find_tokens_file_recursive(dir.path()), dir / "a" / "b" / "tokens.txt");
}

TEST(PathToString, RefusesPathsThatAreNotUtf8)
{
    EXPECT_EQ(models::path_to_string("/m/caf\xC3\xA9").value_or("(failed)"), "/m/caf\xC3\xA9");
    // 0xFF can't occur in UTF-8. The literal is split because "b" is a hex digit and would
    // otherwise be read as part of the escape.
    EXPECT_EQ(fixtures::error_of(models::path_to_string("/m/a\xFF" "b")), "Invalid path: /m/a\uFFFD" "b");
}

} // namespace
