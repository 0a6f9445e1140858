// platform/linux/ui_thread.cpp
#include "platform/linux/ui_thread.h"

#include <glib.h>

#include <future>
#include <thread>

namespace quill::platform {

namespace {

std::thread::id g_ui_thread;

gboolean run_once(gpointer data)
{
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void destroy_work(gpointer data) { delete static_cast<std::function<void()>*>(data); }

} // namespace

void mark_ui_thread() { g_ui_thread = std::this_thread::get_id(); }

bool on_ui_thread() { return std::this_thread::get_id() == g_ui_thread; }

void post_to_ui(std::function<void()> work)
{
    // The idle source owns the function; GLib frees it after the call or when the source goes.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(work)), destroy_work);
}

void run_on_ui(std::function<void()> const& work)
{
    if (on_ui_thread()) {
        work();
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    post_to_ui([&work, done] {
        work();
        done->set_value();
    });
    finished.wait();
}

} // namespace quill::platform
