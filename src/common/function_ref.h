// common/function_ref.h: a reference to a callable that the callee runs before it returns.
//
// Unlike std::function it never copies the callable or allocates, so it suits a call made for every
// captured block. It must not outlive the callable it refers to.
#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace quill {

template <typename Signature>
class FunctionRef;

template <typename R, typename... Args>
class FunctionRef<R(Args...)> {
public:
    template <typename F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> && std::is_invocable_r_v<R, F&, Args...>)
    FunctionRef(F&& callable) noexcept   // NOLINT(google-explicit-constructor): stands for the callable
        : m_callable(const_cast<void*>(static_cast<void const*>(std::addressof(callable))))
        , m_call([](void* object, Args... args) -> R {
            return std::invoke(*static_cast<std::remove_reference_t<F>*>(object), std::forward<Args>(args)...);
        })
    {
    }

    R operator()(Args... args) const { return m_call(m_callable, std::forward<Args>(args)...); }

private:
    void* m_callable;
    R (*m_call)(void*, Args...);
};

} // namespace quill
