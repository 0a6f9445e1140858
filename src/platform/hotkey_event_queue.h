// platform/hotkey_event_queue.h: a hotkey facility's queue of press and release events.
//
// Under a lock of its own, taken last: the desktop's side pushes from any thread (holding its own
// locks or not), the listener takes the oldest event without waiting.
#pragma once

#include <deque>
#include <mutex>
#include <optional>

#include "platform/hotkey_facility.h"

namespace quill::platform {

class HotkeyEventQueue {
public:
    void push(HotkeyEvent event)
    {
        std::scoped_lock lock(m_mutex);
        m_events.push_back(event);
    }

    // The oldest event, or none when the queue is empty.
    std::optional<HotkeyEvent> take()
    {
        std::scoped_lock lock(m_mutex);
        if (m_events.empty())
            return std::nullopt;
        auto event = m_events.front();
        m_events.pop_front();
        return event;
    }

    std::size_t size() const
    {
        std::scoped_lock lock(m_mutex);
        return m_events.size();
    }

private:
    mutable std::mutex m_mutex;
    std::deque<HotkeyEvent> m_events;
};

} // namespace quill::platform
