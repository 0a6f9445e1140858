// bench/compare.h: timing our way and a reference way of the same work in one benchmark run.
#pragma once

#include <chrono>

#include <benchmark/benchmark.h>

namespace quill::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

inline void report(benchmark::State& state, double ours, double bare)
{
    state.counters["ours_ms"] = benchmark::Counter(ours * 1e3 / static_cast<double>(state.iterations()));
    state.counters["bare_ms"] = benchmark::Counter(bare * 1e3 / static_cast<double>(state.iterations()));
    state.counters["ratio"] = ours / bare;
}

// Runs `ours` and `bare` once each in every iteration through measured(run, is_ours). They take
// turns at going first, so neither always finds the caches warmed by the other.
template <typename Ours, typename Bare, typename Measured>
void alternate(benchmark::State& state, Ours const& ours, Bare const& bare, Measured const& measured)
{
    bool ours_first = true;
    for (auto _ : state) {
        if (ours_first) {
            measured(ours, true);
            measured(bare, false);
        } else {
            measured(bare, false);
            measured(ours, true);
        }
        ours_first = !ours_first;
    }
}

// Times `ours` and `bare` once each in every iteration and reports the two.
template <typename Ours, typename Bare>
void compare(benchmark::State& state, Ours const& ours, Bare const& bare)
{
    double ours_seconds = 0;
    double bare_seconds = 0;
    alternate(state, ours, bare, [&](auto const& run, bool is_ours) {
        auto const start = Clock::now();
        run();
        (is_ours ? ours_seconds : bare_seconds) += seconds_since(start);
    });
    report(state, ours_seconds, bare_seconds);
}

} // namespace quill::bench
