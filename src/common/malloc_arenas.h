// common/malloc_arenas.h: how many allocator arenas the program's processes use.
//
// The C library gives every thread that allocates an arena of its own, up to eight per core, and
// what a thread frees stays in its arena. The program itself (main/main.cpp) and the web process
// that draws its page (shell/gtk/web_window.cpp) are held to two; the user's own limit wins.
#pragma once

#include <string_view>

#include "common/environment.h"

namespace quill {

inline constexpr int MALLOC_ARENAS = 2;

// The user limited the arenas: MALLOC_ARENA_MAX, or glibc.malloc.arena_max in GLIBC_TUNABLES.
inline bool arena_limit_set_by_user()
{
    char const* tunables = env::get(env::GLIBC_TUNABLES);
    return env::get(env::MALLOC_ARENA_MAX) || (tunables && std::string_view(tunables).find("arena_max") != std::string_view::npos);
}

} // namespace quill
