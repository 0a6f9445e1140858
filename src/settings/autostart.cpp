// settings/autostart.cpp
#include "settings/autostart.h"

#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "common/text.h"
#include "settings/settings_store.h"

namespace quill {

namespace fs = std::filesystem;

namespace {

// Exec arguments are parsed by the desktop after the string escapes of the value are undone, so a
// quoted argument escapes its own reserved characters first, and the string escapes apply on top.
std::string escape_string_value(std::string_view text)
{
    std::string escaped;
    for (char c : text) {
        // Each input character is visited once, so a backslash added here is not escaped a second
        // time.
        switch (c) {
        case '\\': escaped += "\\\\"; break;
        case '\n': escaped += "\\n"; break;
        case '\t': escaped += "\\t"; break;
        case '\r': escaped += "\\r"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

// The result is a view into text and lives no longer than the caller's buffer. Stripping '\r' lets
// lines with CRLF endings compare equal to plain ones.
std::string_view trim(std::string_view text)
{
    auto const spaces = " \t\r";
    auto begin = text.find_first_not_of(spaces);
    // Text made only of spaces has no first character to keep; substr would throw if it were given
    // npos.
    if (begin == std::string_view::npos)
        return {};
    auto end = text.find_last_not_of(spaces);
    return text.substr(begin, end - begin + 1);
}

// True unless the [Desktop Entry] group marks the entry off.
bool entry_is_on(std::string const& text)
{
    std::istringstream lines(text);
    std::string line;
    bool in_main_group = false;
    bool on = true;
    while (std::getline(lines, line)) {
        auto content = trim(line);
        if (content.empty() || content.front() == '#')
            continue;
        if (content.front() == '[') {
            // Decided anew at each header, so Hidden=true below "[Desktop Action x]" is ignored.
            // Keys before the first header are ignored as well.
            in_main_group = content == "[Desktop Entry]";
            continue;
        }
        auto equals = content.find('=');
        if (!in_main_group || equals == std::string_view::npos)
            continue;
        auto key = trim(content.substr(0, equals));
        auto value = trim(content.substr(equals + 1));
        // A mark can only turn the entry off: a later Hidden=false does not undo an earlier
        // Hidden=true. The comparison is exact, so a value of "True" leaves the entry on.
        if (key == "Hidden")
            on = on && value != "true";
        else if (key == "X-GNOME-Autostart-enabled")
            on = on && value != "false";
    }
    return on;
}

} // namespace

Result<fs::path> autostart_dir(shell::Folders const& folders)
{
    // The configuration folder is the base folder with the identifier below it.
    auto config = QUILL_TRY(folders.app_config_dir());
    // For example, ~/.config/com.quillotrane.desktop becomes ~/.config/autostart.
    return config.parent_path() / "autostart";
}

Result<fs::path> current_executable()
{
    std::error_code error;
    auto exe = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return fail("Could not find the running executable: " + os_error_text(error.value()));
    return exe;
}

std::string desktop_exec_value(fs::path const& program)
{
    std::string quoted = "\"";
    for (char c : program.string()) {
        // First of two layers. A '$' becomes \$ here and \\$ after escape_string_value; a
        // backslash becomes two here and four in the file.
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        if (c == '%')
            quoted += '%';   // A literal percent sign is "%%", never a field code.
        quoted += c;
    }
    quoted += '"';
    return escape_string_value(quoted);
}

std::string autostart_entry_text(fs::path const& program)
{
    return fmt::format("[Desktop Entry]\n"
                       "Type=Application\n"
                       "Version=1.0\n"
                       "Name=Quillotrane\n"
                       "Exec={}\n",
        desktop_exec_value(program));
}

XdgAutostart::XdgAutostart(Result<fs::path> entry_path, Result<fs::path> program)
    : m_entry_path(std::move(entry_path))
    , m_program(std::move(program))
{
}

XdgAutostart XdgAutostart::for_folders(shell::Folders const& folders)
{
    auto dir = autostart_dir(folders);
    // A failed lookup is stored rather than reported, and the calls that need the path return it
    // later. Only enable needs the program, so disable and is_enabled still work when the
    // executable could not be found.
    Result<fs::path> entry = dir ? Result<fs::path>(*dir / (folders.identifier() + ".desktop")) : fail(dir.error());
    return XdgAutostart(std::move(entry), current_executable());
}

Result<void> XdgAutostart::enable()
{
    // Both paths are unwrapped from copies, which leaves the members intact for later calls, and
    // before anything on disk is touched.
    auto entry = QUILL_TRY(Result<fs::path>(m_entry_path));
    auto program = QUILL_TRY(Result<fs::path>(m_program));
    std::error_code error;
    // A folder that already exists is not an error, so enabling twice works.
    fs::create_directories(entry.parent_path(), error);
    if (error)
        return fail(fmt::format("Could not create '{}': {}", entry.parent_path().string(), os_error_text(error.value())));
    return write_file_atomically(entry, autostart_entry_text(program), 0644);
}

Result<void> XdgAutostart::disable()
{
    auto entry = QUILL_TRY(Result<fs::path>(m_entry_path));
    std::error_code error;
    // Removing a file that does not exist returns false without setting error, which makes a
    // repeated disable succeed.
    fs::remove(entry, error);
    if (error)
        return fail(fmt::format("Could not remove '{}': {}", entry.string(), os_error_text(error.value())));
    return {};
}

Result<bool> XdgAutostart::is_enabled()
{
    auto entry = QUILL_TRY(Result<fs::path>(m_entry_path));
    bool missing = false;
    auto text = read_whole_file(entry, &missing);
    // Tested before text, because an absent file is a plain "off" and not a failure. Other read
    // failures go to the caller as errors.
    if (missing)
        return false;
    if (!text)
        return fail(text.error());
    return entry_is_on(*text);
}

} // namespace quill
