// shell/folders.h: the per-user folders of the program, resolved from the XDG base directories.
//
//   app_config_dir  $XDG_CONFIG_HOME/<id>   (else ~/.config/<id>)       settings.json, hotkey.json, .window-state.json
//   app_data_dir    $XDG_DATA_HOME/<id>     (else ~/.local/share/<id>)  transcription_history.db
//   app_log_dir     $XDG_STATE_HOME/<id>/logs (else ~/.local/state/...) log files
//   app_cache_dir   $XDG_CACHE_HOME/<id>    (else ~/.cache/<id>)        web-view caches, recordings
//   home_dir        $HOME                   (else the password database)
//   temp_dir        $TMPDIR, else /tmp
//   runtime_dir     $XDG_RUNTIME_DIR (must be absolute), else none
// An XDG variable that is unset, empty or relative is ignored, as the base-directory rules say.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/result.h"

namespace quill::shell {

inline constexpr char const* APP_IDENTIFIER = "com.quillotrane.desktop";

class Folders {
public:
    // Reads variables through `getenv` (defaults to the process environment), so tests can
    // resolve folders from a table of their own.
    using Getenv = std::function<std::optional<std::string>(char const* name)>;
    explicit Folders(std::string identifier = APP_IDENTIFIER, Getenv getenv = {});

    Result<std::filesystem::path> home_dir() const;
    Result<std::filesystem::path> app_config_dir() const;
    Result<std::filesystem::path> app_data_dir() const;
    Result<std::filesystem::path> app_log_dir() const;
    Result<std::filesystem::path> app_cache_dir() const;
    std::filesystem::path temp_dir() const;
    std::optional<std::filesystem::path> runtime_dir() const;
    // The folder that holds the running executable.
    Result<std::filesystem::path> executable_dir() const;

    std::string const& identifier() const { return m_identifier; }

private:
    Result<std::filesystem::path> xdg_dir(char const* variable, char const* fallback_below_home) const;

    std::string m_identifier;
    Getenv m_getenv;
};

} // namespace quill::shell
