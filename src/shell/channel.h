// shell/channel.h: an unbounded multi-producer queue whose closing the receiver can observe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace quill::rt {

template <typename T>
class Channel {
public:
    // False when the channel is closed; the value is dropped then.
    bool send(T value)
    {
        {
            std::scoped_lock lock(m_mutex);
            if (m_closed)
                return false;
            m_items.push_back(std::move(value));
        }
        m_ready.notify_one();
        return true;
    }

    // Blocks until a value arrives; none once the channel is closed and drained.
    std::optional<T> recv()
    {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [&] { return !m_items.empty() || m_closed; });
        return pop_locked();
    }

    // Like recv, but gives up after `limit`; none on time-out or when closed and drained.
    std::optional<T> recv_for(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(m_mutex);
        m_ready.wait_for(lock, limit, [&] { return !m_items.empty() || m_closed; });
        return pop_locked();
    }

    // None when nothing is queued.
    std::optional<T> try_recv()
    {
        std::scoped_lock lock(m_mutex);
        return pop_locked();
    }

    // Later sends fail; values already queued can still be received.
    void close()
    {
        {
            std::scoped_lock lock(m_mutex);
            m_closed = true;
        }
        m_ready.notify_all();
    }

    bool is_closed() const
    {
        std::scoped_lock lock(m_mutex);
        return m_closed;
    }

private:
    std::optional<T> pop_locked()
    {
        if (m_items.empty())
            return std::nullopt;
        T value = std::move(m_items.front());
        m_items.pop_front();
        return value;
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<T> m_items;
    bool m_closed { false };
};

} // namespace quill::rt
