// common/result.h: the result type every fallible operation returns.
//
// A failure is a human-readable English message; no exception crosses a component. A result may
// not be dropped: the type is [[nodiscard]] and the build makes ignoring one an error, so a caller
// handles it or says why it does not, with a (void) cast and a comment.
#pragma once

#include <ostream>
#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace quill {

// What a failure is, for the few callers that act on it rather than only pass its text on. A kind
// is given where such a caller needs it; every other failure is Other.
enum class ErrorKind {
    Other,
    NestingTooDeep,       // Well-formed JSON nested deeper than strict_json reads.
    ModelsNeedDownload,   // No speech model in any of the places searched.
    ModelRefused,         // The speech library would not create a recognizer from the model's files.
    ShortcutInvalid,      // A shortcut that cannot be the global hotkey.
    ShortcutKeyMissing,   // The desktop has no key for the shortcut.
    ShortcutTaken,        // Another program holds the shortcut.
    Cancelled,            // An import the user cancelled.
};

// A failure: its text, which is what is shown and logged (an Error is used wherever a string is),
// and its kind beside it.
class Error : public std::string {
public:
    Error(std::string text = {}, ErrorKind kind = ErrorKind::Other)
        : std::string(std::move(text))
        , m_kind(kind)
    {
    }
    Error(char const* text, ErrorKind kind = ErrorKind::Other)
        : Error(std::string(text), kind)
    {
    }

    ErrorKind kind() const { return m_kind; }
    std::string const& text() const { return *this; }

private:
    ErrorKind m_kind;
};

// Test output shows an error as its quoted text, not as a list of characters.
inline void PrintTo(Error const& error, std::ostream* out) { *out << '"' << error.text() << '"'; }

template <typename T, typename E = Error>
class [[nodiscard]] Result : public tl::expected<T, E> {
public:
    using Base = tl::expected<T, E>;
    using Base::Base;
    Result() = default;
    Result(Base const& base)
        : Base(base)
    {
    }
    Result(Base&& base)
        : Base(std::move(base))
    {
    }
};

// Builds the failure side of a Result: from a message (of kind Other), or from an error, which
// keeps its kind when a failure is passed on as it is.
inline tl::unexpected<Error> fail(Error error) { return tl::unexpected<Error>(std::move(error)); }

// The same from a message of the given kind.
inline tl::unexpected<Error> fail(std::string message, ErrorKind kind)
{
    return tl::unexpected<Error>(Error(std::move(message), kind));
}

namespace detail {
template <typename T, typename E>
T unwrap(tl::expected<T, E>&& result) { return std::move(*result); }
template <typename E>
void unwrap(tl::expected<void, E>&&) { }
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
