// common/invariant.h: QUILL_INVARIANT, a stated invariant checked where the tests look for faults.
//
// Checked in builds without NDEBUG (debug, asan) and where QUILL_CHECK_INVARIANTS is defined (the
// tsan and fuzz presets, which optimise). A broken invariant prints what was expected and where,
// then aborts. Elsewhere (the release build) the condition is not evaluated and costs nothing.
#pragma once

#if !defined(NDEBUG) || defined(QUILL_CHECK_INVARIANTS)
#define QUILL_INVARIANTS_CHECKED 1
#else
#define QUILL_INVARIANTS_CHECKED 0
#endif

#include <cstdio>
#include <cstdlib>

namespace quill::detail {

[[noreturn]] inline void invariant_failed(char const* condition, char const* what, char const* file, int line)
{
    std::fprintf(stderr, "%s:%d: invariant broken: %s (%s)\n", file, line, what, condition);
    std::fflush(stderr);
    std::abort();
}

} // namespace quill::detail

#if QUILL_INVARIANTS_CHECKED
#define QUILL_INVARIANT(condition, what) \
    ((condition) ? void(0) : ::quill::detail::invariant_failed(#condition, what, __FILE__, __LINE__))
#else
// Not evaluated, but still compiled, so a check cannot rot in the builds that skip it.
#define QUILL_INVARIANT(condition, what) ((void)sizeof(!(condition)))
#endif
