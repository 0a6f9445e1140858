// settings/autostart.h: launch at login, through the freedesktop autostart entry of the user.
//
// The entry is $XDG_CONFIG_HOME/autostart/com.quillotrane.desktop.desktop (else ~/.config/...). It
// counts as enabled when the file is there and the desktop has not marked it off: `Hidden=true` or
// `X-GNOME-Autostart-enabled=false` in its [Desktop Entry] group.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"
#include "shell/folders.h"

namespace quill {

// What the settings need of launch at login. Each call may fail with a text. UI thread.
class LaunchAtLogin {
public:
    virtual ~LaunchAtLogin() = default;
    virtual Result<void> enable() = 0;
    virtual Result<void> disable() = 0;
    virtual Result<bool> is_enabled() = 0;
};

// The folder of the user's autostart entries: $XDG_CONFIG_HOME/autostart, resolved as the folders
// resolve the configuration folder.
Result<std::filesystem::path> autostart_dir(shell::Folders const& folders);

// The running program's executable, from /proc/self/exe.
Result<std::filesystem::path> current_executable();

// The Exec value that starts program with no arguments: the path always quoted, with the
// characters that quoting, field codes and the string escapes reserve escaped.
std::string desktop_exec_value(std::filesystem::path const& program);

// The whole entry file that starts program at login.
std::string autostart_entry_text(std::filesystem::path const& program);

class XdgAutostart final : public LaunchAtLogin {
public:
    XdgAutostart(Result<std::filesystem::path> entry_path, Result<std::filesystem::path> program);
    // The entry of the application's identifier for the running executable.
    static XdgAutostart for_folders(shell::Folders const& folders);

    // Writes the entry (atomically), replacing any entry the desktop had marked off.
    Result<void> enable() override;
    // Removes the entry; no entry is already disabled.
    Result<void> disable() override;
    Result<bool> is_enabled() override;

private:
    Result<std::filesystem::path> m_entry_path;
    Result<std::filesystem::path> m_program;
};

} // namespace quill
