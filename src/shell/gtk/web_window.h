// shell/gtk/web_window.h: a GTK window holding a WebKitGTK view of the program's own pages.
//
// The view runs in a web context of its own: the program's scheme serves the embedded files
// (registered secure and CORS-enabled, with a host so absolute paths resolve), web-site data such
// as local storage persists in the program's own folders, and the bridge's scripts and message
// handler are installed (see page_scripts.h). The main frame shows only the program's own pages:
// link clicks that the link policy sends out are opened with the system's handler, and a response
// of another origin for the main frame is refused. The window's size, position and modes are saved
// and restored. A page whose web process dies (crashed, killed for memory) is loaded again.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/facilities.h"
#include "shell/bridge.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace quill::platform {

// One embedded file as the scheme serves it.
struct ServedFile {
    std::vector<std::uint8_t> bytes;
    std::string content_type;
};

struct WebWindowSpec {
    std::string label;          // "main"
    std::string url;            // The page's full address (shell::app_page_url).
    std::string title;
    int width { 800 };          // Logical pixels, before a saved state is applied.
    int height { 600 };
    bool resizable { true };
    bool decorations { true };
    RgbaImage icon;             // The window's icon; empty for none.
    // Answers a request of the program's scheme by its path ("/assets/x.js"). Any thread.
    std::function<Result<ServedFile>(std::string_view path)> serve;
    std::filesystem::path data_dir;     // Local storage and other web-site data.
    std::filesystem::path cache_dir;    // The web view's caches.
    std::filesystem::path state_file;   // ".window-state.json"; empty: no window state.
    // Set when a test drives the program through WebDriver: the view is then built for automation
    // and handed to the automation session, which matches the driver's browserName against name.
    struct Automation {
        std::string name;
        std::string version;
    };
    std::optional<Automation> automation;
    std::shared_ptr<UrlOpener> url_opener;
    std::function<void()> on_destroyed;   // The window is gone (closed by the user or a script).
    // The program's page has had its first contentful paint, as the page's paint timing reports it,
    // and its frame has been composited (once per page load; page_scripts.h). UI thread.
    std::function<void()> on_painted;
};

// Whether a page whose web process ended is loaded again, as browsers do after a crash or an
// out-of-memory kill: yes, unless it ended RELOAD_LIMIT times within RELOAD_WINDOW, when a page
// that dies as soon as it loads would otherwise be reloaded in a loop.
class PageReloadPolicy {
public:
    static constexpr std::size_t RELOAD_LIMIT = 3;
    static constexpr std::chrono::seconds RELOAD_WINDOW { 60 };

    // Records one end of the web process at `now`; true when the page is to be loaded again.
    bool reload_after_end(std::chrono::steady_clock::time_point now);

private:
    std::deque<std::chrono::steady_clock::time_point> m_ends;   // Within RELOAD_WINDOW of the last.
};

class WebWindow {
public:
    // Builds the window and its view and starts loading the page; the window is shown. bridge
    // carries everything but the evaluation and posting, which the window supplies. UI thread.
    static Result<std::unique_ptr<WebWindow>> create(WebWindowSpec spec, shell::Bridge::Config bridge);
    ~WebWindow();
    WebWindow(WebWindow const&) = delete;
    WebWindow& operator=(WebWindow const&) = delete;

    GtkWindow* window() const;
    WebKitWebView* view() const;
    std::shared_ptr<shell::Bridge> bridge() const;

    // Writes the window's current state to the state file (also done when the window closes).
    void save_state();

    // Named here only so that the toolkit's signal handlers in the source file can refer to it.
    struct Impl;

private:
    WebWindow();
    std::unique_ptr<Impl> m_impl;
};

} // namespace quill::platform
