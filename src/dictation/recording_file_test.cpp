// The private recording folder, exclusive recording files and the guard that deletes them.
#include "dictation/recording_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include <gtest/gtest.h>

#include "fixtures/second_user.h"
#include "fixtures/test_support.h"

namespace {

using namespace quill;
using namespace quill::dictation;
namespace fs = std::filesystem;

// Checks the folder rules and the TempRecording guard on the real file system, below a temporary
// root of each test's own. A test first puts something in the way, such as an open folder, a
// symbolic link or a taken name, then looks at the modes, the names and which files survive. The
// environment passed to folders_with decides where the cache folder lies. Changes of owner need
// privileges, so those parts are skipped without them. mode_of uses lstat and masks off the file
// type, so its result compares directly with 0700 or 0600.
mode_t mode_of(fs::path const& path)
{
    // Zeroed, so a path that cannot be inspected gives mode 0 and fails the comparison.
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

class RecordingFile : public testing::Test {
protected:
    fixtures::TempDir m_root;
    // Only spells the expected path; a test that needs the folder beforehand creates it.
    fs::path cache_folder() const { return m_root / "cache" / "com.quillotrane.desktop" / "recordings"; }
    shell::Folders folders_with_cache() const { return fixtures::folders_with({ { "XDG_CACHE_HOME", (m_root / "cache").string() } }); }
    // "cache" is left out on purpose: private_recording_folder has to make the missing parents
    // itself.
    void SetUp() override
    {
        fs::create_directories(m_root / "run");
        fs::create_directories(m_root / "tmp");
        fs::create_directories(m_root / "home");
    }
};

TEST_F(RecordingFile, TheFolderIsPrivateBelowTheCacheFolderWhateverTheRuntimeAndTemporaryFolders)
{
    // One environment and the folder it must lead to; "what" labels a failure.
    struct Case {
        char const* what;
        std::map<std::string, std::string> env;
        fs::path expected;
    };
    auto const run = (m_root / "run").string();
    auto const tmp = (m_root / "tmp").string();
    auto const cache = (m_root / "cache").string();
    // The first two cases share a root and a result, so the second meets a folder that already
    // exists and takes the EEXIST path. The third has no XDG_CACHE_HOME and falls back to ".cache"
    // below HOME.
    for (auto const& [what, env, expected] : std::vector<Case> {
             { "a runtime folder", { { "XDG_RUNTIME_DIR", run }, { "XDG_CACHE_HOME", cache } }, cache_folder() },
             { "no runtime folder", { { "TMPDIR", tmp }, { "XDG_CACHE_HOME", cache } }, cache_folder() },
             { "no cache variable", { { "HOME", (m_root / "home").string() }, { "TMPDIR", tmp } },
                 m_root / "home" / ".cache" / "com.quillotrane.desktop" / "recordings" },
         }) {
        auto folder = private_recording_folder(fixtures::folders_with(env));
        ASSERT_TRUE(folder) << what << ": " << folder.error();
        EXPECT_EQ(*folder, expected) << what;
        EXPECT_EQ(mode_of(*folder), 0700u) << what;
    }
    // Both folders were named in the environments above, so anything created in them would show
    // here.
    EXPECT_TRUE(fs::is_empty(m_root / "run"));
    EXPECT_TRUE(fs::is_empty(m_root / "tmp"));
}

TEST_F(RecordingFile, AFolderAnotherUserMadeInTheTemporaryFolderDoesNotStopRecordings)
{
    fixtures::SecondUser user;
    if (!user.available())
        GTEST_SKIP() << user.why_not();
    // Without a runtime folder, the name below the temporary folder is one anybody can take first.
    auto const planted = m_root / "tmp" / ("quillotrane-" + std::to_string(::geteuid()));
    fs::create_directories(planted / "recordings");
    // Both levels change hands, so a recording folder chosen here would fail the owner check.
    for (auto const& folder : { planted, planted / "recordings" })
        ASSERT_EQ(::chown(folder.c_str(), user.uid(), user.gid()), 0);

    auto folder = private_recording_folder(fixtures::folders_with({ { "TMPDIR", (m_root / "tmp").string() },
        { "XDG_CACHE_HOME", (m_root / "cache").string() } }));
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(*folder, cache_folder());
    // Goes on to create a file, since a folder that passes its checks must also accept a
    // recording.
    TempRecording guard(*folder / "glimmer_recording_1.wav");
    auto fd = guard.create();
    ASSERT_TRUE(fd) << fd.error();
    ::close(*fd);
    EXPECT_TRUE(fs::is_empty(planted / "recordings"));
}

TEST_F(RecordingFile, AFolderOpenToOthersIsClosedAndOneThatIsNotOursIsRefused)
{
    auto const base = cache_folder();
    fs::create_directories(base);
    ::chmod(base.c_str(), 0777);
    // 0777 has bits for others, but the owner is right, so the mode is corrected and the call
    // succeeds.
    ASSERT_TRUE(private_recording_folder(folders_with_cache()));
    EXPECT_EQ(mode_of(base), 0700u);

    // The real folder must go first, because a link cannot be made at a name in use.
    fs::remove_all(base);
    fs::create_directories(m_root / "elsewhere");
    fs::create_directory_symlink(m_root / "elsewhere", base);   // Planted by someone else.
    // mkdir reports EEXIST for the link, and lstat then sees a link instead of a folder, though
    // its target is one.
    auto planted = private_recording_folder(folders_with_cache());
    ASSERT_FALSE(planted);
    EXPECT_NE(planted.error().find("is not a folder"), std::string::npos) << planted.error();

    if (::geteuid() == 0) {   // Only root can give a folder away.
        // Removes the link itself; "elsewhere" stays.
        fs::remove(base);
        fs::create_directories(base);
        // The effective user is 0 here, so owner 65534 differs and the folder is refused, although
        // root could enter it.
        ASSERT_EQ(::chown(base.c_str(), 65534, 65534), 0);
        auto foreign = private_recording_folder(folders_with_cache());
        ASSERT_FALSE(foreign);
        EXPECT_NE(foreign.error().find("belongs to another user"), std::string::npos) << foreign.error();
    }
}

TEST_F(RecordingFile, StartsInTheSameSecondGetFilesOfTheirOwnWithMode0600)
{
    auto folder = private_recording_folder(folders_with_cache()).value();
    // A fixed time makes the name predictable and gives both guards the same plan.
    auto const name = recording_file_name(std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)));
    EXPECT_EQ(name, "glimmer_recording_1700000000.wav");
    TempRecording first(folder / name);
    TempRecording second(folder / name);
    auto fd1 = first.create();
    // The planned name now exists, so the first try gets EEXIST and number 2 is used.
    auto fd2 = second.create();
    ASSERT_TRUE(fd1 && fd2);
    ::close(*fd1);
    ::close(*fd2);
    EXPECT_EQ(first.path().filename(), "glimmer_recording_1700000000.wav");
    EXPECT_EQ(second.path().filename(), "glimmer_recording_1700000000-2.wav");
    EXPECT_EQ(mode_of(first.path()), 0600u);
}

