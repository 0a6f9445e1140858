// Unpacking model archives: good ones land in place, hostile and damaged ones leave nothing behind.
#include "transcription/models/model_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/second_user.h"
#include "fixtures/tar_writer.h"
#include "fixtures/test_support.h"
#include "transcription/models/model_places.h"

namespace {

using namespace quill;
using fixtures::Compression;
using fixtures::Entry;
using fixtures::write_archive;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string const MODEL = models::MODEL_DIR_NAME;

// The base archive that the tests use as it is or extend at the end. It mixes the forms an
// unpacking must accept: a folder entry, a name starting with "./", a symbolic link, a file whose
// parent folders have no entries of their own, and a file outside the model folder.
std::vector<Entry> good_entries()
{
    return {
        { MODEL, AE_IFDIR },
        { MODEL + "/encoder.int8.onnx", AE_IFREG, std::string(20000, 'e') },
        { MODEL + "/decoder.int8.onnx", AE_IFREG, "decoder" },
        { MODEL + "/joiner.int8.onnx", AE_IFREG, "joiner" },
        { "./" + MODEL + "/tokens.txt", AE_IFREG, "a 0\nb 1\n<blk> 2\n" },
        { MODEL + "/tokens-link.txt", AE_IFLNK, "tokens.txt" },
        { MODEL + "/nested/deep/file.txt", AE_IFREG, "no folder entries before me" },
        { "README", AE_IFREG, "top level" },
    };
}

std::string read_file(fs::path const& path)
{
    // A file that is missing or cannot be opened gives an empty string rather than an error, so
    // comparing the result with a non-empty text also proves that the file exists.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every name directly in folder, sorted.
std::vector<std::string> listing(fs::path const& folder)
{
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename());
    // directory_iterator promises no order, so the names are sorted for comparison with a fixed
    // list. Upper case sorts before lower case, and names starting with a dot are included, so a
    // staging folder left behind would show up.
    std::sort(names.begin(), names.end());
    return names;
}

// The archive lies inside the folder it is unpacked into, so a refused unpacking must leave a
// listing that holds exactly the archive's name. m_root is declared first because the two paths
// are built from it.
class ModelArchive : public testing::Test {
protected:
    fixtures::TempDir m_root;
    fs::path const m_folder = m_root / "models";
    fs::path const m_archive = m_root / "models" / models::MODEL_ARCHIVE_NAME;

