// platform/hotkey_event_queue.h: a hotkey facility's queue of press and release events.
//
// Under a lock of its own, taken last: the desktop's side pushes from any thread (holding its own
// locks or not), the listener takes the oldest event, without waiting or waiting until one comes.
// A wake is kept until a wait ends on it, so one asked for just before the wait began still ends it.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "platform/hotkey_facility.h"

namespace quill::platform {

class HotkeyEventQueue {
public:
    void push(HotkeyEvent event)
    {
        {
            std::scoped_lock lock(m_mutex);
            m_events.push_back(event);
        }
        m_changed.notify_one();
    }

    // The oldest event, or none when the queue is empty.
    std::optional<HotkeyEvent> take()
    {
        std::scoped_lock lock(m_mutex);
        return take_locked();
    }

    // The oldest event, waiting as long as the queue is empty; none once after wake().
    std::optional<HotkeyEvent> wait_and_take()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_woken || !m_events.empty(); });
        if (m_woken) {
            m_woken = false;
            return std::nullopt;
        }
        return take_locked();
    }

    // Ends the wait in progress, or the next one.
    void wake()
    {
        {
            std::scoped_lock lock(m_mutex);
            m_woken = true;
        }
        m_changed.notify_all();
    }

    std::size_t size() const
    {
        std::scoped_lock lock(m_mutex);
        return m_events.size();
    }

private:
    std::optional<HotkeyEvent> take_locked()
    {
        if (m_events.empty())
            return std::nullopt;
        auto event = m_events.front();
        m_events.pop_front();
        return event;
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    // -- Guarded by m_mutex.
    std::deque<HotkeyEvent> m_events;
    bool m_woken { false };
};

} // namespace quill::platform
