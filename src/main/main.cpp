// main/main.cpp: the program's main function.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/environment.h"
#include "main/run.h"

namespace {

// The C library gives every thread that allocates an arena of its own, up to eight per core. Our
// pools start and end threads as work comes (every dictation, import and command has some), and
// what those threads free stays in arenas no thread returns to, so the program's memory grew with
// use: 25 MB over a soak of 100 dictations, 50 imports and 50 history changes, and again over the
// next, where two arenas keep it level. The decoders and the inference runtime do their heavy work
// in large blocks of their own, so the allocations that share an arena are the small ones. A
// MALLOC_ARENA_MAX or glibc.malloc.arena_max the user set wins.
constexpr int MALLOC_ARENAS = 2;

void limit_malloc_arenas()
{
    char const* tunables = quill::env::get(quill::env::GLIBC_TUNABLES);
    bool const user_set = quill::env::get(quill::env::MALLOC_ARENA_MAX) || (tunables && std::string(tunables).find("arena_max") != std::string::npos);
    if (!user_set)
        mallopt(M_ARENA_MAX, MALLOC_ARENAS);
}

} // namespace

int main(int argc, char** argv)
{
    limit_malloc_arenas();   // Before any thread starts.
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    int const code = quill::run(std::move(args));
    // Worker threads (a warm-up, a download) may still run: the process ends now without waiting
    // for them or running static destructors under their feet, as ending the event loop promises.
    std::fflush(nullptr);
    std::_Exit(code);
}
