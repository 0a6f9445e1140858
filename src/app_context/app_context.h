// app_context/app_context.h: the program's compiled-in identity and start-up configuration.
//
// Built once per run by build_app_context() on the start-up helper thread, handed to the shell and
// read-only afterwards, so every thread may read it without a lock. Nothing in it is read from disk.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_context/asset_request.h"
#include "app_context/asset_table.h"
#include "app_context/permission_set.h"
#include "common/json.h"
#include "common/result.h"
#include "platform/facilities.h"

namespace quill::app_context {

inline constexpr char const* MAIN_WINDOW_LABEL = "main";

// A window the shell creates at start. Members not set here keep these defaults, which are the
// shell's defaults for the main window.
struct WindowConfig {
    std::string label;
    std::string url;           // An application path served from the embedded files ("index.html").
    std::string title;
    double width { 800 };      // Logical pixels.
    double height { 600 };
    bool visible { true };
    bool focus { true };
    bool resizable { true };
    bool maximizable { true };
    bool minimizable { true };
    bool closable { true };
    bool decorations { true };
    bool shadow { true };
    bool center { false };
    bool zoom_hotkeys { false };
    bool drag_drop { true };
};

struct SecurityConfig {
    std::optional<std::string> content_security_policy;   // None: no policy is sent.
    std::vector<std::pair<std::string, std::string>> extra_headers;   // None.
};

// Recorded for the developers, never used by the running program.
struct BuildConfig {
    std::string dev_url;        // "http://localhost:1420/"
    std::string frontend_dist;  // "../dist", relative to the configuration's folder.
};

struct AppConfiguration {
    std::string product_name;   // "Quillotrane": the main window's title, log file and autostart names.
    std::string lower_name;     // "quillotrane"
    std::string version;        // "0.4.2"
    std::string identifier;     // "com.quillotrane.desktop": folders, single-instance names, notifications.
    std::vector<WindowConfig> windows;   // Exactly one, labelled "main".
    SecurityConfig security;
    BuildConfig build;
    // Facility name -> its JSON settings: "shell" {"open": true} and "updater" {endpoints, pubkey,
    // windows, macOS}. Nothing in the program calls either facility.
    Json facilities = Json::object();
};

struct Version {
    unsigned major { 0 };
    unsigned minor { 0 };
    unsigned patch { 0 };
    bool operator==(Version const&) const = default;
};

// Reads "MAJOR.MINOR.PATCH" (no pre-release or build part).
Result<Version> parse_version(std::string_view text);

struct ProductInfo {
    std::string name;           // "Quillotrane"
    Version version;            // 0.4.2
    std::string authors;        // "you"
    std::string description;
    std::string package_name;   // "quillotrane"
};

struct AppContext {
    AppConfiguration config;
    ProductInfo product;
    platform::RgbaImage window_icon;   // 32 x 32 RGBA, the tray icon's image too.
    PermissionSet permissions;
    std::unique_ptr<AssetProvider const> assets;

    WindowConfig const& main_window() const { return config.windows.front(); }
};

// Assembles the context around the given table, which becomes the heap-held asset provider. Fails
// only if the compiled-in version text or development address were malformed (the caller then exits
// with code 101).
Result<AppContext> build_app_context(AssetTable assets);

} // namespace quill::app_context
