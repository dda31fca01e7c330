#pragma once

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace ziredoro::io::bytes::internal {

// A non-owning reference to a callable taking a T&: lets the stream fronts
// run a caller's block through a virtual function without allocating. The
// referenced callable must outlive the call (it always does: blocks are
// passed down and run before the front's operation returns).
template <class T>
class BlockRef {
public:
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, BlockRef>>>
    BlockRef(F&& f) noexcept  // NOLINT: implicit on purpose
        : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
          call_([](void* object, T& arg) { (*static_cast<std::remove_reference_t<F>*>(object))(arg); }) {}

    void operator()(T& arg) const { call_(object_, arg); }

private:
    void* object_;
    void (*call_)(void*, T&);
};

// Runs `block(arg)` through `run` (which takes a BlockRef<T>) and hands back
// the block's result, whatever its type.
template <class T, class Run, class F>
decltype(auto) runReturning(Run&& run, F& block) {
    using R = std::invoke_result_t<F&, T&>;
    if constexpr (std::is_void_v<R>) {
        run(BlockRef<T>([&](T& arg) { block(arg); }));
    } else if constexpr (std::is_reference_v<R>) {
        std::remove_reference_t<R>* result = nullptr;
        run(BlockRef<T>([&](T& arg) { result = std::addressof(block(arg)); }));
        return static_cast<R>(*result);
    } else {
        std::optional<R> result;
        run(BlockRef<T>([&](T& arg) { result.emplace(block(arg)); }));
        return R(std::move(*result));
    }
}

}  // namespace ziredoro::io::bytes::internal
