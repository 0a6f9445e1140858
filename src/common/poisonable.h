// common/poisonable.h: a value behind a blocking mutex that is marked poisoned when a holder fails.
//
// A holder that leaves the lock because an exception is unwinding through it may have left the value
// half changed. From then on every lock attempt fails, so no later caller works on that value; the
// caller reports the failure as its own error text ("Lock error: {}").
#pragma once

#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "common/result.h"

namespace quill {

inline constexpr char const* POISONED_LOCK_TEXT = "poisoned lock: an operation failed while holding it";

template <typename T>
class Poisonable {
public:
    // Holds the lock for as long as it lives; gives access to the value.
    class Guard {
    public:
        Guard(Guard&& other) noexcept
            : m_owner(std::exchange(other.m_owner, nullptr))
            , m_lock(std::move(other.m_lock))
            , m_exceptions_at_entry(other.m_exceptions_at_entry)
        {
        }
        Guard(Guard const&) = delete;
        Guard& operator=(Guard const&) = delete;
        Guard& operator=(Guard&&) = delete;

        ~Guard()
        {
            // An exception thrown after the lock was taken is unwinding through this guard.
            if (m_owner && std::uncaught_exceptions() > m_exceptions_at_entry)
                m_owner->m_poisoned = true;
        }

        T& operator*() const { return m_owner->m_value; }
        T* operator->() const { return &m_owner->m_value; }

    private:
        friend class Poisonable;
        Guard(Poisonable& owner, std::unique_lock<std::mutex> lock)
            : m_owner(&owner)
            , m_lock(std::move(lock))
            , m_exceptions_at_entry(std::uncaught_exceptions())
        {
        }

        Poisonable* m_owner;
        std::unique_lock<std::mutex> m_lock;
        int m_exceptions_at_entry;
    };

    Poisonable() = default;
    explicit Poisonable(T value)
        : m_value(std::move(value))
    {
    }
    Poisonable(Poisonable const&) = delete;
    Poisonable& operator=(Poisonable const&) = delete;

    // Waits for the lock. Fails with POISONED_LOCK_TEXT once a holder has failed. Any thread.
    Result<Guard> lock()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_poisoned)
            return fail(POISONED_LOCK_TEXT);
        return Guard(*this, std::move(lock));
    }

    // True once a holder has failed. Any thread.
    bool poisoned()
    {
        std::scoped_lock lock(m_mutex);
        return m_poisoned;
    }

private:
    std::mutex m_mutex;
    // -- Guarded by m_mutex.
    bool m_poisoned { false };
    T m_value {};
};

} // namespace quill
