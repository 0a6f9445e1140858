// platform/fake/fake_facilities.cpp
#include "platform/fake/fake_facilities.h"

#include <algorithm>

namespace quill::platform {

// Stands in for the desktop facilities by logging requests and returning either success or a
// failure text set beforehand. An empty failure text means success. The fakes with a mutex return
// copies of their logs, so a test can read them while other threads add entries; FakeTray has none
// and must stay on one thread.
Result<void> FakeClipboard::write_text(std::string const& text)
{
    std::scoped_lock lock(m_mutex);
    if (!m_failure.empty())
        return fail(m_failure);
    m_writes.push_back(text);
    m_last_write = std::chrono::steady_clock::now();
    return {};
}

// Holds the clock's epoch until a write succeeds; failed writes leave it unchanged.
std::chrono::steady_clock::time_point FakeClipboard::last_write_time() const
{
    std::scoped_lock lock(m_mutex);
    return m_last_write;
}

std::vector<std::string> FakeClipboard::writes() const
{
    std::scoped_lock lock(m_mutex);
    return m_writes;
}

void FakeClipboard::fail_with(std::string message)
{
    std::scoped_lock lock(m_mutex);
    m_failure = std::move(message);
}

Result<void> FakeUrlOpener::open_url(std::string const& url)
{
    std::scoped_lock lock(m_mutex);
    // Logged before the failure test, so calls() includes failed attempts, unlike the clipboard,
    // which logs successes only.
    m_calls.push_back("url:" + url);
    if (!m_url_failure.empty())
        return fail(m_url_failure);
    return {};
}

Result<void> FakeUrlOpener::open_path(std::filesystem::path const& path)
{
    std::scoped_lock lock(m_mutex);
    m_calls.push_back("path:" + path.string());
    if (!m_path_failure.empty())
        return fail(m_path_failure);
    return {};
}

std::vector<std::string> FakeUrlOpener::calls() const
{
    std::scoped_lock lock(m_mutex);
    return m_calls;
}

void FakeUrlOpener::fail_urls_with(std::string message)
{
    std::scoped_lock lock(m_mutex);
    m_url_failure = std::move(message);
}

void FakeUrlOpener::fail_paths_with(std::string message)
{
    std::scoped_lock lock(m_mutex);
    m_path_failure = std::move(message);
}

FakeWindows::FakeWindows(std::vector<std::string> labels)
    : m_labels(std::move(labels))
{
}

bool FakeWindows::exists(std::string_view label)
{
    std::scoped_lock lock(m_mutex);
    return std::find(m_labels.begin(), m_labels.end(), label) != m_labels.end();
}

// Does not check the label against m_labels: showing an unknown window "other" still logs
// "show:other" and succeeds. Only exists consults that list.
Result<void> FakeWindows::record(char const* what, std::string_view label)
{
    std::scoped_lock lock(m_mutex);
    m_requests.push_back(std::string(what) + ":" + std::string(label));
    return {};
}

Result<void> FakeWindows::show(std::string_view label) { return record("show", label); }
Result<void> FakeWindows::unminimize(std::string_view label) { return record("unminimize", label); }
Result<void> FakeWindows::set_focus(std::string_view label) { return record("focus", label); }
// The joined text takes the label's place, so title "Error" and text "No device" give
// "message:Error: No device".
Result<void> FakeWindows::show_message(std::string const& title, std::string const& text) { return record("message", title + ": " + text); }

std::vector<std::string> FakeWindows::requests() const
{
    std::scoped_lock lock(m_mutex);
    return m_requests;
}

// A failed build keeps the previous spec and the built flag as they were. A further successful
// build replaces the spec, handlers included.
Result<void> FakeTray::build(TrayIconSpec spec)
{
    if (!m_failure.empty())
        return fail(m_failure);
    m_spec = std::move(spec);
    m_built = true;
    return {};
}

void FakeTray::fail_with(std::string message) { m_failure = std::move(message); }

// Only logs the code and returns, so the caller carries on and repeated exits all appear in order.
void FakeLifecycle::exit(int code)
{
    std::scoped_lock lock(m_mutex);
    m_exits.push_back(code);
}

std::vector<int> FakeLifecycle::exits() const
{
    std::scoped_lock lock(m_mutex);
    return m_exits;
}

} // namespace quill::platform
