#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <ranges>
#include <type_traits>
#include <utility>
#include <vector>

#include <oneapi/tbb/task_arena.h>

#include "common/exceptions/Exception.h"

namespace ziredoro::common::coroutines {

// Thrown by ensureActive() inside a cancelled task, and by mapAsync when the
// task that called it was cancelled from outside (a sibling failed).
ZIREDORO_EXCEPTION(CancellationException, ::ziredoro::Exception);

// The worker pool all of the system's work runs on: the same arena on every
// call, never destroyed. Its threads are its own: one per processor the
// process may run on (at least two; under a memory limit one fewer, down to
// none), or as many of them as the system lets it make, down to none. Without a memory limit
// they are made when the pool is first used; under one, as the work finds
// room for them (addPoolThreads). A thread that waits on the pool
// (mapAsync, runOnPool) runs its tasks meanwhile, so work always finishes,
// on the waiting thread alone if need be.
tbb::task_arena& BackgroundDispatcher();
// How many threads run the pool's tasks: its own threads, or 1 when it has
// none (the waiting thread) or the calling thread works alone
// (platform::workingAlone).
int backgroundThreadCount();
// Whether the pool may have threads of its own, now or later, so that work
// may run beside the calling thread's: not on one processor under a memory
// limit.
bool poolMayHaveThreadsOfItsOwn();
// Under a memory limit the pool starts with no thread of its own, and the
// work adds them as it finds room for them (each counted as
// platform::POOL_THREAD_BYTES_UNDER_LIMITS): makes up to `count` more, no
// more than one per processor but the first, and returns how many it made.
// Without a limit the pool has them all from the start, and this makes
// none; nor does a thread that works alone.
int addPoolThreads(int count);

// Starts `job` on the pool and returns at once; `job` must not throw. When the
// pool has no thread of its own, nothing else would run it: it runs here,
// before this returns.
void startOnPool(std::function<void()> job);

// True when the mapAsync task running on this thread has been cancelled
// (another element failed, or the caller's own task was cancelled).
bool isCancelled() noexcept;
// Cooperative cancellation point: throws CancellationException when cancelled.
void ensureActive();

namespace detail {

// The arena the current pool task runs in (set by mapAsync/runOnPool), or null
// on a thread that is not running one of our tasks.
tbb::task_arena* currentArena() noexcept;

class ArenaScope {
public:
    explicit ArenaScope(tbb::task_arena* arena) noexcept;
    ~ArenaScope();
    ArenaScope(const ArenaScope&) = delete;
    ArenaScope& operator=(const ArenaScope&) = delete;

private:
    tbb::task_arena* saved_;
};

// Runs body(0..count-1) as one task each in `arena` and waits for all of them.
// The first exception cancels the tasks not yet finished and is rethrown after
// every running task has ended.
void runTasks(tbb::task_arena& arena, std::size_t count, const std::function<void(std::size_t)>& body);

}  // namespace detail

// Runs fn() on the given pool and waits for it; returns its result, rethrows
// its exception. Called from a task already in that pool it simply runs fn.
// Never call it (or mapAsync) while holding a lock: the waiting thread may run
// other pool tasks meanwhile.
template <class F>
decltype(auto) runOnPool(tbb::task_arena& arena, F&& fn) {
    using R = std::invoke_result_t<F&>;
    if (detail::currentArena() == &arena) return static_cast<R>(fn());
    std::exception_ptr failure;
    if constexpr (std::is_void_v<R>) {
        arena.execute([&] {
            detail::ArenaScope scope(&arena);
            try {
                fn();
            } catch (...) {
                failure = std::current_exception();
            }
        });
        if (failure) std::rethrow_exception(failure);
    } else {
        std::optional<std::conditional_t<std::is_reference_v<R>,
                                         std::reference_wrapper<std::remove_reference_t<R>>, R>>
            result;
        arena.execute([&] {
            detail::ArenaScope scope(&arena);
            try {
                result.emplace(fn());
            } catch (...) {
                failure = std::current_exception();
            }
        });
        if (failure) std::rethrow_exception(failure);
        if constexpr (std::is_reference_v<R>) {
            return static_cast<R>(result->get());
        } else {
            return R(std::move(*result));
        }
    }
}
template <class F>
decltype(auto) runOnPool(F&& fn) {
    return runOnPool(BackgroundDispatcher(), std::forward<F>(fn));
}

// Applies fn to every element, one pool task per element, all started at
// once (on a thread that works alone, one after another on that thread);
// waits for all and returns the results in ELEMENT order (a vector of fn's
// result type; void when fn returns void). Elements are passed by
// reference when the range yields references. The first failure cancels the
// other tasks (not-yet-started ones never run; running ones stop at their
// next ensureActive()) and is rethrown once all have ended; no partial result.
// Nested use (fn calling mapAsync again) never deadlocks, however deep: a
// waiting thread runs the pending tasks itself.
template <class Range, class F>
auto mapAsync(tbb::task_arena& arena, Range&& items, F&& fn) {
    using Ref = std::ranges::range_reference_t<Range>;
    using R = std::invoke_result_t<F&, Ref>;
    static_assert(!std::is_reference_v<R>, "mapAsync: the function must return a value");

    // Stable handles to the elements, in iteration order.
    using Held = std::conditional_t<std::is_reference_v<Ref>, std::remove_reference_t<Ref>*,
                                    std::remove_cvref_t<Ref>>;
    std::vector<Held> held;
    if constexpr (std::ranges::sized_range<Range>) held.reserve(std::ranges::size(items));
    for (auto&& item : items) {
        if constexpr (std::is_reference_v<Ref>) {
            held.push_back(std::addressof(item));
        } else {
            held.push_back(std::forward<decltype(item)>(item));
        }
    }
    auto element = [&held](std::size_t i) -> decltype(auto) {
        if constexpr (std::is_reference_v<Ref>) {
            return static_cast<Ref>(*held[i]);
        } else {
            return static_cast<std::remove_cvref_t<Ref>&>(held[i]);
        }
    };

    if constexpr (std::is_void_v<R>) {
        detail::runTasks(arena, held.size(), [&](std::size_t i) { fn(element(i)); });
    } else {
        std::vector<std::optional<R>> slots(held.size());
        detail::runTasks(arena, held.size(), [&](std::size_t i) { slots[i].emplace(fn(element(i))); });
        std::vector<R> results;
        results.reserve(slots.size());
        for (auto& slot : slots) results.push_back(std::move(*slot));
        return results;
    }
}
// Runs in the pool of the calling task, or in BackgroundDispatcher() when the
// caller is not a pool task (the main thread). Called from a task of the same
// pool, the children belong to the calling task: cancelling it cancels them.
template <class Range, class F>
auto mapAsync(Range&& items, F&& fn) {
    tbb::task_arena* arena = detail::currentArena();
    return mapAsync(arena ? *arena : BackgroundDispatcher(), std::forward<Range>(items), std::forward<F>(fn));
}

}  // namespace ziredoro::common::coroutines
