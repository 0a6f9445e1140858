// app_context/permission_set.cpp: the shell calls granted to the main window's local page.
//
// The grant names seven permissions: the default sets of the shell's core groups, the default set
// of notification and of updater, and single commands of clipboard-manager, dialog, process and
// shell. Resolved, they are the commands below; only they bind.
#include "app_context/permission_set.h"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include <fmt/format.h>

namespace quill::app_context {

namespace {

// resolved() starts every key with this prefix and check() tests names for it, so both must use
// the same text.
constexpr std::string_view PLUGIN_PREFIX = "plugin:";

// The span points at one of the static arrays below; name is the part of a key between the prefix
// and the "|".
struct Group {
    std::string_view name;
    std::span<std::string_view const> commands;
};

constexpr std::string_view APP[] = { "bundle_type", "identifier", "name", "register_listener", "remove_listener",
    "shell_version", "version" };
// Listing is granting: a command of this group that is not named here gets no key, and check()
// refuses it.
constexpr std::string_view CLIPBOARD_MANAGER[] = { "write_text" };
constexpr std::string_view DIALOG[] = { "open" };
constexpr std::string_view EVENT[] = { "emit", "emit_to", "listen", "unlisten" };
// Groups may share a command name, because the group is part of the key: "plugin:image|new" and
// "plugin:menu|new" are separate grants.
constexpr std::string_view IMAGE[] = { "from_bytes", "from_path", "new", "rgba", "size" };
constexpr std::string_view MENU[] = { "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items",
    "new", "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
    "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text", "text" };
constexpr std::string_view NOTIFICATION[] = { "batch", "cancel", "check_permissions", "create_channel", "delete_channel",
    "get_active", "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
    "register_action_types", "register_listener", "remove_active", "request_permission", "show" };
constexpr std::string_view PATH[] = { "basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
    "resolve_directory" };
constexpr std::string_view PROCESS[] = { "restart" };
constexpr std::string_view RESOURCES[] = { "close" };
constexpr std::string_view SHELL[] = { "open" };
constexpr std::string_view TRAY[] = { "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
    "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible" };
constexpr std::string_view UPDATER[] = { "check", "download", "download_and_install", "install" };
constexpr std::string_view WEBVIEW[] = { "get_all_webviews", "internal_toggle_devtools", "webview_position",
    "webview_size" };
// Queries only (and the internal maximize toggle): nothing that changes the window from the page.
constexpr std::string_view WINDOW[] = { "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
    "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
    "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
    "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
    "scale_factor", "theme", "title" };

// An array above grants nothing until it is listed here. Raise the count with each new group: too
// small a count does not compile, and too large a one leaves empty groups that add no keys.
constexpr std::array<Group, 15> GRANTED { {
    { "app", APP },
    { "clipboard-manager", CLIPBOARD_MANAGER },
    { "dialog", DIALOG },
    { "event", EVENT },
    { "image", IMAGE },
    { "menu", MENU },
    { "notification", NOTIFICATION },
    { "path", PATH },
    { "process", PROCESS },
    { "resources", RESOURCES },
    { "shell", SHELL },
    { "tray", TRAY },
    { "updater", UPDATER },
    { "webview", WEBVIEW },
    { "window", WINDOW },
} };

// Needs a Local entry, a local page and one matching window pattern together; an entry without
// patterns matches no window.
bool entry_matches(PermissionEntry const& entry, std::string_view window_label, bool local_page)
{
    // Remote entries would need the page's address; the program grants none.
    if (entry.context != PermissionEntry::Context::Local || !local_page)
        return false;
    for (auto const& pattern : entry.window_patterns) {
        if (glob_match(pattern, window_label))
            return true;
    }
    return false;
}

} // namespace

// The whole text must match, not a part of it. For "m*n" against "main", "m" matches, the star
// first takes nothing, then "a", then "i", and the final "n" matches the last letter.
bool glob_match(std::string_view pattern, std::string_view text)
{
    // Iterative matching with one backtrack point for the last "*" seen.
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // The star starts out standing for no characters; resume records where in the text its
            // run begins.
            star = p++;
            resume = t;
        } else if (star != std::string_view::npos) {
            // On a mismatch the last star takes one more character and the pattern restarts just
            // after it. resume grows each time, so the loop ends.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    // The text is used up, so what remains of the pattern may only be stars: "main*" accepts
    // "main", while "main?" does not.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

PermissionSet PermissionSet::resolved()
{
    PermissionSet set;
    // The pattern has no wildcard, so only the window labelled exactly "main" gets the grants.
    PermissionEntry const main_window_local { .context = PermissionEntry::Context::Local, .window_patterns = { "main" } };
    for (auto const& group : GRANTED) {
        // Keys look like "plugin:window|title", the full wire name that check() looks up.
        // Assigning by key means a command listed twice still yields one entry.
        for (auto command : group.commands)
            set.m_allowed[fmt::format("{}{}|{}", PLUGIN_PREFIX, group.name, command)] = { main_window_local };
    }
    return set;
}

// With the resolved set, "plugin:shell|open" passes for a local page in "main", but fails from
// another window, from a remote page, or for a shell command that is not listed.
Result<void> PermissionSet::check(std::string_view wire_name, std::string_view window_label, bool local_page) const
{
    // Names without the prefix are outside these tables and pass without a lookup.
    if (!wire_name.starts_with(PLUGIN_PREFIX))
        return {};
    auto matches = [&](auto const& map) {
        auto it = map.find(wire_name);
        // A missing key means "not denied" in one map and "not granted" in the other, so an
        // unknown plugin command ends in refusal.
        if (it == map.end())
            return false;
        return std::any_of(it->second.begin(), it->second.end(),
            [&](PermissionEntry const& entry) { return entry_matches(entry, window_label, local_page); });
    };
    // A denial wins over a grant; the program denies nothing.
    if (!matches(m_denied) && matches(m_allowed))
        return {};
    // An unknown command, a wrong window, a remote page and a denial all give this same message,
    // so it does not tell which rule failed.
    return fail(fmt::format("Command {} not allowed by ACL", wire_name));
}

} // namespace quill::app_context

