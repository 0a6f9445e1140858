// The start-up removal of recordings left by earlier runs, on a real recording folder.
#include "main/recording_cleanup_task.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dictation/recording_file.h"
#include "fixtures/test_support.h"

using testing::HasSubstr;
using testing::Not;
namespace fs = std::filesystem;

namespace {

// Fills a real recording folder under a temporary root with leftovers and things that merely
// resemble them, runs the cleanup and compares what is left on disk with the captured log. Two
// tests call the listing and the removal one after the other, which lets them change the folder in
// between; the third goes through the start-up call.
class RecordingCleanupTest : public testing::Test {
protected:
    quill::fixtures::TempDir m_root;
    quill::fixtures::LogCapture m_log;
    quill::shell::Folders m_folders = quill::fixtures::folders_with({ { "XDG_CACHE_HOME", (m_root / "cache").string() } });
    fs::path m_folder = quill::dictation::private_recording_folder(m_folders).value();

    void write(fs::path const& path, std::size_t bytes) const { std::ofstream(path) << std::string(bytes, 'r'); }
};

} // namespace

// Only plain files with a recording's name may go; a text file, a folder and a link stay, and the
// log does not mention them.
TEST_F(RecordingCleanupTest, RemovesEveryLeftRecordingWithALineNamingItAndItsSizeAndNothingElse)
{
    // The two sizes differ, so each log line can be tied to its file; 44 bytes is a plain WAV
    // header without any samples.
    write(m_folder / "glimmer_recording_1700000000.wav", 44);
    write(m_folder / "glimmer_recording_1700000000-2.wav", 96044);
    write(m_folder / "notes.txt", 5);   // Not a recording.
    fs::create_directory(m_folder / "glimmer_recording_1.wav");   // Not a file.
    write(m_root / "precious.wav", 7);
    // A link with a recording's name that points outside the folder: neither the link nor its
    // target may be touched.
    fs::create_symlink(m_root / "precious.wav", m_folder / "glimmer_recording_2.wav");

    auto leftovers = quill::dictation::list_recording_leftovers(m_folders);
    ASSERT_TRUE(leftovers) << leftovers.error();
    quill::remove_recording_leftovers(*leftovers);

    auto const log = m_log.text();
    EXPECT_THAT(log, HasSubstr("[quillotrane][INFO] Removed a recording left by an earlier run: glimmer_recording_1700000000.wav (44 bytes)\n"));
    EXPECT_THAT(log, HasSubstr("[quillotrane][INFO] Removed a recording left by an earlier run: glimmer_recording_1700000000-2.wav (96044 bytes)\n"));
    EXPECT_THAT(log, Not(HasSubstr("notes.txt")));
    EXPECT_THAT(log, Not(HasSubstr("glimmer_recording_1.wav")));
    EXPECT_THAT(log, Not(HasSubstr("glimmer_recording_2.wav")));
    EXPECT_FALSE(fs::exists(m_folder / "glimmer_recording_1700000000.wav"));
    EXPECT_FALSE(fs::exists(m_folder / "glimmer_recording_1700000000-2.wav"));
    EXPECT_TRUE(fs::exists(m_folder / "notes.txt"));
    EXPECT_TRUE(fs::is_directory(m_folder / "glimmer_recording_1.wav"));
    EXPECT_TRUE(fs::is_symlink(m_folder / "glimmer_recording_2.wav"));
    EXPECT_EQ(quill::fixtures::read_file(m_root / "precious.wav"), std::string(7, 'r'));
}

// The removal works from the list made earlier and does not look at the folder again, which is
// what protects a recording started in between.
TEST_F(RecordingCleanupTest, ARecordingStartedAfterTheListingIsKeptAndAFileGoneMeanwhileIsNoError)
{
    write(m_folder / "glimmer_recording_5.wav", 10);
    write(m_folder / "glimmer_recording_6.wav", 10);
    auto leftovers = quill::dictation::list_recording_leftovers(m_folders);
    ASSERT_TRUE(leftovers) << leftovers.error();

    // A start in the same second as a leftover's takes the next name; another hand deletes one.
    quill::dictation::TempRecording started(m_folder / "glimmer_recording_5.wav");
    // The name asked for is taken by the leftover, so the new file gets another one, which is not
    // in the list.
    auto fd = started.create();
    ASSERT_TRUE(fd) << fd.error();
    ::close(*fd);
    // Listed but gone by the time of the removal.
    fs::remove(m_folder / "glimmer_recording_6.wav");
    quill::remove_recording_leftovers(*leftovers);

    // The path is read after the creation, so it is the name the new recording really got.
    EXPECT_TRUE(fs::exists(started.path())) << started.path();
    EXPECT_FALSE(fs::exists(m_folder / "glimmer_recording_5.wav"));
    auto const log = m_log.text();
    EXPECT_THAT(log, HasSubstr("glimmer_recording_5.wav (10 bytes)"));
    EXPECT_THAT(log, Not(HasSubstr("glimmer_recording_6.wav")));
    // A file that vanished is neither reported as removed nor warned about.
    EXPECT_THAT(log, Not(HasSubstr("WARN")));
}

TEST_F(RecordingCleanupTest, AFolderThatIsNotOursIsAWarningAndNothingIsRemoved)
{
    fs::create_directories(m_root / "elsewhere");
    write(m_root / "elsewhere" / "glimmer_recording_7.wav", 3);
    fs::remove_all(m_folder);
    // The recording folder is now a link to a folder elsewhere that holds a file with a matching
    // name, so following the link would find something to delete.
    fs::create_directory_symlink(m_root / "elsewhere", m_folder);

    quill::shell::App app { quill::shell::AppParts { .folders = m_folders } };
    quill::spawn_recording_cleanup(app);

    // The listing fails on the calling thread and no task is started, so the log can be read right
    // away.
    EXPECT_THAT(m_log.text(), HasSubstr("[quillotrane][WARN] Could not look for recordings left by an earlier run: Recording folder "));
    EXPECT_TRUE(fs::exists(m_root / "elsewhere" / "glimmer_recording_7.wav"));
}
