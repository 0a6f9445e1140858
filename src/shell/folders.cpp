// shell/folders.cpp: XDG base-directory resolution.
#include "shell/folders.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

#include <system_error>
#include <vector>

#include "common/environment.h"

namespace quill::shell {

namespace {

// The process environment; the names come from common/environment.h.
std::optional<std::string> process_getenv(char const* name)
{
    // The text is copied at once, because the pointer from std::getenv refers to storage that a
    // later change of the environment may overwrite.
    if (char const* value = std::getenv(name))
        return std::string(value);
    return std::nullopt;
}

} // namespace

// An empty getenv, the default, is replaced by process_getenv, so the other methods can call
// m_getenv without testing it.
Folders::Folders(std::string identifier, Getenv getenv)
    : m_identifier(std::move(identifier))
    , m_getenv(getenv ? std::move(getenv) : Getenv(process_getenv))
{
}

Result<std::filesystem::path> Folders::home_dir() const
{
    if (auto home = m_getenv(env::HOME.name); home && !home->empty())
        return std::filesystem::path(*home);
    // Holds the strings that entry points to, so it has to live until pw_dir has been copied into
    // the returned path.
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry; only a null found tells that case
    // apart.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir
        && found->pw_dir[0] != '\0')
        return std::filesystem::path(found->pw_dir);
    return fail("Could not determine the home directory: HOME is not set and the user has no home entry");
}

// With XDG_CONFIG_HOME=/srv/conf the result is /srv/conf/<id>; with it unset or set to "conf", and
// HOME=/home/u, it is /home/u/.config/<id>.
Result<std::filesystem::path> Folders::xdg_dir(char const* variable, char const* fallback_below_home) const
{
    if (auto value = m_getenv(variable); value && !value->empty()) {
        std::filesystem::path path(*value);
        if (path.is_absolute())
            return path / m_identifier;
    }
    // Home is looked up only once the variable has proved unusable, so a user without a home still
    // gets folders from absolute XDG variables.
    auto home = QUILL_TRY(home_dir());
    // The fallback must stay relative: joining an absolute path would discard home.
    return home / fallback_below_home / m_identifier;
}

Result<std::filesystem::path> Folders::app_config_dir() const { return xdg_dir(env::XDG_CONFIG_HOME.name, ".config"); }
Result<std::filesystem::path> Folders::app_data_dir() const { return xdg_dir(env::XDG_DATA_HOME.name, ".local/share"); }
Result<std::filesystem::path> Folders::app_cache_dir() const { return xdg_dir(env::XDG_CACHE_HOME.name, ".cache"); }

Result<std::filesystem::path> Folders::app_log_dir() const
{
    auto state = QUILL_TRY(xdg_dir(env::XDG_STATE_HOME.name, ".local/state"));
    return state / "logs";
}

std::filesystem::path Folders::temp_dir() const
{
    if (auto value = m_getenv(env::TMPDIR.name); value && !value->empty() && std::filesystem::path(*value).is_absolute())
        return std::filesystem::path(*value);
    return "/tmp";
}

std::optional<std::filesystem::path> Folders::runtime_dir() const
{
    if (auto value = m_getenv(env::XDG_RUNTIME_DIR.name); value && !value->empty() && std::filesystem::path(*value).is_absolute())
        return std::filesystem::path(*value);
    return std::nullopt;
}

Result<std::filesystem::path> Folders::executable_dir() const
{
    std::error_code error;
    // The error_code overload reports a failed read through the Result instead of throwing.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return fail("Could not find the running executable: " + error.message());
    return exe.parent_path();
}

} // namespace quill::shell