    void SetUp() override { fs::create_directories(m_folder); }
};

TEST_F(ModelArchive, UnpacksIntoTheFolderWhereItLiesWithoutSpecialModeBits)
{
    write_archive(m_archive, good_entries());
    fixtures::LogCapture log;
    auto unpacked = models::extract_model_archive(m_archive, m_folder);
    ASSERT_TRUE(unpacked) << unpacked.error();

    // The list is exact: it shows that the archive is kept and that no staging folder remains
    // beside the unpacked entries.
    EXPECT_EQ(listing(m_folder), (std::vector<std::string> { "README", MODEL, models::MODEL_ARCHIVE_NAME }));
    auto const model = m_folder / MODEL;
    EXPECT_EQ(read_file(model / "encoder.int8.onnx"), std::string(20000, 'e'));
    // Reading follows the link and would succeed for a plain copy too, so the is_symlink check
    // that comes next is what shows the link was kept as a link.
    EXPECT_EQ(read_file(model / "tokens-link.txt"), "a 0\nb 1\n<blk> 2\n");
    EXPECT_TRUE(fs::is_symlink(model / "tokens-link.txt"));
    EXPECT_EQ(read_file(model / "nested" / "deep" / "file.txt"), "no folder entries before me");
    struct stat info {};
    ASSERT_EQ(::stat((model / "joiner.int8.onnx").c_str(), &info), 0);
    // Set-user-ID, set-group-ID, sticky and the owner's execute bit must all be clear. The other
    // mode bits are not compared.
    EXPECT_EQ(info.st_mode & (S_ISUID | S_ISGID | S_ISVTX | S_IXUSR), 0U);
    EXPECT_TRUE(log.has("quillotrane::transcription::models", "INFO", "Extracting Sherpa model archive: " + m_archive.string()));

    // A model folder missing a network is unpacked over; a complete one is taken as unpacked, and
    // nothing is read again.
    fs::remove(model / "decoder.int8.onnx");
    // Opening the stream truncates the 20000-byte encoder to this short text. Finding the 20000
    // bytes again afterwards shows that the second unpacking replaces files that are present and
    // does not just fill in the missing decoder.
    std::ofstream(model / "encoder.int8.onnx") << "placed by the user";
    ASSERT_TRUE(models::extract_model_archive(m_archive, m_folder));
    EXPECT_EQ(read_file(model / "decoder.int8.onnx"), "decoder");
    EXPECT_EQ(read_file(model / "encoder.int8.onnx"), std::string(20000, 'e'));
    EXPECT_TRUE(log.has("quillotrane::transcription::models", "INFO",
        "Sherpa model at " + model.string() + " is incomplete (decoder*.onnx is missing); unpacking the archive over it"));
    // With the archive overwritten by plain text, an attempt to unpack it would fail. Success
    // therefore shows that the model folder is checked before the archive is read.
    std::ofstream(m_archive, std::ios::trunc) << "no archive any more";
    ASSERT_TRUE(models::extract_model_archive(m_archive, m_folder));
    EXPECT_TRUE(log.has("quillotrane::transcription::models", "INFO", "Sherpa model assets already exist at " + model.string()));
}

TEST_F(ModelArchive, HostileEntriesAreRefusedAndLeaveNothingBehind)
{
    // The extra entries are appended to the good ones, reason is a piece of text the error must
    // contain, and what only labels the failing case in the test output.
    struct Case {
        char const* what;
        std::vector<Entry> extra;
        std::string reason;
    };
    // Several targets look harmless as text. "x/up/../../OUT" shortens to "OUT", but "x/up" is a
    // link to "..", which is the destination itself, so the two ".." after it climb two levels
    // above the destination. In the same way "x/up/.." looks like "x", yet leads to the
    // destination's parent once "x/up" has been followed through "deep/../..". In the loop,
    // resolving "a" needs "b", which needs "a" again.
    Case const cases[] = {
        { "absolute path", { { (m_root / "escaped").string(), AE_IFREG, "x" } }, "has an absolute path" },
        { "parent component", { { "../escaped", AE_IFREG, "x" } }, "reaches outside the destination" },
        { "parent inside", { { MODEL + "/../../escaped", AE_IFREG, "x" } }, "reaches outside the destination" },
        { "link out, absolute", { { MODEL + "/out", AE_IFLNK, m_root.path().string() } }, "points outside the destination" },
        { "link out, relative", { { MODEL + "/out", AE_IFLNK, "../../.." } }, "points outside the destination" },
        { "write through a link",
            { { MODEL + "/sub", AE_IFDIR }, { MODEL + "/inner", AE_IFLNK, "sub" }, { MODEL + "/inner/escaped", AE_IFREG, "x" } },
            "would be written through a link" },
        // Each link alone stays inside; together they lead out, whichever comes first.
        { "a chain of links, the inner one first",
            { { "x", AE_IFDIR }, { "x/up", AE_IFLNK, ".." }, { "downloads", AE_IFLNK, "x/up/../../OUT" } },
            "link 'downloads' points outside the destination" },
        { "a chain of links, the outer one first",
            { { "downloads", AE_IFLNK, "x/up/../../OUT" }, { "x", AE_IFDIR }, { "x/up", AE_IFLNK, ".." } },
            "link 'downloads' points outside the destination" },
        { "a chain through a link to a folder",
            { { "x", AE_IFDIR }, { "x/deep", AE_IFDIR }, { "x/up", AE_IFLNK, "deep/../.." }, { "out", AE_IFLNK, "x/up/.." } },
            "link 'out' points outside the destination" },
        { "a loop of links", { { "a", AE_IFLNK, "b/c" }, { "b", AE_IFLNK, "a" } }, "passes through too many links" },
        // "../README" is inside where the link stands and outside as its copy one folder up.
        { "a hard link to a link",
            { { MODEL + "/up", AE_IFLNK, "../README" }, { "copy", AE_IFREG, MODEL + "/up", true } },
            "entry 'copy' is a hard link to a link" },
        { "character device", { { MODEL + "/null", AE_IFCHR } }, "device file, FIFO or socket" },
        { "block device", { { MODEL + "/disk", AE_IFBLK } }, "device file, FIFO or socket" },
        { "FIFO", { { MODEL + "/pipe", AE_IFIFO } }, "device file, FIFO or socket" },
    };
    // The folder is not reset between cases. Each case starts clean only because the one before it
    // left nothing, which the two listings at the end of the body check.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        auto entries = good_entries();
        // The hostile entry comes after "tokens.txt", so a half unpack would look complete.
        entries.insert(entries.end(), c.extra.begin(), c.extra.end());
        write_archive(m_archive, entries);
        auto unpacked = models::extract_model_archive(m_archive, m_folder);
        ASSERT_FALSE(unpacked);
        // rfind with position 0 can match only at the start, so a result of 0 means the error
        // begins with this prefix. The reason is then looked for anywhere in the text.
        EXPECT_EQ(unpacked.error().rfind("Failed to unpack Sherpa archive " + m_archive.string() + ": ", 0), 0U)
            << unpacked.error();
        EXPECT_NE(unpacked.error().find(c.reason), std::string::npos) << unpacked.error();
        EXPECT_EQ(listing(m_folder), std::vector<std::string> { models::MODEL_ARCHIVE_NAME });
        // The root is listed as well, because an entry such as "../escaped" would land beside the
        // models folder, where the listing of m_folder cannot show it.
        EXPECT_EQ(listing(m_root.path()), std::vector<std::string> { "models" });
    }
}

