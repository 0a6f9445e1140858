// main/warm_up_gate.h: holds the recognizer warm-up back until the page has painted.
//
// Loading the model spins the inference runtime's thread pools for most of a second of CPU time;
// started with the window, they compete with the web process that paints and composites the first
// page. The setup hook arms the gate instead of starting the warm-up; the page's first contentful
// paint opens it once that frame has been composited (shell/gtk/page_scripts.h). So that a window
// that never maps, or a page that never paints, still gets a warm recognizer, the gate also opens
// by itself when no paint came within its fallback delay.
// Nothing else waits for the gate: a recording or an import started before it opens creates the
// recognizer itself (the shared recognizer's once-only cell), and the warm-up then finds it made.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "shell/app.h"

namespace quill {

inline constexpr auto WARM_UP_FALLBACK = std::chrono::seconds(5);

// The fallback delay in milliseconds as QUILLOTRANE_WARM_UP_FALLBACK_MS gives it (tests on a loaded
// machine give the page longer to paint): a whole number from 1 to one hour, else the default.
std::chrono::milliseconds warm_up_fallback_from(char const* text);

class WarmUpGate {
public:
    explicit WarmUpGate(std::function<void()> start);

    // Opens the gate: the first call runs start on the calling thread, later calls do nothing.
    // Any thread. reason goes into the log line of the first call.
    void open(char const* reason);

    // Waits until the gate is open or limit has passed; true when it was opened. Any thread but
    // the one that would open it.
    bool wait_open(std::chrono::milliseconds limit);

private:
    std::function<void()> const m_start;

    // -- Guarded by m_mutex.
    std::mutex m_mutex;
    std::condition_variable m_opened_signal;
    bool m_opened { false };
};

// Registers a gate on app that runs start_warm_up(app) when it opens, and a task on app's runtime
// that opens it after fallback when nothing else has. UI thread (the setup hook).
void arm_warm_up_gate(shell::App const& app, std::function<void(shell::App const&)> start_warm_up,
    std::chrono::milliseconds fallback);

// The main window's page painted for the first time (a reload paints again: no effect then).
// Opens app's gate; nothing without one. UI thread.
void page_painted(shell::App const& app);

} // namespace quill
