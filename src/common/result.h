// common/result.h: the result type every fallible operation returns.
//
// A failure is a human-readable English message; no exception crosses a component.
#pragma once

#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace quill {

template <typename T>
using Result = tl::expected<T, std::string>;

// Builds the failure side of a Result from a message.
inline tl::unexpected<std::string> fail(std::string message)
{
    return tl::unexpected<std::string>(std::move(message));
}

namespace detail {
template <typename T>
T unwrap(tl::expected<T, std::string>&& result) { return std::move(*result); }
inline void unwrap(tl::expected<void, std::string>&&) { }
}

} // namespace quill

// Unwraps a Result or returns its error from the enclosing function (GNU statement expression).
#define QUILL_TRY(expr)                                               \
    ({                                                                \
        auto&& quill_result_ = (expr);                                \
        if (!quill_result_)                                           \
            return tl::unexpected(std::move(quill_result_).error());  \
        ::quill::detail::unwrap(std::move(quill_result_));            \
    })
