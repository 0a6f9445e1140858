// common/shared_library.cpp
#include "common/shared_library.h"

#include <dlfcn.h>

#include <fmt/format.h>

namespace quill {

// Opens libraries through the dynamic loader, looks functions up in them and undoes a load that
// fails part-way. load_libraries opens the files in order, hands fill a resolver over their
// handles, and checks for missing names only after fill is done, so that one message lists them
// all. The resolver borrows the handles and closes none.
SymbolResolver::SymbolResolver(std::vector<void*> libraries)
    : m_libraries(std::move(libraries))
{
}

void* SymbolResolver::find(char const* name)
{
    for (void* library : m_libraries) {
        if (void* address = dlsym(library, name))
            return address;
    }
    if (!m_missing.empty())
        m_missing += ", ";
    m_missing += name;
    return nullptr;
}

Result<void*> open_shared_library(char const* file)
{
    if (void* library = dlopen(file, RTLD_NOW | RTLD_LOCAL))
        return library;
    // Reading dlerror clears it, so the text is fetched once and kept.
    char const* why = dlerror();
    return fail(why ? why : fmt::format("{}: unknown error", file));
}

void close_shared_library(void* library) { dlclose(library); }

namespace detail {

Result<void> load_libraries(char const* what, std::vector<char const*> const& files,
    FunctionRef<void(SymbolResolver&)> fill)
{
    std::vector<void*> opened;
    auto const close_all = [&] {
        for (void* library : opened)
            close_shared_library(library);
    };
    for (char const* file : files) {
        auto library = open_shared_library(file);
        if (!library) {
            close_all();
            return fail(fmt::format("Could not load {}: {}", what, library.error()));
        }
        opened.push_back(*library);
    }
    SymbolResolver resolve(opened);
    fill(resolve);
    if (!resolve.missing().empty()) {
        close_all();
        return fail(fmt::format("Could not load {}: {} {} {}", what, fmt::join(files, ", "),
            files.size() == 1 ? "lacks" : "lack", resolve.missing()));
    }
    // The handles stay open on success, because the addresses fill stored point into these
    // libraries.
    return {};
}

} // namespace detail

} // namespace quill
