// platform/linux/libnotify_notifier.h: desktop notifications through the freedesktop service.
#pragma once

#include <mutex>
#include <string>

#include "common/result.h"

namespace quill::platform {

class LibnotifyNotifier {
public:
    // app_name is the sender the notification server shows (the program's identifier).
    explicit LibnotifyNotifier(std::string app_name);
    ~LibnotifyNotifier();
    LibnotifyNotifier(LibnotifyNotifier const&) = delete;
    LibnotifyNotifier& operator=(LibnotifyNotifier const&) = delete;

    // Shows one notification. Blocks on the session bus, so call it off the UI thread; with no
    // notification server (or no session bus) it fails at once with the bus's reason.
    Result<void> show(std::string const& title, std::string const& body);

private:
    std::mutex m_mutex;   // libnotify keeps process-wide state; one call at a time.
    bool m_initialised { false };
    std::string m_app_name;
};

} // namespace quill::platform
