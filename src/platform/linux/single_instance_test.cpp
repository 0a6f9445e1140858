// Single instance: the lock, the hand-over, recovery after a crash and the peer's user id.
#include "platform/linux/single_instance.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <fstream>
#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/test_support.h"

using namespace std::chrono_literals;
using quill::platform::SingleInstance;
namespace fs = std::filesystem;

namespace {

constexpr char const* ID = "com.quillotrane.desktop";

// Collects the hand-overs that the guard's thread delivers.
struct Inbox {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> messages;

    SingleInstance::OnHandover sink()
    {
        return [this](std::string message) {
            std::scoped_lock lock(mutex);
            messages.push_back(std::move(message));
            arrived.notify_all();
        };
    }

    bool wait_for(std::size_t count, std::chrono::milliseconds limit = 5s)
    {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, limit, [&] { return messages.size() >= count; });
    }
};

} // namespace

TEST(SingleInstance, ASecondStartFindsTheLockTakenAndHandsOverItsFolderAndArguments)
{
    quill::fixtures::TempDir dir { "/tmp" };   // Short enough for the socket path.
    auto first = SingleInstance::acquire(dir.path(), ID);
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(*first);
    Inbox inbox;
    (*first)->start(inbox.sink());

    auto second = SingleInstance::acquire(dir.path(), ID);
    ASSERT_TRUE(second) << second.error();
    EXPECT_FALSE(*second) << "only one instance may hold the lock";

    auto message = quill::platform::handover_message("/home/ana", { "--flag", "", "a b" });
    EXPECT_EQ(message, "/home/ana|--flag||a b");
    ASSERT_TRUE(quill::platform::hand_over_to_running_instance(dir.path(), ID, message, 2s));
    ASSERT_TRUE(inbox.wait_for(1));
    EXPECT_EQ(inbox.messages[0], message);

    std::string cwd;
    std::vector<std::string> args;
    quill::platform::parse_handover_message(inbox.messages[0], cwd, args);
    EXPECT_EQ(cwd, "/home/ana");
    EXPECT_EQ(args, (std::vector<std::string> { "--flag", "", "a b" }));
    quill::platform::parse_handover_message("/only", cwd, args);
    EXPECT_EQ(cwd, "/only");
    EXPECT_TRUE(args.empty());

    // Once the running instance ends, the next start gets the lock.
    first->reset();
    auto third = SingleInstance::acquire(dir.path(), ID);
    ASSERT_TRUE(third && *third);
}

TEST(SingleInstance, ASecondStartWithAVeryLongCommandLineStillHandsOver)
{
    quill::fixtures::TempDir dir { "/tmp" };
    auto first = SingleInstance::acquire(dir.path(), ID);
    ASSERT_TRUE(first && *first);
    Inbox inbox;
    (*first)->start(inbox.sink());

    // 1 MiB of arguments, well within what the system allows on a command line.
    std::vector<std::string> const args(16, std::string(64 * 1024, 'a'));
    auto sent = quill::platform::hand_over_to_running_instance(dir.path(), ID,
        quill::platform::handover_message("/home/ana", args), 2s);
    ASSERT_TRUE(sent) << sent.error();
    ASSERT_TRUE(inbox.wait_for(1));
    std::string cwd;
    std::vector<std::string> got;
    quill::platform::parse_handover_message(inbox.messages[0], cwd, got);
    EXPECT_EQ(cwd, "/home/ana");
}

TEST(SingleInstance, ALockLeftByAKilledInstanceDoesNotBlockTheNextStart)
{
    quill::fixtures::TempDir dir { "/tmp" };
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto held = SingleInstance::acquire(dir.path(), ID);
        char byte = (held && *held) ? 'y' : 'n';
        (void)::write(ready[1], &byte, 1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');
    EXPECT_TRUE(fs::exists(dir.path() / "com.quillotrane.desktop-sic.sock"));
    ASSERT_EQ(SingleInstance::acquire(dir.path(), ID).value(), nullptr);

    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The dead instance's socket file is still there; nobody listens on it.
    EXPECT_FALSE(quill::platform::hand_over_to_running_instance(dir.path(), ID, "x", 200ms));

    auto next = SingleInstance::acquire(dir.path(), ID);
    ASSERT_TRUE(next) << next.error();
    ASSERT_TRUE(*next);
    Inbox inbox;
    (*next)->start(inbox.sink());
    ASSERT_TRUE(quill::platform::hand_over_to_running_instance(dir.path(), ID, "/tmp|again", 2s));
    ASSERT_TRUE(inbox.wait_for(1));
    EXPECT_EQ(inbox.messages[0], "/tmp|again");
}

TEST(SingleInstance, HandOversFromAnotherUserAreIgnored)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    quill::fixtures::TempDir dir { "/tmp" };
    // Open the folder and socket to everyone, so only the peer check stands in the way.
    ::chmod(dir.path().c_str(), 0777);
    auto first = SingleInstance::acquire(dir.path(), ID);
    ASSERT_TRUE(first && *first);
    ::chmod((dir.path() / "com.quillotrane.desktop-sic.sock").c_str(), 0777);
    Inbox inbox;
    (*first)->start(inbox.sink());

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        auto sent = quill::platform::hand_over_to_running_instance(dir.path(), ID, "/evil|x", 1s);
        // The running instance may turn the peer away before its text is sent, so a send that fails
        // after connecting also counts as reaching the socket.
        bool const reached = sent || sent.error().starts_with("Could not hand over to the running instance");
        ::_exit(reached ? 0 : 3);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the other user's process should have reached the socket";

    // Our own hand-over after it arrives; the other user's never does.
    ASSERT_TRUE(quill::platform::hand_over_to_running_instance(dir.path(), ID, "/mine", 2s));
    ASSERT_TRUE(inbox.wait_for(1));
    EXPECT_FALSE(inbox.wait_for(2, 300ms));
    EXPECT_EQ(inbox.messages, (std::vector<std::string> { "/mine" }));
}

TEST(SingleInstance, TheFallbackFolderMustBePrivate)
{
    quill::fixtures::TempDir temp;
    auto made = quill::platform::single_instance_dir(std::nullopt, temp.path(), ID);
    ASSERT_TRUE(made) << made.error();
    struct stat info {};
    ASSERT_EQ(::stat(made->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    ::chmod(made->c_str(), 0777);
    auto open_folder = quill::platform::single_instance_dir(std::nullopt, temp.path(), ID);
    ASSERT_FALSE(open_folder);
    EXPECT_THAT(open_folder.error(), testing::HasSubstr("is not a private folder"));

    fs::remove(*made);
    fs::create_symlink(temp.path(), *made);   // Someone planted a link in our place.
    EXPECT_FALSE(quill::platform::single_instance_dir(std::nullopt, temp.path(), ID));

    EXPECT_EQ(quill::platform::single_instance_dir(fs::path("/run/user/1000"), temp.path(), ID).value(), "/run/user/1000");
}
