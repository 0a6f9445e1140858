// platform/facilities.h: the desktop facilities the native side uses, as interfaces.
//
// platform/linux/ implements them on GTK, WebKitGTK, GIO and friends; platform/fake/ has
// recording stand-ins for tests. Callers above this layer never include a toolkit header.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/audio_capture.h"
#include "platform/hotkey_facility.h"

namespace quill::platform {

// Writes text to the system clipboard. Any thread; the text is set on the UI thread and the call
// returns once it is set (or failed).
class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual Result<void> write_text(std::string const& text) = 0;
};

// Opens addresses and folders with the user's default handler; never through a shell.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // A URL such as "mailto:..." or "https://...". Any thread.
    virtual Result<void> open_url(std::string const& url) = 0;
    // A file or folder on disk. Any thread.
    virtual Result<void> open_path(std::filesystem::path const& path) = 0;
};

// The program's web-view windows, by label ("main"). UI thread only.
class Windows {
public:
    virtual ~Windows() = default;
    virtual bool exists(std::string_view label) = 0;
    virtual Result<void> show(std::string_view label) = 0;
    virtual Result<void> unminimize(std::string_view label) = 0;
    virtual Result<void> set_focus(std::string_view label) = 0;
    // Tells the user something in a message window of its own, without waiting for it to be closed.
    virtual Result<void> show_message(std::string const& title, std::string const& text)
    {
        (void)title;
        (void)text;
        return fail("Messages cannot be shown");
    }
};

// One entry of the tray icon's menu.
struct TrayMenuItem {
    std::string id;
    std::string label;
};

// What happened on the tray icon itself (not its menu).
struct TrayIconEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    enum class Button { Left, Right, Middle };
    enum class ButtonState { Up, Down };
    Kind kind { Kind::Click };
    Button button { Button::Left };
    ButtonState state { ButtonState::Up };
};

// Raw 8-bit RGBA pixels, rows top to bottom.
struct RgbaImage {
    int width { 0 };
    int height { 0 };
    std::vector<std::uint8_t> pixels;
};

struct TrayIconSpec {
    RgbaImage icon;                       // The image shown.
    std::vector<TrayMenuItem> menu;       // In display order.
    std::function<void(std::string const& item_id)> on_menu;   // UI thread.
    std::function<void(TrayIconEvent const&)> on_icon;         // UI thread.
};

// The notification-area icon. UI thread only.
class Tray {
public:
    virtual ~Tray() = default;
    // Shows an icon with a menu; it stays until the program ends.
    virtual Result<void> build(TrayIconSpec spec) = 0;
};

// The program's own life. Any thread.
class Lifecycle {
public:
    virtual ~Lifecycle() = default;
    // Ends the event loop; the process then exits with code.
    virtual void exit(int code) = 0;
};

// Everything above, as one bundle that the application handle carries. A member may be null where
// a test does not need it.
struct Facilities {
    std::shared_ptr<Clipboard> clipboard;
    std::shared_ptr<UrlOpener> url_opener;
    std::shared_ptr<Windows> windows;
    std::shared_ptr<Tray> tray;
    std::shared_ptr<Lifecycle> lifecycle;
    std::shared_ptr<AudioHost> audio;   // Microphones (platform/audio_capture.h).
    // System-wide shortcuts (platform/hotkey_facility.h); none on a desktop that offers no way to
    // register one.
    std::shared_ptr<HotkeyFacility> hotkeys;
};

} // namespace quill::platform
