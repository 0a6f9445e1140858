// logging/log.h: the program's log facility.
//
// Records have a level (error, warn, info) and a target, the module path of the code that writes
// them ("quillotrane", "quillotrane::commands", ...). A record is kept when its level is at or above
// the level configured for the longest matching target prefix (a prefix matches at a "::" boundary),
// else the global level. Kept records go to standard output and to the log file, which is deleted and
// begun afresh when a record would take it past the size limit.
//
// Every function here may be called from any thread, before or after init().
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace quill::log {

// Ordered from most to least severe; Off keeps nothing.
enum class Level { Off, Error, Warn, Info, Debug };

// The targets the program writes to.
inline constexpr std::string_view MAIN = "quillotrane";
inline constexpr std::string_view COMMANDS = "quillotrane::commands";
inline constexpr std::string_view HOTKEYS = "quillotrane::hotkeys";
inline constexpr std::string_view HISTORY = "quillotrane::history";
inline constexpr std::string_view LOGGING = "quillotrane::logging";
inline constexpr std::string_view MODEL_DOWNLOADER = "quillotrane::model_downloader";
inline constexpr std::string_view TRANSCRIPTION = "quillotrane::transcription";
inline constexpr std::string_view AUDIO_IO = "quillotrane::transcription::audio_io";
inline constexpr std::string_view MODELS = "quillotrane::transcription::models";
inline constexpr std::string_view VAD_CHUNKER = "quillotrane::transcription::vad_chunker";
// Components that are not ours but log through the facility.
inline constexpr std::string_view CLIPBOARD = "clipboard";
inline constexpr std::string_view HTTP_CLIENT = "http";
inline constexpr std::string_view HTTP_PROTOCOL = "http::protocol";

struct Config {
    Level level { Level::Info };
    std::vector<std::pair<std::string, Level>> target_levels;   // e.g. { "clipboard", Error }
    bool to_stdout { true };
    std::filesystem::path log_dir;       // empty: no log file
    std::string file_name;               // e.g. "Quillotrane.log"
    std::size_t max_file_bytes { 40'000 };
};

// Replaces the configuration. Creates log_dir when it is missing; a folder or file that cannot be
// made leaves only standard output (and says so there once).
void init(Config config);

// True when a record of this level and target would be kept.
bool enabled(Level level, std::string_view target);

// Writes one record if enabled(level, target).
void write(Level level, std::string_view target, std::string_view message);

// The path of the current log file, or empty when there is none.
std::filesystem::path file_path();

template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    if (enabled(Level::Error, target))
        write(Level::Error, target, fmt::format(format, std::forward<Args>(args)...));
}

template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    if (enabled(Level::Warn, target))
        write(Level::Warn, target, fmt::format(format, std::forward<Args>(args)...));
}

template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    if (enabled(Level::Info, target))
        write(Level::Info, target, fmt::format(format, std::forward<Args>(args)...));
}

} // namespace quill::log
