// Installing a verified download: the unpacking's failures in the download's words, and moving a
// plain file into place.
#include "model_download/file_install.h"

#include <sys/stat.h>

#include <fstream>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "fixtures/tar_writer.h"
#include "fixtures/test_support.h"

namespace {

using namespace quill;
using namespace quill::model_download;
using fixtures::Entry;
namespace fs = std::filesystem;

// Creates missing parent folders and replaces earlier content. The stream is a temporary, so the
// file is flushed and closed before the code under test opens it.
void write(fs::path const& path, std::string const& content)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Sorted because directory iteration has no defined order. Names starting with a dot are listed
// too, so a leftover temporary file would show up.
std::vector<std::string> listing(fs::path const& folder)
{
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ExtractArchive, UnpacksIntoTheDestinationAndReportsEachFailureInItsOwnWords)
{
    fixtures::TempDir dir;
    auto const archive = dir / "downloads" / "m.tar.bz2";
    auto const root = dir / "models";
    fs::create_directories(archive.parent_path());
    std::vector<Entry> const good { { "m", AE_IFDIR }, { "m/encoder.onnx", AE_IFREG, "e" }, { "m/tokens.txt", AE_IFREG, "a 0\n" } };

    fixtures::write_archive(archive, good);
    ASSERT_TRUE(extract_archive(archive, root));
    EXPECT_EQ(fixtures::read_file(root / "m" / "tokens.txt"), "a 0\n");
    // Without this, the files of the good archive would still be there when the loop below expects
    // an empty folder.
    fs::remove_all(root);

    // Each case appends its extra entries to the good archive. Only the start of the message is
    // compared, so the text after it may vary.
    struct Case {
        char const* what;
        std::vector<Entry> extra;
        std::string error_start;
    };
    Case const cases[] = {
        { "parent component", { { "../escaped", AE_IFREG, "x" } }, "Archive entry attempted to write outside models directory" },
        { "absolute path", { { (dir / "escaped").string(), AE_IFREG, "x" } }, "Archive entry attempted to write outside models directory" },
        { "link out", { { "m/out", AE_IFLNK, "../../.." } }, "Failed to extract archive entry: link 'm/out' points outside" },
        { "device file", { { "m/null", AE_IFCHR } }, "Failed to extract archive entry: entry 'm/null' is a device file" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        auto entries = good;   // The hostile entry follows "tokens.txt": a half unpack would look installed.
        entries.insert(entries.end(), c.extra.begin(), c.extra.end());
        fixtures::write_archive(archive, entries);
        auto const error = fixtures::error_of(extract_archive(archive, root));
        // rfind with position 0 can match at the very start alone, so a result of 0 means that the
        // message begins with the expected text.
        EXPECT_EQ(error.rfind(c.error_start, 0), 0U) << error;
        // The folder itself exists even after a failure, as extract_archive creates it before
        // unpacking. front() is evaluated only when the check fails, and then the list is not
        // empty.
        EXPECT_TRUE(listing(root).empty()) << "left behind: " << listing(root).front();
        EXPECT_FALSE(fs::exists(dir / "escaped"));
    }

    EXPECT_EQ(fixtures::error_of(extract_archive(dir / "missing.tar.bz2", root)),
        "Failed to open archive: No such file or directory (os error 2)");
    // This file exists and can be opened, so the failure moves on from the opening stage to the
    // reading stage.
    write(archive, std::string(4096, 'z'));
    EXPECT_EQ(fixtures::error_of(extract_archive(archive, root)).rfind("Failed to read archive entries: ", 0), 0U);
    // The entries are the valid ones from above. Only the missing compression makes this archive
    // unacceptable.
    fixtures::write_archive(archive, good, fixtures::Compression::None);
    EXPECT_EQ(fixtures::error_of(extract_archive(archive, root)), "Failed to read archive entries: not a bzip2-compressed tar archive");

    // Damage past the first entry: bzip2 works in blocks of 900 kB, so the entries must not compress.
    std::mt19937 random(11);
    std::vector<Entry> large { { "m", AE_IFDIR } };
    // 30 files of 100,000 random bytes make 3,000,000 bytes, more than three bzip2 blocks. The
    // fixed seed gives the same bytes on every run.
    for (int i = 0; i < 30; ++i) {
        std::string noise(100'000, '\0');
        for (auto& c : noise)
            c = static_cast<char>(random());
        large.push_back({ "m/f" + std::to_string(i), AE_IFREG, std::move(noise) });
    }
    fixtures::write_archive(archive, large);
    auto bytes = fixtures::read_file(archive);
    // Keeping three quarters leaves whole blocks at the front, so entries can be read before the
    // data breaks off.
    write(archive, bytes.substr(0, bytes.size() * 3 / 4));
    auto const cut = fixtures::error_of(extract_archive(archive, root));
    // The cut may be noticed while reading an entry or while writing one out, so either wording
    // passes.
    EXPECT_TRUE(cut.starts_with("Invalid archive entry: ") || cut.starts_with("Failed to extract archive entry: ")) << cut;
    // The entries unpacked before the damage must not remain in the destination.
    EXPECT_TRUE(listing(root).empty());
}

TEST(InstallModelFile, MovesTheFileIntoItsFolderReplacingAnOlderOne)
{
    fixtures::TempDir root;
    fixtures::LogCapture log;
    ModelFile file { .name = "silero_vad.onnx", .path = "p", .sha256 = "", .size_bytes = 3, .extract = false,
        .extract_dir = {}, .target_dir = "silero_vad" };
    auto const source = root / "downloads" / "silero_vad.onnx";
    auto const target = root / "silero_vad" / "silero_vad.onnx";

    write(source, "new");
    // An older file at the target makes the test cover replacement as well as a plain move.
    write(target, "old");
    ASSERT_TRUE(install_model_file(root.path(), source, file));
    EXPECT_EQ(fixtures::read_file(target), "new");
    // The source must be gone: a copy that left it behind would pass the content check above.
    EXPECT_FALSE(fs::exists(source));
    EXPECT_TRUE(log.has("quillotrane::model_downloader", "INFO", "File moved to " + target.string()));

    // A file whose place is the downloads folder is already installed.
    file.target_dir = "downloads";
    write(source, "stays");
    ASSERT_TRUE(install_model_file(root.path(), source, file));
    EXPECT_EQ(fixtures::read_file(source), "stays");
    // Source and target are the same path here, so a logged move would name it. The early return
    // comes before that log line.
    EXPECT_EQ(log.text().find("File moved to " + source.string()), std::string::npos);

    file.target_dir = "../outside";
    EXPECT_EQ(fixtures::error_of(install_model_file(root.path(), source, file)), "Path contains invalid component: \"..\"");
    // A regular file already has the name that the target folder needs, so the folder cannot be
    // made or opened.
    write(root / "blocked", "a file where a folder belongs");
    file.target_dir = "blocked";
    EXPECT_EQ(fixtures::error_of(install_model_file(root.path(), source, file)).rfind("Failed to create target directory: ", 0), 0U);
    // One install had nothing to do and two were refused, and none of them may have touched the
    // source.
    EXPECT_EQ(fixtures::read_file(source), "stays");
}

TEST(InstallModelFile, CopiesAcrossFileSystemsWithoutLeavingAHalfFile)
{
    // /dev/shm is another file system than the temporary folder on this machine, so the rename fails.
    fixtures::TempDir root;
    fixtures::TempDir elsewhere("/dev/shm");
    struct stat a {}, b {};
    ::stat(root.path().c_str(), &a);
    ::stat(elsewhere.path().c_str(), &b);
    // On a shared device the rename would succeed and the copy would go untested, so the test is
    // skipped instead of passing without proving anything.
    if (a.st_dev == b.st_dev)
        GTEST_SKIP() << "/dev/shm and the temporary folder share a file system here";
    ModelFile const file { .name = "v.onnx", .path = "p", .sha256 = "", .size_bytes = 3, .extract = false, .extract_dir = {}, .target_dir = {} };
    // 100,000 bytes exceed the 65,536-byte copy buffer, so the copy loop has to go round more than
    // once.
    write(elsewhere / "v.onnx", std::string(100'000, 'v'));
    ASSERT_TRUE(install_model_file(root.path(), elsewhere / "v.onnx", file));
    EXPECT_EQ(fixtures::read_file(root / "v.onnx"), std::string(100'000, 'v'));
    EXPECT_FALSE(fs::exists(elsewhere / "v.onnx"));
    // Comparing the whole listing also catches a temporary ".v.onnx.copying-..." file left next to
    // the target.
    EXPECT_EQ(listing(root.path()), std::vector<std::string> { "v.onnx" });
}

} // namespace
