// Single instance: the lock, the hand-over, recovery after a crash and the peer's user id.
#include "platform/linux/single_instance.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <condition_variable>
#include <cstring>
#include <csignal>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/second_user.h"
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

// Takes the folder away as a cleaner does. The running guard puts its lock and socket back as soon as
// it sees them go, and may do so between the removal of the files and of the folder ("Directory not
// empty"); the cleaner tries again, as `rm -rf` run again would, until the folder is gone.
void remove_like_a_cleaner(fs::path const& folder)
{
    for (int attempt = 0; attempt < 1000 && fs::exists(folder); ++attempt) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    ASSERT_FALSE(fs::exists(folder)) << folder;
}

// The ids of this process's threads.
std::set<std::string> thread_ids()
{
    std::set<std::string> ids;
    for (auto const& entry : fs::directory_iterator("/proc/self/task"))
        ids.insert(entry.path().filename().string());
    return ids;
}

// A field of /proc/self/task/<tid>/status ("State", "voluntary_ctxt_switches"), or "".
std::string task_status(std::string const& tid, std::string_view field)
{
    std::ifstream status(fmt::format("/proc/self/task/{}/status", tid));
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
            auto value = line.substr(field.size() + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            return value;
        }
    }
    return {};
}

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

// A plain client of the socket at path; -1 when it cannot connect.
int connect_to(fs::path const& path)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr const*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Acts as the second user in a child process; the child's exit code is what check() returned.
template <typename Check>
int as_other_user(quill::fixtures::SecondUser const& user, Check check)
{
    pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(user.gid()) != 0 || ::setuid(user.uid()) != 0)
            ::_exit(2);
        ::_exit(check());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(SingleInstance, AnotherUserCanNeitherHandOverNorListenInOurPlace)
{
    quill::fixtures::SecondUser user;
    if (!user.available())
        GTEST_SKIP() << user.why_not();
    quill::fixtures::TempDir dir { "/tmp" };
    // Open the folder and socket to everyone, so only the peer checks stand in the way.
    ::chmod(dir.path().c_str(), 0777);
    {
        auto first = SingleInstance::acquire(dir.path(), ID);
        ASSERT_TRUE(first && *first);
        ::chmod((dir.path() / "com.quillotrane.desktop-sic.sock").c_str(), 0777);
        Inbox inbox;
        (*first)->start(inbox.sink());

        // Our own client would refuse a listener of another user, so the peer writes by hand.
        int const reached = as_other_user(user, [&] {
            int fd = connect_to(dir / "com.quillotrane.desktop-sic.sock");
            if (fd < 0)
                return 3;
            (void)::send(fd, "/evil|x", 7, MSG_NOSIGNAL);
            ::close(fd);
            return 0;
        });
        ASSERT_EQ(reached, 0) << "the other user's process should have reached the socket";

        // Our own hand-over after it arrives; the other user's never does.
        ASSERT_TRUE(quill::platform::hand_over_to_running_instance(dir.path(), ID, "/mine", 2s));
        ASSERT_TRUE(inbox.wait_for(1));
        EXPECT_FALSE(inbox.wait_for(2, 300ms));
        EXPECT_EQ(inbox.messages, (std::vector<std::string> { "/mine" }));
    }

    // A listener of the other user at our socket's place gets nothing from a second start.
    fs::remove(dir / "com.quillotrane.desktop-sim.lock");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t listener = ::fork();
    ASSERT_GE(listener, 0);
    if (listener == 0) {
        if (::setgid(user.gid()) != 0 || ::setuid(user.uid()) != 0)
            ::_exit(2);
        auto held = SingleInstance::acquire(dir.path(), ID);
        char byte = held && *held ? 'y' : 'n';
        (void)::write(ready[1], &byte, 1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');
    auto sent = quill::platform::hand_over_to_running_instance(dir.path(), ID, "/home/ana|secret", 1s);
    ::kill(listener, SIGKILL);
    ::waitpid(listener, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_FALSE(sent);
    EXPECT_THAT(sent.error(), testing::HasSubstr("belongs to another user (uid " + std::to_string(user.uid()) + ")"));
}

TEST(SingleInstance, AMissingOrUnfitRuntimeFolderFallsBackToAPrivateFolderInTheCache)
{
    quill::fixtures::TempDir temp;
    auto const cache = temp / "cache" / ID;
    auto const fallback = cache / "instance";
    auto const good = temp / "runtime";
    fs::create_directory(good);
    ::chmod(good.c_str(), 0700);
    auto const open_to_all = temp / "open";
    fs::create_directory(open_to_all);
    ::chmod(open_to_all.c_str(), 0777);
    std::ofstream(temp / "file") << "not a folder";

    struct Case {
        char const* what;
        std::optional<fs::path> runtime;
        fs::path expected;
    };
    for (auto const& [what, runtime, expected] : std::vector<Case> {
             { "a private runtime folder", good, good },
             { "no runtime folder", std::nullopt, fallback },
             { "a runtime folder that does not exist", temp / "gone", fallback },
             { "a runtime folder open to everyone", open_to_all, fallback },
             { "a runtime path that is a file", temp / "file", fallback },
         }) {
        auto dir = quill::platform::single_instance_dir(runtime, cache);
        ASSERT_TRUE(dir) << what << ": " << dir.error();
        EXPECT_EQ(*dir, expected) << what;
        auto guard = SingleInstance::acquire(*dir, ID);
        EXPECT_TRUE(guard && *guard) << what;
    }
    struct stat info {};
    ASSERT_EQ(::lstat(fallback.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // The fallback itself is checked: opened to others, or a link planted in its place, is refused.
    ::chmod(fallback.c_str(), 0777);
    auto opened = quill::platform::single_instance_dir(std::nullopt, cache);
    ASSERT_FALSE(opened);
    EXPECT_THAT(opened.error(), testing::HasSubstr("is not a private folder"));
    fs::remove_all(fallback);
    fs::create_directory_symlink(good, fallback);
    EXPECT_FALSE(quill::platform::single_instance_dir(std::nullopt, cache));
}

TEST(SingleInstance, ARuntimeFolderOfAnotherUserAndTheirOldFolderInTmpDoNotStopTheStart)
{
    quill::fixtures::SecondUser user;
    if (!user.available())
        GTEST_SKIP() << user.why_not();
    quill::fixtures::TempDir temp;
    auto const theirs = temp / "their-runtime";
    fs::create_directory(theirs);
    ::chmod(theirs.c_str(), 0700);
    ASSERT_EQ(::chown(theirs.c_str(), user.uid(), user.gid()), 0);
    // The folder below /tmp where an earlier version fell back to: another user can make it first.
    auto const planted = fs::path("/tmp") / fmt::format("{}-{}", ID, ::getuid());
    bool const plant = !fs::exists(planted);
    if (plant) {
        fs::create_directory(planted);
        ASSERT_EQ(::chown(planted.c_str(), user.uid(), user.gid()), 0);
    }

    auto const cache = temp / "cache" / ID;
    auto dir = quill::platform::single_instance_dir(theirs, cache);
    if (plant)
        fs::remove(planted);
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, cache / "instance");
    auto guard = SingleInstance::acquire(*dir, ID);
    EXPECT_TRUE(guard && *guard);
}

TEST(SingleInstance, ARemovedSocketAndLockFileArePutBackAndASecondStartStillHandsOver)
{
    quill::fixtures::TempDir dir { "/tmp" };
    auto first = SingleInstance::acquire(dir.path(), ID);
    ASSERT_TRUE(first && *first);
    Inbox inbox;
    (*first)->start(inbox.sink());

    // A cleaner of old files takes both.
    fs::remove(dir / "com.quillotrane.desktop-sic.sock");
    fs::remove(dir / "com.quillotrane.desktop-sim.lock");
    ASSERT_TRUE(quill::platform::hand_over_to_running_instance(dir.path(), ID, "/home/ana|again", 5s));
    ASSERT_TRUE(inbox.wait_for(1));
    EXPECT_EQ(inbox.messages[0], "/home/ana|again");
    // The lock is held again, so a second start still finds it taken.
    EXPECT_TRUE(fs::exists(dir / "com.quillotrane.desktop-sim.lock"));
    auto second = SingleInstance::acquire(dir.path(), ID);
    ASSERT_TRUE(second) << second.error();
    EXPECT_FALSE(*second);
}

TEST(SingleInstance, ARemovedFolderIsMadeAgainAndWatchedAnew)
{
    quill::fixtures::TempDir dir { "/tmp" };
    auto const folder = dir / "instance";
    fs::create_directory(folder);
    auto first = SingleInstance::acquire(folder, ID);
    ASSERT_TRUE(first && *first);
    Inbox inbox;
    (*first)->start(inbox.sink());

    // The cleaner takes the whole folder, twice: the second time the folder is the one made again.
    for (auto const* round : { "/home/ana|first", "/home/ana|second" }) {
        ASSERT_NO_FATAL_FAILURE(remove_like_a_cleaner(folder));
        auto handed = quill::platform::hand_over_to_running_instance(folder, ID, round, 5s);
        ASSERT_TRUE(handed) << round << ": " << handed.error();
    }
    ASSERT_TRUE(inbox.wait_for(2));
    EXPECT_EQ(inbox.messages, (std::vector<std::string> { "/home/ana|first", "/home/ana|second" }));
    auto second = SingleInstance::acquire(folder, ID);
    ASSERT_TRUE(second) << second.error();
    EXPECT_FALSE(*second) << "the lock in the folder made again is held";
}

TEST(SingleInstance, ACacheFolderTooLongForASocketAddressStillGuardsAndHandsOver)
{
    // A socket address holds 107 bytes of path; the cache folder here alone is longer than that.
    quill::fixtures::TempDir temp;
    auto const cache = temp / std::string(60, 'c') / std::string(60, 'd') / ID;
    auto dir = quill::platform::single_instance_dir(std::nullopt, cache);
    ASSERT_TRUE(dir) << dir.error();
    auto const socket = *dir / fmt::format("{}-sic.sock", ID);
    ASSERT_GT(socket.string().size(), sizeof(sockaddr_un::sun_path));

    auto first = SingleInstance::acquire(*dir, ID);
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(*first);
    Inbox inbox;
    (*first)->start(inbox.sink());
    struct stat info {};
    ASSERT_EQ(::lstat(socket.c_str(), &info), 0) << "the socket lives in the private folder itself";
    EXPECT_TRUE(S_ISSOCK(info.st_mode));

    auto second = SingleInstance::acquire(*dir, ID);
    ASSERT_TRUE(second) << second.error();
    EXPECT_FALSE(*second);
    auto handed = quill::platform::hand_over_to_running_instance(*dir, ID, "/home/ana|long", 5s);
    ASSERT_TRUE(handed) << handed.error();

    // A cleaner takes the socket: it is made again at the same long path.
    fs::remove(socket);
    handed = quill::platform::hand_over_to_running_instance(*dir, ID, "/home/ana|again", 5s);
    ASSERT_TRUE(handed) << handed.error();
    ASSERT_TRUE(inbox.wait_for(2));
    EXPECT_EQ(inbox.messages, (std::vector<std::string> { "/home/ana|long", "/home/ana|again" }));
}

TEST(SingleInstance, APeerThatSendsSlowlyIsCutOffAtTheDeadline)
{
    quill::fixtures::TempDir dir { "/tmp" };
    auto first = SingleInstance::acquire(dir.path(), ID);
    ASSERT_TRUE(first && *first);
    Inbox inbox;
    (*first)->start(inbox.sink());

    // One byte every 200 ms for 10 s: each read alone is quick, the whole never ends in time.
    std::atomic<bool> stop { false };
    std::thread slow([&] {
        int fd = connect_to(dir / "com.quillotrane.desktop-sic.sock");
        for (int i = 0; fd >= 0 && i < 50 && !stop; ++i) {
            (void)::send(fd, "x", 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(200ms);
        }
        if (fd >= 0)
            ::close(fd);
    });
    std::this_thread::sleep_for(100ms);
    auto const started = std::chrono::steady_clock::now();
    ASSERT_TRUE(quill::platform::hand_over_to_running_instance(dir.path(), ID, "/home/ana", 5s));
    bool const arrived = inbox.wait_for(1, 6s);
    auto const took = std::chrono::steady_clock::now() - started;
    stop = true;
    slow.join();
    ASSERT_TRUE(arrived);
    EXPECT_EQ(inbox.messages, (std::vector<std::string> { "/home/ana" }));
    EXPECT_LT(took, 8s) << "the slow peer held the listener until it gave up by itself";
}

TEST(SingleInstance, AtRestTheListenerSleepsUntilASecondStartComes)
{
    quill::fixtures::TempDir dir { "/tmp" };
    auto first = SingleInstance::acquire(dir.path(), ID);
    ASSERT_TRUE(first && *first);
    Inbox inbox;
    auto const before_start = thread_ids();
    (*first)->start(inbox.sink());
    std::vector<std::string> started;
    std::ranges::set_difference(thread_ids(), before_start, std::back_inserter(started));
    ASSERT_EQ(started.size(), 1u) << "the guard runs one thread of its own";
    auto const tid = started.front();

    // One hand-over first, so the thread is in its loop; then wait until it sleeps again.
    ASSERT_TRUE(quill::platform::hand_over_to_running_instance(dir.path(), ID, "/home/ana|one", 5s));
    ASSERT_TRUE(inbox.wait_for(1));
    auto const sleep_again = [&] {
        while (!task_status(tid, "State").starts_with("S"))
            std::this_thread::yield();
    };
    sleep_again();
    auto const switches = [&] { return std::stoll(task_status(tid, "voluntary_ctxt_switches")); };
    auto const asleep = switches();

    // Nothing happens for three seconds: a listener that looks at its files on a timer would have
    // woken at least twice by now.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(switches() - asleep, 0) << "the listener woke while nothing happened";

    // Asleep, it still takes the next hand-over, and that does wake it.
    ASSERT_TRUE(quill::platform::hand_over_to_running_instance(dir.path(), ID, "/home/ana|two", 5s));
    ASSERT_TRUE(inbox.wait_for(2));
    EXPECT_EQ(inbox.messages, (std::vector<std::string> { "/home/ana|one", "/home/ana|two" }));
    // A switch is counted when the thread goes to sleep, not when it wakes: once it has delivered the
    // message it may still be running, so look only when it sleeps again.
    sleep_again();
    EXPECT_GT(switches(), asleep);
}
