// common/c_handle.h: owning wrappers for C library handles.
#pragma once

#include <memory>

namespace quill {

template <auto Free>
struct CFree {
    void operator()(auto* p) const noexcept
    {
        if (p)
            Free(p);
    }
};

// A unique owner of a C handle, freed with Free when it goes.
template <typename T, auto Free>
using CHandle = std::unique_ptr<T, CFree<Free>>;

} // namespace quill
