// shell/runtime.h: the asynchronous runtime of the shell (and of the hotkey listener).
//
// Tasks (command bodies, start-up tasks) run on worker threads; blocking work runs on a blocking
// pool. Both pools grow when every thread is busy and shrink when threads stay idle, so a task that
// waits for blocking work, or for another task, never starves the runtime.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

namespace quill::rt {

class Runtime {
public:
    // name is used for thread names: "{name}-wrk" for the workers, "{name}-blk" for the blocking
    // pool, cut to the 15 characters the kernel keeps.
    explicit Runtime(std::string name);
    // Waits for running tasks and blocking work to end; queued work still runs first.
    ~Runtime();
    Runtime(Runtime const&) = delete;
    Runtime& operator=(Runtime const&) = delete;

    // Runs task on a worker thread. Any thread. An exception that escapes task is caught and logged.
    void spawn(std::function<void()> task);

    // Runs job on the blocking pool; the future holds its result (or its exception).
    template <typename F>
    auto spawn_blocking(F&& job) -> std::future<std::invoke_result_t<F>>
    {
        using R = std::invoke_result_t<F>;
        auto packaged = std::make_shared<std::packaged_task<R()>>(std::forward<F>(job));
        auto future = packaged->get_future();
        submit_blocking([packaged] { (*packaged)(); });
        return future;
    }

    // Runs job on the blocking pool and waits for it ("run and wait"). Rethrows its exception.
    template <typename F>
    auto run_blocking(F&& job) -> std::invoke_result_t<F>
    {
        return spawn_blocking(std::forward<F>(job)).get();
    }

private:
    void submit_blocking(std::function<void()> job);

    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Waits at most `limit` for a future; none when the time ran out (the work goes on unobserved,
// its result is dropped when it ends).
template <typename T>
std::optional<T> wait_with_limit(std::future<T>& future, std::chrono::milliseconds limit)
{
    if (future.wait_for(limit) != std::future_status::ready)
        return std::nullopt;
    return future.get();
}

} // namespace quill::rt
