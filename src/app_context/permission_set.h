// app_context/permission_set.h: which shell calls ("plugin:<group>|<command>") the page may make.
//
// The set is the resolution of one grant for the window "main" and pages served from the embedded
// files: a fixed list of allowed wire names, each with one entry, and no denied names or scopes.
// Calls of the program's own commands (names without the "plugin:" prefix) are never checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quill::app_context {

// One resolved command permission.
struct PermissionEntry {
    enum class Context { Local, Remote };
    Context context { Context::Local };
    std::string remote_url_pattern;            // Only for Context::Remote.
    std::vector<std::string> window_patterns;  // Glob patterns ("*", "?") for the window label.
    std::vector<std::string> webview_patterns;
    std::optional<std::uint64_t> scope;
};

class PermissionSet {
public:
    // The set compiled into the program. Cannot fail.
    static PermissionSet resolved();

    // Succeeds when the call may run: every name without the "plugin:" prefix, and a "plugin:" name
    // that is allowed and whose entry matches the calling window's label and the page's origin.
    // Otherwise fails with "Command {wire_name} not allowed by ACL". Any thread.
    Result<void> check(std::string_view wire_name, std::string_view window_label, bool local_page) const;

    // Allowed wire names with their entries, sorted by name.
    std::map<std::string, std::vector<PermissionEntry>, std::less<>> const& allowed() const { return m_allowed; }
    std::map<std::string, std::vector<PermissionEntry>, std::less<>> const& denied() const { return m_denied; }

    // False: the program defines no permissions for its own commands.
    bool checks_own_commands() const { return false; }

private:
    std::map<std::string, std::vector<PermissionEntry>, std::less<>> m_allowed;
    std::map<std::string, std::vector<PermissionEntry>, std::less<>> m_denied;
};

// True when text matches the glob pattern ("*" any run, "?" one character, else literal).
bool glob_match(std::string_view pattern, std::string_view text);

} // namespace quill::app_context