TEST_F(ModelArchive, LinksThatStayInsideThroughOtherLinksAreKept)
{
    auto entries = good_entries();
    entries.push_back({ "x", AE_IFDIR });
    entries.push_back({ "x/up", AE_IFLNK, ".." });
    // Each "x/up" leads back to the destination, so the target passes through the same link twice
    // and still ends at the model's own "tokens.txt". Refusing a link merely because it is met a
    // second time would break this case.
    entries.push_back({ "tokens", AE_IFLNK, "x/up/x/up/" + MODEL + "/tokens.txt" });
    // "not-yet" does not exist, so this link cannot be followed after unpacking. The test
    // therefore asks only whether the link is there; is_symlink looks at the link itself and not
    // at its target.
    entries.push_back({ "later", AE_IFLNK, "not-yet/../README" });
    write_archive(m_archive, entries);
    auto unpacked = models::extract_model_archive(m_archive, m_folder);
    ASSERT_TRUE(unpacked) << unpacked.error();
    EXPECT_EQ(read_file(m_folder / "tokens"), "a 0\nb 1\n<blk> 2\n");
    EXPECT_TRUE(fs::is_symlink(m_folder / "later"));
}

TEST_F(ModelArchive, LinksAreJudgedInTheFolderTheyAreMergedInto)
{
    // The earlier archive's entries are already in the folder; each link of the later one stays
    // inside its own archive's tree, so only the merged folder shows where it leads, and where
    // the earlier links lead once the later archive is merged.
    struct Case {
        char const* what;
        std::vector<Entry> earlier;
        std::vector<Entry> later;
        // Compared as a whole with the error's reason, so it also fixes which link gets named.
        std::string reason;   // Empty: the later archive is unpacked.
        std::vector<std::pair<std::string, std::string>> planted {};   // Links made in the folder by hand.
    };
    // In the first case "d/.." shortens to the destination as long as "d" is unknown. In the
    // merged folder "d" is a link to ".", so "d/.." is the destination's parent. The fifth case
    // turns this round: "u" was harmless while "t" was missing, and the new "t" leading to "d"
    // sends "u" to the parent, so the error names the earlier link and not the new one.
    Case const cases[] = {
        { "a link through an earlier link", { { "d", AE_IFLNK, "." } }, { { "t", AE_IFLNK, "d/.." } },
            "link 't' points outside the destination" },
        { "a link in a new folder through an earlier link", { { "d", AE_IFLNK, "." } },
            { { "new", AE_IFDIR }, { "new/t", AE_IFLNK, "../d/.." } }, "link 'new/t' points outside the destination" },
        { "a link in a merged folder through an earlier link", { { "m", AE_IFDIR }, { "m/up", AE_IFLNK, ".." } },
            { { "m", AE_IFDIR }, { "m/out", AE_IFLNK, "up/.." } }, "link 'm/out' points outside the destination" },
        { "a link that stays inside through an earlier link", { { "x", AE_IFDIR }, { "x/up", AE_IFLNK, ".." } },
            { { "t", AE_IFLNK, "x/up/x" } }, "" },
        // The later link stays inside; the earlier one, judged while "t" did not exist, would lead out.
        { "an earlier link that the later archive would lead out", { { "d", AE_IFLNK, "." }, { "u", AE_IFLNK, "t/.." } },
            { { "t", AE_IFLNK, "d" } }, "link 'u' points outside the destination" },
        { "an earlier link in a merged folder", { { "d", AE_IFLNK, "." }, { "m", AE_IFDIR }, { "m/u", AE_IFLNK, "../t/.." } },
            { { "m", AE_IFDIR }, { "t", AE_IFLNK, "d" } }, "link 'm/u' points outside the destination" },
        // An earlier link that already led out is the folder owner's; it does not refuse the archive.
        { "a link planted by hand that already led out", { { "m", AE_IFDIR } }, { { "m", AE_IFDIR }, { "m/model.txt", AE_IFREG, "x" } },
            "", { { "m/elsewhere", "../.." } } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // Unlike the refused archives above, some cases here succeed and leave entries, so every
        // case starts from a new, empty folder.
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        // Both archives are written to the root and not into the destination, so the listings of
        // m_folder hold nothing but unpacked and planted names.
        write_archive(m_root / "earlier.tar.bz2", c.earlier);
        ASSERT_TRUE(models::unpack_archive(m_root / "earlier.tar.bz2", m_folder));
        for (auto const& [link, target] : c.planted)
            fs::create_symlink(target, m_folder / link);
        // Taken after the planted links are made, so that a refusal can be compared with the exact
        // top-level names present before the later archive.
        auto const before = listing(m_folder);
        write_archive(m_root / "later.tar.bz2", c.later);
        // This calls unpack_archive directly, since these small trees hold no model. Its error
        // keeps stage and reason apart, so they can be compared without the message prefix that
        // extract_model_archive adds.
        auto unpacked = models::unpack_archive(m_root / "later.tar.bz2", m_folder);
        if (c.reason.empty()) {
            EXPECT_TRUE(unpacked) << unpacked.error().reason;
            continue;
        }
        ASSERT_FALSE(unpacked);
        EXPECT_EQ(unpacked.error().stage, models::UnpackStage::WriteEntry);
        EXPECT_EQ(unpacked.error().reason, c.reason);
        EXPECT_EQ(listing(m_folder), before);
    }
}

TEST_F(ModelArchive, HardLinksMustStayInside)
{
    auto entries = good_entries();
    // The last field turns the entry into a hard link, with content as its target. That target is
    // named from the top of the archive, unlike a symbolic link's, which starts at the folder
    // holding the link; hence the model folder's name in front of "tokens.txt".
    entries.push_back({ MODEL + "/tokens-copy.txt", AE_IFREG, MODEL + "/tokens.txt", true });
    write_archive(m_archive, entries);
    ASSERT_TRUE(models::extract_model_archive(m_archive, m_folder));
    EXPECT_EQ(read_file(m_folder / MODEL / "tokens-copy.txt"), "a 0\nb 1\n<blk> 2\n");

    for (std::string const& target : { std::string("/etc/passwd"), "../outside/" + MODEL }) {
        SCOPED_TRACE(target);
        // The model from the previous unpacking is complete and would be accepted without reading
        // the archive, so the bad link would never be reached. "README" goes too, so that the
        // final listing can be the archive alone.
        fs::remove_all(m_folder / MODEL);
        fs::remove(m_folder / "README");
        // The hard link was appended last, so back() is that entry. Only its target changes; the
        // entries before it stay good.
        entries.back().content = target;
        write_archive(m_archive, entries);
        auto unpacked = models::extract_model_archive(m_archive, m_folder);
        ASSERT_FALSE(unpacked);
        EXPECT_EQ(listing(m_folder), std::vector<std::string> { models::MODEL_ARCHIVE_NAME });
    }
}

TEST_F(ModelArchive, DamagedArchivesFailAndLeaveNothingBehind)
{
    write_archive(m_archive, good_entries());
    auto const bytes = read_file(m_archive);
    struct Case {
        char const* what;
        std::string bytes;
    };
    Case const cases[] = {
        { "cut in half", bytes.substr(0, bytes.size() / 2) },
        { "empty file", "" },
        { "not compressed at all", std::string(4096, '\0') },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the unpacking opens it.
        std::ofstream(m_archive, std::ios::binary | std::ios::trunc) << c.bytes;
        auto unpacked = models::extract_model_archive(m_archive, m_folder);
        ASSERT_FALSE(unpacked);
        // The wording after the prefix depends on the kind of damage, so just the common start is
        // compared.
        EXPECT_EQ(unpacked.error().rfind("Failed to unpack Sherpa archive ", 0), 0U) << unpacked.error();
        EXPECT_EQ(listing(m_folder), std::vector<std::string> { models::MODEL_ARCHIVE_NAME });
    }

    // A plain tar is readable, but it is not what the model archive is.
    write_archive(m_archive, good_entries(), Compression::None);
    EXPECT_NE(fixtures::error_of(models::extract_model_archive(m_archive, m_folder)).find("not a bzip2-compressed tar archive"),
        std::string::npos);
    EXPECT_EQ(listing(m_folder), std::vector<std::string> { models::MODEL_ARCHIVE_NAME });
}

// bytes compressed as one bzip2 stream of its own, with nothing after it.
std::string bzip2_stream(std::string const& bytes)
{
    archive* writer = archive_write_new();
    archive_write_add_filter_bzip2(writer);
    // The raw format writes the data without any tar headers, so the stream holds exactly the
    // given bytes. It still needs one regular-file entry before data can be written.
    archive_write_set_format_raw(writer);
    archive_write_set_bytes_in_last_block(writer, 1);   // No zero padding after the stream.
    // The output buffer has a fixed size and cannot grow while writing. The 65536 spare bytes
    // leave room for bzip2's own headers and for input that does not shrink.
    std::string out(bytes.size() + 65536, '\0');
    std::size_t used = 0;
    archive_write_open_memory(writer, out.data(), out.size(), &used);
    archive_entry* entry = archive_entry_new();
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_write_header(writer, entry);
    archive_write_data(writer, bytes.data(), bytes.size());
    archive_entry_free(entry);
    archive_write_close(writer);
    archive_write_free(writer);
    // used is final only after archive_write_close has flushed the compressor, so the cut to the
    // real length has to come after it.
    out.resize(used);
    return out;
}

TEST_F(ModelArchive, AnArchiveWrittenAsSeveralBzip2StreamsUnpacksWhole)
{
    // Parallel compressors write one bzip2 stream per slice of the input, and the slices do not
    // follow tar's 512-byte blocks. Reading only the first stream would cut the tar in the middle
    // of an entry (a failure) or, at a block boundary, silently drop the entries after the cut.
    write_archive(m_archive, good_entries(), Compression::None);
    auto const tar = read_file(m_archive);
    // A tar's size is a multiple of 512, so half of it is a multiple of 256, and the 7 added bytes
    // keep the cut off every block boundary. For a tar of 30720 bytes the cut would be at 15367,
    // which is 30 whole blocks and 7 bytes.
    auto const cut = tar.size() / 2 + 7;
    std::ofstream(m_archive, std::ios::binary | std::ios::trunc)
        << bzip2_stream(tar.substr(0, cut)) + bzip2_stream(tar.substr(cut));

    auto unpacked = models::extract_model_archive(m_archive, m_folder);
    ASSERT_TRUE(unpacked) << unpacked.error();
    auto const model = m_folder / MODEL;
    EXPECT_EQ(read_file(model / "encoder.int8.onnx"), std::string(20000, 'e'));
    EXPECT_EQ(read_file(model / "tokens.txt"), "a 0\nb 1\n<blk> 2\n");
    EXPECT_EQ(read_file(model / "nested" / "deep" / "file.txt"), "no folder entries before me");
    EXPECT_EQ(read_file(m_folder / "README"), "top level");
}

TEST_F(ModelArchive, AFolderBearingTheArchiveNameCannotBeOpened)
{
    // A folder can be opened for reading on Linux, but reading from it fails with error 21. The
    // expected text reports this as a failure to open and not as a failure to unpack.
    fs::create_directories(m_archive);
    EXPECT_EQ(fixtures::error_of(models::extract_model_archive(m_archive, m_folder)),
        "Failed to open Sherpa archive " + m_archive.string() + ": Is a directory (os error 21)");
}

TEST_F(ModelArchive, ConcurrentUnpackingsOfOneArchiveRunOneAfterTheOther)
{
    write_archive(m_archive, good_entries());
    fixtures::LogCapture log;
    // Sized before the threads start, so the references to its elements stay valid. Each thread
    // writes to its own element, and join makes the results visible here, so no lock is needed.
    std::vector<std::string> outcomes(4);
    std::vector<std::thread> threads;
    for (auto& outcome : outcomes)
        threads.emplace_back([&] { outcome = fixtures::error_of(models::extract_model_archive(m_archive, m_folder)); });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(outcomes, std::vector<std::string>(4, "(succeeded)"));
    EXPECT_EQ(listing(m_folder), (std::vector<std::string> { "README", MODEL, models::MODEL_ARCHIVE_NAME }));
    auto const text = log.text();
    // The message must occur exactly once: one thread unpacks, and the other three find the
    // complete model when their turn comes. The second search starts one character further on so
    // that it does not find the same message again.
    auto const first = text.find("Extracting Sherpa model archive");
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(text.find("Extracting Sherpa model archive", first + 1), std::string::npos) << text;
}

// Names in folder that are staging folders of an unpacking.
std::vector<std::string> staging_folders(fs::path const& folder)
{
    std::vector<std::string> found;
    for (auto const& name : listing(folder))
        if (name.starts_with("." + MODEL + ".unpacking-"))
            found.push_back(name);
    return found;
}

TEST_F(ModelArchive, AnUnpackKilledHalfwayLeavesAStagingFolderThatTheNextUnpackRemoves)
{
    // Large enough that the unpacking is still writing when it is killed.
    auto entries = good_entries();
    // 128 << 20 is 134217728 bytes. Inserted at index 1, the big file comes right after the folder
    // entry and before the networks. A run of one letter compresses well, so the archive stays
    // small while unpacking it still takes a lot of writing.
    entries.insert(entries.begin() + 1, { MODEL + "/big.bin", AE_IFREG, std::string(128 << 20, 'z') });
    write_archive(m_archive, entries);

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so it neither goes on with the test nor runs the fixture's
    // destructors on the folders it shares with the parent.
    if (child == 0) {
        (void)models::extract_model_archive(m_archive, m_folder);
        ::_exit(0);
    }
    // A staging folder alone is not enough; the big file must have appeared inside it, which shows
    // that entries are being written. The error code keeps exists from throwing if the folder
    // changes meanwhile.
    bool const writing = fixtures::wait_until([&] {
        auto found = staging_folders(m_folder);
        std::error_code ignored;
        return !found.empty() && fs::exists(m_folder / found[0] / MODEL / "big.bin", ignored);
    }, 20s);
    ::kill(child, SIGKILL);
    // The child is reaped before anything is asserted, so a failed assertion leaves no process
    // behind. Once waitpid returns, the child's descriptors are closed and any lock it held
    // through them is gone.
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(writing) << "the unpacking never began writing";
    // A child that finished before the signal exits normally. The rest of the test would then have
    // no unfinished unpacking to look at, so it stops here.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the unpacking ended before it was killed";
    ASSERT_EQ(staging_folders(m_folder).size(), 1U);
    EXPECT_FALSE(fs::exists(m_folder / MODEL));

    // A staging folder that an unpacking still holds is left alone.
    auto const busy = m_folder / ("." + MODEL + ".unpacking-BUSY00");
    fs::create_directory(busy);
    // An flock lock belongs to the open file and not to the process. This descriptor therefore
    // conflicts with a separate open of the same folder, even though the unpacking runs in this
    // very process.
    int const held = ::open(busy.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    fixtures::LogCapture log;
    auto unpacked = models::extract_model_archive(m_archive, m_folder);
    ::close(held);
    ASSERT_TRUE(unpacked) << unpacked.error();
    // Just the locked folder remains: the killed unpacking's folder was removed, and the new
    // unpacking cleared away its own.
    EXPECT_EQ(staging_folders(m_folder), std::vector<std::string> { busy.filename().string() });
    EXPECT_NE(log.text().find("Removed the unfinished unpacking"), std::string::npos) << log.text();
    EXPECT_EQ(read_file(m_folder / MODEL / "tokens.txt"), "a 0\nb 1\n<blk> 2\n");
}

TEST_F(ModelArchive, AFolderThatCannotBeWrittenFailsAsAnUnpacking)
{
    write_archive(m_archive, good_entries());
    auto const expected_start = "Failed to unpack Sherpa archive " + m_archive.string() + ": could not write into " + m_folder.string() + ": ";
    // Permission bits do not stop root, so the test has two forms. An ordinary user closes the
    // folder with 0555 and opens it again before the first assertion, so that a failure cannot
    // leave it unwritable.
    if (::getuid() != 0) {
        ::chmod(m_folder.c_str(), 0555);
        auto unpacked = models::extract_model_archive(m_archive, m_folder);
        ::chmod(m_folder.c_str(), 0755);
        ASSERT_FALSE(unpacked);
        EXPECT_EQ(unpacked.error().rfind(expected_start, 0), 0U) << unpacked.error();
        return;
    }
    // Root writes anywhere: the unpacking runs as a second user, for whom the folder is closed.
    fixtures::SecondUser user;
    // The second user must be able to pass through the root and read the archive, or the call
    // would fail before it tries to write. The mode changes after this check see to that and leave
    // the models folder as it is.
    if (!user.available())
        GTEST_SKIP() << user.why_not();
    ::chmod(m_root.path().c_str(), 0755);
    ::chmod(m_archive.c_str(), 0644);
    // Parent and child share no memory after the fork, so the child sends its error text back
    // through this pipe.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is changed first, because once setuid has given up root the process may no
        // longer change its group. If either call fails, nothing is written and the comparison at
        // the end sees an empty text.
        if (::setgid(user.gid()) != 0 || ::setuid(user.uid()) != 0)
            ::_exit(2);
        auto const text = fixtures::error_of(models::extract_model_archive(m_archive, m_folder));
        (void)::write(pipe_fds[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string text;
    char buffer[512];
    // The loop ends when read returns 0, which needs every write end closed; the parent's own copy
    // is closed above, or the loop would wait forever. Text longer than 512 bytes arrives in
    // pieces.
    for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(pipe_fds[0]);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(text, expected_start + "Permission denied (os error 13)");
}

} // namespace
