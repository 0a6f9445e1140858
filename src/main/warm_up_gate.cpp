// main/warm_up_gate.cpp
#include "main/warm_up_gate.h"

#include <charconv>
#include <cstring>
#include <memory>

#include "logging/log.h"
#include "shell/runtime.h"

namespace quill {

// Delays a start function until the page paints or a time limit passes, whichever comes first, and
// parses that limit. arm_warm_up_gate shares one gate between the application's state, where
// page_painted finds it, and a waiting task. Both may call open, and the flag under the mutex lets
// just one through.
std::chrono::milliseconds warm_up_fallback_from(char const* text)
{
    if (text == nullptr)
        return WARM_UP_FALLBACK;
    long long value = 0;
    auto const end = text + std::strlen(text);
    auto const [last, error] = std::from_chars(text, end, value);
    // "10s" parses as 10 but stops at the s, so last differs from end and the default is used.
    if (error != std::errc {} || last != end || value < 1 || value > 3'600'000)
        return WARM_UP_FALLBACK;
    return std::chrono::milliseconds(value);
}

WarmUpGate::WarmUpGate(std::function<void()> start)
    : m_start(std::move(start))
{
}

void WarmUpGate::open(char const* reason)
{
    {
        std::scoped_lock lock(m_mutex);
        if (m_opened)
            return;
        m_opened = true;
    }
    // The lock is already released, so neither woken waiters nor later callers are held up while
    // the start function runs.
    m_opened_signal.notify_all();
    log::info(log::MAIN, "Starting the warm-up: {}", reason);
    if (m_start)
        m_start();
}

bool WarmUpGate::wait_open(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    // The predicate covers spurious wake-ups and a gate opened before the wait began.
    return m_opened_signal.wait_for(lock, limit, [this] { return m_opened; });
}

void arm_warm_up_gate(shell::App const& app, std::function<void(shell::App const&)> start_warm_up,
    std::chrono::milliseconds fallback)
{
    // The gate lives in the application's state, so it holds the application only weakly.
    auto gate = std::make_shared<WarmUpGate>([weak = app.weak(), start = std::move(start_warm_up)] {
        if (auto live = weak.lock())
            start(*live);
    });
    app.state().manage(gate);
    app.runtime().spawn([gate, fallback] {
        // A paint may still come between the timeout and this call; open then returns without a
        // second start.
        if (!gate->wait_open(fallback))
            gate->open("the page did not paint within the fallback delay");
    });
}

void page_painted(shell::App const& app)
{
    if (auto gate = app.state().get<WarmUpGate>())
        gate->open("the page has painted");
}

} // namespace quill