TEST_F(RecordingFile, ASymbolicLinkAtTheNameIsNeitherFollowedNorDeleted)
{
    auto folder = private_recording_folder(folders_with_cache()).value();
    auto const target = m_root / "precious.txt";
    { std::ofstream(target) << "keep"; }
    // The link takes the planned name and leads to a file that a careless open would write into.
    fs::create_symlink(target, folder / "glimmer_recording_5.wav");
    {
        TempRecording guard(folder / "glimmer_recording_5.wav");
        auto fd = guard.create();
        ASSERT_TRUE(fd);
        ::close(*fd);
        // The link made the exclusive open fail with EEXIST, so the guard moved on and now holds
        // the numbered path, the only one it will delete.
        EXPECT_EQ(guard.path().filename(), "glimmer_recording_5-2.wav");
    }
    EXPECT_EQ(fixtures::read_file(target), "keep");
    EXPECT_TRUE(fs::is_symlink(folder / "glimmer_recording_5.wav"));
    EXPECT_FALSE(fs::exists(folder / "glimmer_recording_5-2.wav"));   // The guard deleted its own file.
}

TEST_F(RecordingFile, TheGuardDeletesOnlyAFileItCreatedAndNothingOnceEmptied)
{
    auto folder = private_recording_folder(folders_with_cache()).value();
    { std::ofstream(folder / "glimmer_recording_9.wav") << "another start's"; }
    { TempRecording never_created(folder / "glimmer_recording_9.wav"); }
    // The guard named this path but never ran create(), so its destructor left the file alone.
    EXPECT_TRUE(fs::exists(folder / "glimmer_recording_9.wav"));

    // Declared outside the block, so the path outlives the guard.
    fs::path kept;
    {
        TempRecording guard(folder / "glimmer_recording_10.wav");
        auto fd = guard.create();
        ASSERT_TRUE(fd);
        ::close(*fd);
        // Takes the path out of the guard but does not destroy it; its destructor still runs at
        // the end of this block and finds nothing to delete.
        kept = take_pending_recording_path(std::move(guard));
    }
    EXPECT_TRUE(fs::exists(kept));
}

} // namespace
