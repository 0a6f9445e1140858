// common/environment.h: every environment variable the program reads, with what it means.
//
// The one list: code reads a variable through its entry here, never by a name of its own. The
// README's table of environment variables is checked against ALL_VARIABLES (environment_test.cpp).
#pragma once

#include <cstdlib>
#include <string_view>

namespace quill::env {

struct Variable {
    char const* name;
    std::string_view meaning;   // As the README's table says it.
};

// The desktop session and the per-user folders.
inline constexpr Variable HOME { "HOME", "the home folder (else the user's password entry)" };
inline constexpr Variable XDG_CONFIG_HOME { "XDG_CONFIG_HOME", "settings, hotkey and window state (else `~/.config`)" };
inline constexpr Variable XDG_DATA_HOME { "XDG_DATA_HOME", "the history database and the web view's storage (else `~/.local/share`)" };
inline constexpr Variable XDG_STATE_HOME { "XDG_STATE_HOME", "logs (else `~/.local/state`)" };
inline constexpr Variable XDG_CACHE_HOME { "XDG_CACHE_HOME", "a dictation's WAV file and the web view's cache (else `~/.cache`)" };
inline constexpr Variable XDG_RUNTIME_DIR { "XDG_RUNTIME_DIR", "the single-instance guard's folder (else one below `XDG_CACHE_HOME`)" };
inline constexpr Variable TMPDIR { "TMPDIR", "temporary files (else `/tmp`)" };
inline constexpr Variable DISPLAY { "DISPLAY", "the X11 display of the key grabs" };
inline constexpr Variable WAYLAND_DISPLAY { "WAYLAND_DISPLAY", "set: a Wayland session, whose hotkey goes through the desktop portal when it can" };
inline constexpr Variable MALLOC_ARENA_MAX { "MALLOC_ARENA_MAX", "set: the allocator's arenas of the program and of its web process are not limited to two" };
inline constexpr Variable GLIBC_TUNABLES { "GLIBC_TUNABLES", "with `glibc.malloc.arena_max`: as `MALLOC_ARENA_MAX`" };
inline constexpr Variable WEBKIT_SKIA_ENABLE_CPU_RENDERING { "WEBKIT_SKIA_ENABLE_CPU_RENDERING",
    "set to 1 (the page painted on the CPU) unless the user set it" };

// The program's own.
inline constexpr Variable QUILLOTRANE_MANIFEST_URL { "QUILLOTRANE_MANIFEST_URL", "replaces the model manifest's address" };
inline constexpr Variable QUILLOTRANE_CA_BUNDLE { "QUILLOTRANE_CA_BUNDLE",
    "a PEM file of trusted certificates for the download, in place of the system's store" };
inline constexpr Variable QUILLOTRANE_AUTOMATION { "QUILLOTRANE_AUTOMATION", "set, not empty and not 0: the automation hooks of the end-to-end tests" };
inline constexpr Variable QUILLOTRANE_WARM_UP_FALLBACK_MS { "QUILLOTRANE_WARM_UP_FALLBACK_MS",
    "how long the warm-up waits for the page's first paint (5000 by default)" };
inline constexpr Variable GLIMMER_DEV { "GLIMMER_DEV", "set: development, models are also looked for around the working folder" };
inline constexpr Variable GLIMMER_MAX_CHUNK_SECS { "GLIMMER_MAX_CHUNK_SECS", "tuning: seconds of the longest chunk decoded at once (15)" };
inline constexpr Variable GLIMMER_MIN_SILENCE_SECS { "GLIMMER_MIN_SILENCE_SECS", "tuning: seconds of silence that end a chunk (0.05)" };
inline constexpr Variable GLIMMER_MIN_SPEECH_SECS { "GLIMMER_MIN_SPEECH_SECS", "tuning: seconds of the shortest speech kept (0.1)" };
inline constexpr Variable GLIMMER_VAD_THRESHOLD { "GLIMMER_VAD_THRESHOLD", "tuning: the voice-activity threshold (0.5)" };
inline constexpr Variable GLIMMER_VAD_BUFFER_SECS { "GLIMMER_VAD_BUFFER_SECS", "tuning: seconds of the voice-activity detector's buffer (5)" };
inline constexpr Variable GLIMMER_NUM_THREADS { "GLIMMER_NUM_THREADS", "tuning: the recognizer's threads (the processors available)" };

inline constexpr Variable ALL_VARIABLES[] = {
    HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_STATE_HOME, XDG_CACHE_HOME, XDG_RUNTIME_DIR, TMPDIR, DISPLAY,
    WAYLAND_DISPLAY, MALLOC_ARENA_MAX, GLIBC_TUNABLES, WEBKIT_SKIA_ENABLE_CPU_RENDERING,
    QUILLOTRANE_MANIFEST_URL, QUILLOTRANE_CA_BUNDLE, QUILLOTRANE_AUTOMATION, QUILLOTRANE_WARM_UP_FALLBACK_MS,
    GLIMMER_DEV, GLIMMER_MAX_CHUNK_SECS, GLIMMER_MIN_SILENCE_SECS, GLIMMER_MIN_SPEECH_SECS, GLIMMER_VAD_THRESHOLD,
    GLIMMER_VAD_BUFFER_SECS, GLIMMER_NUM_THREADS,
};

// The variable's value in the process environment, or null when it is not set. Read afresh at
// each call, like getenv.
inline char const* get(Variable const& variable) { return std::getenv(variable.name); }

} // namespace quill::env
