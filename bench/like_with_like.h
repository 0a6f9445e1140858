// bench/like_with_like.h: our way and a reference way compared three ways that do not depend on
// where the scheduler puts their threads: wall time with every thread of the process on one CPU,
// the CPU time of all the process's threads, and the instructions they retire in user space.
//
// Work that hands off to another thread runs on two CPUs at once when it may, which a reference
// doing everything on one thread cannot: plain wall time then compares unlike things.
#pragma once

#include <linux/perf_event.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include "compare.h"

namespace quill::bench {

// Instructions retired in user space by this thread and every thread it or they start after the
// counter opens (so open it before the work starts its threads).
class InstructionCounter {
public:
    InstructionCounter()
    {
        perf_event_attr attr {};
        attr.size = sizeof attr;
        attr.type = PERF_TYPE_HARDWARE;
        attr.config = PERF_COUNT_HW_INSTRUCTIONS;
        attr.inherit = 1;
        attr.exclude_kernel = 1;
        attr.exclude_hv = 1;
        m_fd = static_cast<int>(::syscall(SYS_perf_event_open, &attr, 0, -1, -1, PERF_FLAG_FD_CLOEXEC));
        if (m_fd < 0) {
            std::string paranoid;
            std::ifstream("/proc/sys/kernel/perf_event_paranoid") >> paranoid;
            m_unavailable = "instructions not counted: perf_event_open: " + std::string(std::strerror(errno))
                + " (perf_event_paranoid " + (paranoid.empty() ? "unknown" : paranoid) + ")";
        }
    }
    ~InstructionCounter()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    InstructionCounter(InstructionCounter const&) = delete;
    InstructionCounter& operator=(InstructionCounter const&) = delete;

    // None when the machine gives no counter (see unavailable()).
    std::optional<std::uint64_t> read() const
    {
        std::uint64_t value = 0;
        if (m_fd < 0 || ::read(m_fd, &value, sizeof value) != sizeof value)
            return std::nullopt;
        return value;
    }
    std::string const& unavailable() const { return m_unavailable; }

private:
    int m_fd { -1 };
    std::string m_unavailable;
};

inline double process_cpu_seconds()
{
    timespec now {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// While it lives, every thread of the process, and every thread they start, runs on the CPU the
// constructing thread was on; afterwards all may run on the CPUs they could before.
class OneCpu {
public:
    OneCpu()
    {
        ::sched_getaffinity(0, sizeof m_before, &m_before);
        CPU_ZERO(&m_one);
        CPU_SET(::sched_getcpu(), &m_one);
        set_all(m_one);
    }
    ~OneCpu() { set_all(m_before); }
    OneCpu(OneCpu const&) = delete;
    OneCpu& operator=(OneCpu const&) = delete;

private:
    static void set_all(cpu_set_t const& set)
    {
        std::error_code ignored;
        for (auto const& task : std::filesystem::directory_iterator("/proc/self/task", ignored))
            ::sched_setaffinity(static_cast<pid_t>(std::stol(task.path().filename().string())), sizeof set, &set);
    }
    cpu_set_t m_before {};
    cpu_set_t m_one {};
};

// Runs ours and bare in turns (compare.h) and reports, besides ours_ms, bare_ms and the wall-time
// ratio: cpu_ratio (CPU time of all threads) and instructions_ratio (user-space instructions), or a
// label saying why instructions were not counted. With one_cpu, every thread runs on one CPU, so
// the wall-time ratio compares like with like too.
template <typename Ours, typename Bare>
void compare_like_with_like(benchmark::State& state, InstructionCounter const& counter, bool one_cpu, Ours const& ours,
    Bare const& bare)
{
    std::optional<OneCpu> pinned;
    if (one_cpu)
        pinned.emplace();
    struct Totals {
        double wall { 0 };
        double cpu { 0 };
        double instructions { 0 };
    };
    Totals mine;
    Totals reference;
    alternate(state, ours, bare, [&](auto const& run, bool is_ours) {
        auto& totals = is_ours ? mine : reference;
        auto const instructions = counter.read();
        double const cpu = process_cpu_seconds();
        auto const start = Clock::now();
        run();
        totals.wall += seconds_since(start);
        totals.cpu += process_cpu_seconds() - cpu;
        if (auto const after = counter.read(); after && instructions)
            totals.instructions += static_cast<double>(*after - *instructions);
    });
    report(state, mine.wall, reference.wall);
    state.counters["cpu_ratio"] = mine.cpu / reference.cpu;
    if (counter.read())
        state.counters["instructions_ratio"] = mine.instructions / reference.instructions;
    else
        state.SetLabel(counter.unavailable());
    state.counters["one_cpu"] = one_cpu ? 1 : 0;
}

} // namespace quill::bench
