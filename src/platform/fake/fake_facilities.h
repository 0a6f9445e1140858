// platform/fake/fake_facilities.h: recording stand-ins for the desktop facilities, for tests.
//
// Each fake records what it was asked, in order, and answers with a result the test may set.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "platform/facilities.h"
#include "platform/fake/fake_audio_host.h"
#include "platform/fake/fake_hotkey_facility.h"

namespace quill::platform {

class FakeClipboard final : public Clipboard {
public:
    Result<void> write_text(std::string const& text) override;
    std::vector<std::string> writes() const;
    // When the last write succeeded (for benchmarks that time a flow up to the clipboard).
    std::chrono::steady_clock::time_point last_write_time() const;
    void fail_with(std::string message);

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_writes;
    std::chrono::steady_clock::time_point m_last_write;
    std::string m_failure;
};

// Records calls as "url:<address>" and "path:<path>".
class FakeUrlOpener final : public UrlOpener {
public:
    Result<void> open_url(std::string const& url) override;
    Result<void> open_path(std::filesystem::path const& path) override;
    std::vector<std::string> calls() const;
    void fail_urls_with(std::string message);
    void fail_paths_with(std::string message);

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::string m_url_failure;
    std::string m_path_failure;
};

// Records requests as "show:<label>", "unminimize:<label>", "focus:<label>".
class FakeWindows final : public Windows {
public:
    explicit FakeWindows(std::vector<std::string> labels = { "main" });
    bool exists(std::string_view label) override;
    Result<void> show(std::string_view label) override;
    Result<void> unminimize(std::string_view label) override;
    Result<void> set_focus(std::string_view label) override;
    // Recorded as "message:{title}: {text}".
    Result<void> show_message(std::string const& title, std::string const& text) override;
    std::vector<std::string> requests() const;

private:
    Result<void> record(char const* what, std::string_view label);

    mutable std::mutex m_mutex;
    std::vector<std::string> m_labels;
    std::vector<std::string> m_requests;
};

class FakeTray final : public Tray {
public:
    Result<void> build(TrayIconSpec spec) override;
    void fail_with(std::string message);
    // The last spec built (tests call its handlers to act as the user).
    TrayIconSpec const& built() const { return m_spec; }
    bool was_built() const { return m_built; }

private:
    TrayIconSpec m_spec;
    bool m_built { false };
    std::string m_failure;
};

class FakeLifecycle final : public Lifecycle {
public:
    void exit(int code) override;
    std::vector<int> exits() const;

private:
    mutable std::mutex m_mutex;
    std::vector<int> m_exits;
};

// All fakes at once, owned by shared pointers, plus the bundle that refers to them.
struct FakeFacilities {
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    std::shared_ptr<FakeUrlOpener> url_opener = std::make_shared<FakeUrlOpener>();
    std::shared_ptr<FakeWindows> windows = std::make_shared<FakeWindows>();
    std::shared_ptr<FakeTray> tray = std::make_shared<FakeTray>();
    std::shared_ptr<FakeLifecycle> lifecycle = std::make_shared<FakeLifecycle>();
    std::shared_ptr<FakeAudioHost> audio = std::make_shared<FakeAudioHost>();   // No device until a test sets one.
    std::shared_ptr<FakeHotkeyFacility> hotkeys = std::make_shared<FakeHotkeyFacility>();

    Facilities bundle() const
    {
        return { .clipboard = clipboard, .url_opener = url_opener, .windows = windows, .tray = tray, .lifecycle = lifecycle,
            .audio = audio, .hotkeys = hotkeys };
    }
};

} // namespace quill::platform
