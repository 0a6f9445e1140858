// main/main.cpp: the program's main function.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/malloc_arenas.h"
#include "main/run.h"

namespace {

// Our pools start and end threads as work comes (every dictation, import and command has some), and
// what those threads free stays in arenas no thread returns to, so the program's memory grew with
// use: 25 MB over a soak of 100 dictations, 50 imports and 50 history changes, and again over the
// next, where two arenas keep it level. The decoders and the inference runtime do their heavy work
// in large blocks of their own, so the allocations that share an arena are the small ones.
void limit_malloc_arenas()
{
    if (!quill::arena_limit_set_by_user())
        mallopt(M_ARENA_MAX, quill::MALLOC_ARENAS);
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
