// common/shared_library.h: libraries opened with dlopen and their functions resolved into a table.
//
// A table is a struct of function pointers, one per function the code calls, declared from one
// list of names so that the table, its resolution and the package's link probe cannot drift apart:
//
//     #define QUILL_ZIP_FUNCTIONS(X) X(zip_open) X(zip_close)
//     struct ZipApi { QUILL_ZIP_FUNCTIONS(QUILL_TABLE_ENTRY) };
//     void fill(SymbolResolver& resolve, ZipApi& table) { QUILL_ZIP_FUNCTIONS(QUILL_RESOLVE_ENTRY) }
//
// OnDemandLibraries opens its libraries by soname the first time its table is asked for, from any
// thread, once. The libraries stay loaded until the process ends.
#pragma once

#include <atomic>
#include <cassert>
#include <mutex>
#include <string>
#include <vector>

#include "common/function_ref.h"
#include "common/result.h"

// One entry of a table: a pointer of the function's own type, named after it.
#define QUILL_TABLE_ENTRY(name) decltype(&::name) name;
// Resolves one entry, inside a function with a SymbolResolver `resolve` and a table `table`.
#define QUILL_RESOLVE_ENTRY(name) resolve(#name, table.name);

namespace quill {

// Looks names up in opened libraries, the first that has one wins, and keeps the names none has.
class SymbolResolver {
public:
    explicit SymbolResolver(std::vector<void*> libraries);

    template <typename Fn>
    void operator()(char const* name, Fn& slot)
    {
        slot = reinterpret_cast<Fn>(find(name));
    }

    // "a, b": the names not found, in the order asked for; empty when every one was.
    std::string const& missing() const { return m_missing; }

private:
    void* find(char const* name);

    std::vector<void*> m_libraries;
    std::string m_missing;
};

// Opens file (a soname, a bare name looked up along the run path, or a path) with RTLD_NOW and
// RTLD_LOCAL: its handle, or the dynamic loader's reason, which names the file.
Result<void*> open_shared_library(char const* file);
void close_shared_library(void* library);

namespace detail {
// Opens every file in order and runs fill over them; on failure closes what it opened and returns
// "Could not load WHAT: REASON".
Result<void> load_libraries(char const* what, std::vector<char const*> const& files,
    FunctionRef<void(SymbolResolver&)> fill);
}

template <typename Table>
class OnDemandLibraries {
public:
    using Fill = void (*)(SymbolResolver&, Table&);
    using Prepare = void (*)(Table const&);

    // what names the libraries in messages ("the audio decoding libraries"); files are their
    // sonames, opened in this order; prepare, if given, runs once with the table before any caller
    // gets it (a library's global set-up).
    OnDemandLibraries(char const* what, std::vector<char const*> files, Fill fill, Prepare prepare = nullptr)
        : m_what(what)
        , m_files(std::move(files))
        , m_fill(fill)
        , m_prepare(prepare)
    {
    }
    OnDemandLibraries(OnDemandLibraries const&) = delete;
    OnDemandLibraries& operator=(OnDemandLibraries const&) = delete;

    // The table, the libraries loaded by the first call. Fails with a message that names what could
    // not be opened or resolved; a later call tries again. Any thread.
    Result<Table const*> table()
    {
        if (auto const* loaded = m_loaded.load(std::memory_order_acquire))
            return loaded;
        std::scoped_lock lock(m_mutex);
        if (auto const* loaded = m_loaded.load(std::memory_order_relaxed))
            return loaded;
        Table filled {};
        QUILL_TRY(detail::load_libraries(m_what, m_files, [&](SymbolResolver& resolve) { m_fill(resolve, filled); }));
        m_table = filled;
        if (m_prepare)
            m_prepare(m_table);
        m_loaded.store(&m_table, std::memory_order_release);
        return &m_table;
    }

    // The table, for code that runs only after table() succeeded (it holds something made with it).
    Table const& loaded() const
    {
        auto const* table = m_loaded.load(std::memory_order_acquire);
        assert(table && "the libraries are loaded before anything made with them exists");
        return *table;
    }

private:
    // -- Immutable after construction.
    char const* const m_what;
    std::vector<char const*> const m_files;
    Fill const m_fill;
    Prepare const m_prepare;

    // -- Written once, under m_mutex, before m_loaded points at it.
    std::mutex m_mutex;
    Table m_table {};
    std::atomic<Table const*> m_loaded { nullptr };
};

} // namespace quill
