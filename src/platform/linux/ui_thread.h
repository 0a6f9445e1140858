// platform/linux/ui_thread.h: reaching the GTK main thread from anywhere.
//
// Only the main thread touches GTK and WebKit. Other threads post work to it; they never wait on it
// while holding a lock of their own.
#pragma once

#include <functional>

namespace quill::platform {

// Marks the calling thread as the UI thread. Called once, by the thread that runs the main loop,
// before any other function here.
void mark_ui_thread();

bool on_ui_thread();

// Runs work on the UI thread later (an idle callback of the default main context), never inside
// this call. Any thread. Work posted after the main loop has ended never runs.
void post_to_ui(std::function<void()> work);

// Runs work on the UI thread and waits for it; on the UI thread itself it runs at once. Must not be
// called while holding a lock that UI work may take.
void run_on_ui(std::function<void()> const& work);

} // namespace quill::platform
