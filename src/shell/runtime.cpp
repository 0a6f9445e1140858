// shell/runtime.cpp: two growing thread pools, one for tasks and one for blocking work.
//
// A pool hands a job to an idle thread or starts a new one, so no job ever waits behind a busy
// thread; threads that stay idle for IDLE_LIMIT end. The destructor lets queued work finish.
#include "shell/runtime.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "logging/log.h"

namespace quill::rt {

namespace {

constexpr auto IDLE_LIMIT = std::chrono::seconds(10);

class GrowingPool {
public:
    explicit GrowingPool(std::string thread_name)
        : m_thread_name(std::move(thread_name).substr(0, 15))
    {
    }

    ~GrowingPool()
    {
        std::unique_lock lock(m_mutex);
        m_stopping = true;
        m_wake.notify_all();
        m_all_ended.wait(lock, [&] { return m_threads == 0; });
    }

    void submit(std::function<void()> job)
    {
        std::scoped_lock lock(m_mutex);
        m_jobs.push_back(std::move(job));
        if (m_idle > m_jobs.size() - 1) {
            m_wake.notify_one();
            return;
        }
        ++m_threads;
        std::thread(&GrowingPool::thread_main, this).detach();
    }

private:
    void thread_main()
    {
        pthread_setname_np(pthread_self(), m_thread_name.c_str());
        std::unique_lock lock(m_mutex);
        for (;;) {
            ++m_idle;
            bool woke = m_wake.wait_for(lock, IDLE_LIMIT, [&] { return !m_jobs.empty() || m_stopping; });
            --m_idle;
            if (m_jobs.empty() && (m_stopping || !woke))
                break;
            auto job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            run_guarded(job);
            job = nullptr;   // Release what the job captured before taking the lock again.
            lock.lock();
        }
        if (--m_threads == 0)
            m_all_ended.notify_all();
    }

    static void run_guarded(std::function<void()> const& job)
    {
        try {
            job();
        } catch (std::exception const& error) {
            log::error(log::MAIN, "A background task failed: {}", error.what());
        } catch (...) {
            log::error(log::MAIN, "A background task failed with an unknown error");
        }
    }

    std::string const m_thread_name;

    // -- Guarded by m_mutex.
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_all_ended;
    std::deque<std::function<void()>> m_jobs;
    std::size_t m_threads { 0 };
    std::size_t m_idle { 0 };
    bool m_stopping { false };
};

} // namespace

struct Runtime::Impl {
    explicit Impl(std::string const& name)
        : blocking(name + "-blk")
        , workers(name + "-wrk")
    {
    }
    // Workers are declared last so they end first: a task may still hand work to the blocking pool.
    GrowingPool blocking;
    GrowingPool workers;
};

Runtime::Runtime(std::string name)
    : m_impl(std::make_unique<Impl>(name))
{
}

Runtime::~Runtime() = default;

void Runtime::spawn(std::function<void()> task) { m_impl->workers.submit(std::move(task)); }

void Runtime::submit_blocking(std::function<void()> job) { m_impl->blocking.submit(std::move(job)); }

} // namespace quill::rt
