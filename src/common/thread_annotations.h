// common/thread_annotations.h: which lock guards which state, in words clang's thread-safety
// analysis checks (-Wthread-safety; the test thread_safety_analysis runs it over every source that
// sees these macros). They expand to nothing on other compilers.
//
//   Mutex m_mutex;
//   int m_count QUILL_GUARDED_BY(m_mutex);        read or written only with m_mutex held
//   Slot* const g_slot QUILL_PT_GUARDED_BY(g_mutex);  the pointee is guarded, not the pointer
//   void bump() QUILL_REQUIRES(m_mutex);         called only with m_mutex held
//   { MutexLock lock(m_mutex); ++m_count; }
//
// std::mutex and std::scoped_lock are not annotated in libstdc++, so guarded state sits behind
// Mutex and is locked with MutexLock.
#pragma once

#include <mutex>

#if defined(__clang__)
#define QUILL_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QUILL_THREAD_ANNOTATION(x)
#endif

#define QUILL_CAPABILITY(name) QUILL_THREAD_ANNOTATION(capability(name))
#define QUILL_SCOPED_CAPABILITY QUILL_THREAD_ANNOTATION(scoped_lockable)
#define QUILL_GUARDED_BY(mutex) QUILL_THREAD_ANNOTATION(guarded_by(mutex))
#define QUILL_PT_GUARDED_BY(mutex) QUILL_THREAD_ANNOTATION(pt_guarded_by(mutex))
#define QUILL_REQUIRES(...) QUILL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define QUILL_EXCLUDES(...) QUILL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define QUILL_ACQUIRE(...) QUILL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define QUILL_RELEASE(...) QUILL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define QUILL_TRY_ACQUIRE(...) QUILL_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))

namespace quill {

// A std::mutex the analysis knows as a lock.
class QUILL_CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(Mutex const&) = delete;
    Mutex& operator=(Mutex const&) = delete;

    void lock() QUILL_ACQUIRE() { m_mutex.lock(); }
    void unlock() QUILL_RELEASE() { m_mutex.unlock(); }
    bool try_lock() QUILL_TRY_ACQUIRE(true) { return m_mutex.try_lock(); }

private:
    friend class MutexLock;
    std::mutex m_mutex;
};

// Holds a Mutex for its scope. A condition variable waits on native(); the mutex is held again
// when the wait returns, so the analysis may go on treating it as held.
class QUILL_SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) QUILL_ACQUIRE(mutex)
        : m_lock(mutex.m_mutex)
    {
    }
    ~MutexLock() QUILL_RELEASE() { }
    MutexLock(MutexLock const&) = delete;
    MutexLock& operator=(MutexLock const&) = delete;

    std::unique_lock<std::mutex>& native() { return m_lock; }

private:
    std::unique_lock<std::mutex> m_lock;
};

} // namespace quill
