// Notifications: with no notification server on the bus, showing one fails at once and says why.
#include "platform/linux/libnotify_notifier.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/test_support.h"

namespace fs = std::filesystem;

namespace {

// A session bus of our own that knows no services and activates none.
struct EmptyBus {
    quill::fixtures::TempDir dir { "/tmp" };   // Short enough for the bus socket's path.
    pid_t pid { -1 };
    bool listening { false };

    EmptyBus()
    {
        std::ofstream(dir / "bus.conf") << "<busconfig><type>session</type><listen>unix:path=" << (dir / "bus").string()
                                        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                                           "</policy></busconfig>";
        // The daemon prints its address once it listens; its socket's file is there a moment
        // before that, when a client that connects is refused.
        int printed[2];
        if (::pipe2(printed, O_CLOEXEC) != 0)
            return;
        pid = ::fork();
        if (pid == 0) {
            ::dup2(printed[1], STDOUT_FILENO);
            ::execlp("dbus-daemon", "dbus-daemon", "--nofork", "--nopidfile", "--print-address=1",
                ("--config-file=" + (dir / "bus.conf").string()).c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(printed[1]);
        // The whole line, so that nothing the daemon writes meets a closed pipe; nothing at all:
        // the daemon ended without listening.
        for (char c = 0; c != '\n';) {
            ssize_t const got = ::read(printed[0], &c, 1);
            if (got < 0 && errno == EINTR)
                continue;
            if (got != 1)
                break;
            listening = true;
        }
        ::close(printed[0]);
    }

    ~EmptyBus()
    {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

} // namespace

TEST(LibnotifyNotifier, NoNotificationServerIsAClearFailure)
{
    EmptyBus bus;
    ASSERT_TRUE(bus.listening) << "dbus-daemon did not start";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (bus.dir / "bus").string()).c_str(), 1);

    quill::platform::LibnotifyNotifier notifier("com.quillotrane.desktop");
    auto shown = notifier.show("Transcription complete", "The text is on the clipboard");
    ASSERT_FALSE(shown);
    EXPECT_THAT(shown.error(), testing::StartsWith("Failed to show notification: "));
    EXPECT_THAT(shown.error(), testing::HasSubstr("org.freedesktop.Notifications"));
}
