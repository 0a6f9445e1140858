// Libraries opened on first use: against zlib, which nothing else in this test loads, and names
// that no library has.
#include "common/shared_library.h"

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quill {
namespace {

// Checks when a library is loaded, how often, and what a failed load says. The fill functions
// resolve a small table each, one with names that exist and one with names that do not, while
// counters record how often filling and preparing ran. Whether a library is loaded is read from
// the process's own memory map, independently of the class under test.
struct ZlibApi {
    char const* (*zlibVersion)();
    unsigned long (*zlibCompileFlags)();
};

// Both counters outlive a test, so a test that checks them resets them first. They are atomic
// because several caller threads use them.
std::atomic<int> g_fills { 0 };
std::atomic<int> g_prepared { 0 };

void fill_zlib(SymbolResolver& resolve, ZlibApi& table)
{
    ++g_fills;
    resolve("zlibVersion", table.zlibVersion);
    resolve("zlibCompileFlags", table.zlibCompileFlags);
}

void count_prepare(ZlibApi const& table)
{
    // A caller gets the table only after this ran, so no caller sees a count of zero.
    ++g_prepared;
    EXPECT_NE(table.zlibVersion, nullptr);
}

struct LacksApi {
    char const* (*zlibVersion)();
    void (*first)();
    void (*second)();
};

void fill_lacking(SymbolResolver& resolve, LacksApi& table)
{
    resolve("zlibVersion", table.zlibVersion);
    resolve("quill_no_such_function", table.first);
    resolve("quill_nor_this_one", table.second);
}

// Compares only the start of the file name after the last slash, so "libz.so" also matches a
// mapped file with a longer version suffix. Mappings without a path are passed over.
bool mapped(std::string const& prefix)
{
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        auto const slash = line.rfind('/');
        if (slash != std::string::npos && line.compare(slash + 1, prefix.size(), prefix) == 0)
            return true;
    }
    return false;
}

TEST(OnDemandLibraries, LoadsOnTheFirstCallOnlyAndResolvesTheTable)
{
    // This needs a process in which zlib is not loaded yet; a successful load is never closed, so
    // no test that loads it may run earlier in the same process.
    ASSERT_FALSE(mapped("libz.so"));
    OnDemandLibraries<ZlibApi> zlib("the compression library", { "libz.so.1" }, fill_zlib);
    EXPECT_FALSE(mapped("libz.so"));
    auto table = zlib.table();
    ASSERT_TRUE(table) << table.error();
    EXPECT_TRUE(mapped("libz.so"));
    EXPECT_EQ(std::string((*table)->zlibVersion()).substr(0, 2), "1.");
    EXPECT_EQ(&zlib.loaded(), *table);
}

TEST(OnDemandLibraries, ConcurrentFirstCallsLoadAndPrepareOnceAndShareOneTable)
{
    g_fills = 0;
    g_prepared = 0;
    OnDemandLibraries<ZlibApi> zlib("the compression library", { "libz.so.1" }, fill_zlib, count_prepare);
    std::vector<ZlibApi const*> seen(8, nullptr);
    // Starts at -1 so that a thread that never stored its reading cannot pass for a real count.
    std::vector<int> prepared_when_seen(8, -1);
    {
        // A jthread joins when destroyed, so leaving this scope waits for every caller before the
        // results are read. Each thread writes only its own elements.
        std::vector<std::jthread> callers;
        for (std::size_t i = 0; i < seen.size(); ++i)
            callers.emplace_back([&, i] {
                seen[i] = zlib.table().value_or(nullptr);
                prepared_when_seen[i] = g_prepared.load();
            });
    }
    // Eight failed calls would all give null and compare equal, so one pointer is checked first.
    ASSERT_NE(seen[0], nullptr);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i], seen[0]);
        EXPECT_EQ(prepared_when_seen[i], 1);
    }
    EXPECT_EQ(g_fills.load(), 1);
    EXPECT_EQ(g_prepared.load(), 1);
}

TEST(OnDemandLibraries, FailuresNameWhatIsMissingOnEveryCall)
{
    struct Case {
        std::vector<char const*> files;
        std::string message;
    };
    Case const cases[] = {
        { { "libquill-absent.so.0" },
            "Could not load the test library: libquill-absent.so.0: cannot open shared object file: No such file or directory" },
        { { "libz.so.1", "libquill-absent.so.0" },
            "Could not load the test library: libquill-absent.so.0: cannot open shared object file: No such file or directory" },
        { { "libz.so.1" }, "Could not load the test library: libz.so.1 lacks quill_no_such_function, quill_nor_this_one" },
        { { "libc.so.6", "libz.so.1" },
            "Could not load the test library: libc.so.6, libz.so.1 lack quill_no_such_function, quill_nor_this_one" },
    };
    for (auto const& c : cases) {
        OnDemandLibraries<LacksApi> library("the test library", c.files, fill_lacking);
        // The second call shows that a failure is not remembered as a success and that the missing
        // names do not pile up from one attempt to the next.
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto table = library.table();
            ASSERT_FALSE(table) << c.message;
            EXPECT_EQ(table.error(), c.message);
        }
    }
}

} // namespace
} // namespace quill
