// Notifications: with no notification server on the bus, showing one fails at once and says why.
#include "platform/linux/libnotify_notifier.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/test_support.h"

namespace fs = std::filesystem;

namespace {

// A session bus of our own that knows no services and activates none.
struct EmptyBus {
    quill::fixtures::TempDir dir { "/tmp" };   // Short enough for the bus socket's path.
    pid_t pid { -1 };

    EmptyBus()
    {
        std::ofstream(dir / "bus.conf") << "<busconfig><type>session</type><listen>unix:path=" << (dir / "bus").string()
                                        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                                           "</policy></busconfig>";
        pid = ::fork();
        if (pid == 0) {
            ::execlp("dbus-daemon", "dbus-daemon", "--nofork", "--nopidfile", ("--config-file=" + (dir / "bus.conf").string()).c_str(),
                static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int i = 0; i < 200 && !fs::exists(dir / "bus"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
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
    ASSERT_TRUE(fs::exists(bus.dir / "bus")) << "dbus-daemon did not start";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (bus.dir / "bus").string()).c_str(), 1);

    quill::platform::LibnotifyNotifier notifier("com.quillotrane.desktop");
    auto shown = notifier.show("Transcription complete", "The text is on the clipboard");
    ASSERT_FALSE(shown);
    EXPECT_THAT(shown.error(), testing::StartsWith("Failed to show notification: "));
    EXPECT_THAT(shown.error(), testing::HasSubstr("org.freedesktop.Notifications"));
}
