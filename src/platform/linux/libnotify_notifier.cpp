// platform/linux/libnotify_notifier.cpp
#include "platform/linux/libnotify_notifier.h"

#include <libnotify/notify.h>

#include <fmt/format.h>

namespace quill::platform {

// Shows desktop notifications through libnotify, which the first show() starts and the destructor
// shuts down if it was started.
LibnotifyNotifier::LibnotifyNotifier(std::string app_name)
    : m_app_name(std::move(app_name))
{
}

LibnotifyNotifier::~LibnotifyNotifier()
{
    if (m_initialised)
        notify_uninit();
}

Result<void> LibnotifyNotifier::show(std::string const& title, std::string const& body)
{
    std::scoped_lock lock(m_mutex);
    // A failed start leaves the flag unset, so the next show() tries again.
    if (!m_initialised) {
        if (!notify_init(m_app_name.c_str()))
            return fail("Failed to show notification: the notification library could not start");
        m_initialised = true;
    }
    NotifyNotification* notification = notify_notification_new(title.c_str(), body.c_str(), nullptr);
    g_autoptr(GError) error = nullptr;
    bool const shown = notify_notification_show(notification, &error);
    // Our reference is dropped before the result is looked at, so the success and failure paths
    // both release it.
    g_object_unref(notification);
    if (!shown)
        return fail(fmt::format("Failed to show notification: {}", error ? error->message : "no notification server"));
    return {};
}

} // namespace quill::platform
