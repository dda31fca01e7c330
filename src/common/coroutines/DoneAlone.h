#pragma once

#include <exception>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/cpu/Cpu.h"

// Work that runs out of memory beside other work is done again alone.
//
// The commands' pieces of work (a sprite file in parse and convert-sprite,
// a picture in compile) run several at once. However carefully the budgets
// count what each holds, the pieces together may hold something none of them
// counted, and run out of memory under a limit where one piece alone would
// fit. Such a piece is not reported: the run lets the work in flight end,
// keeps new pieces from starting, and does it again alone, as on one
// processor (platform::WorkAlone: its own parts one at a time, nothing sized
// for more threads), its first attempt freed. A piece is done again at most
// once, and only a failure alone is reported.
//
// So what a run needs on several processors rests on no count: a piece done
// alone has all the memory it would have on one processor, less what the
// pool's threads take of their own (their stacks and what each keeps), and a
// run that works under a limit on one processor works on n under every limit
// larger by n - 1 threads' worth.
namespace ziredoro::common::coroutines {

// Whether a failure is the system running out of memory: a failed
// allocation (std::bad_alloc), or a failure whose message says so ("out of
// memory", or ENOMEM's reason), or one of its causes.
bool ranOutOfMemory(const std::exception& failure) noexcept;
bool ranOutOfMemory(const std::exception_ptr& failure) noexcept;
bool ranOutOfMemory(std::string_view message) noexcept;

// Whether the work on this thread is a first attempt that is done again
// alone should it run out of memory. Such an attempt reports no
// out-of-memory failure and puts nothing in place that the second attempt
// would not (it throws the failure instead, and the second attempt reports
// it or does the work).
bool mayBeDoneAgainAlone() noexcept;

// Whether pieces of work may run beside each other in this process: the
// pool may have threads of its own, and this thread does not work alone
// already. On one processor under a memory limit the pool has none: every
// piece is done alone the first time.
bool mayHaveCompany() noexcept;

// A piece of work in flight, from its making to its end. It waits, before
// anything else, while a piece is done alone or waits to be.
class PieceOfWork {
public:
    PieceOfWork();
    ~PieceOfWork();
    PieceOfWork(const PieceOfWork&) = delete;
    PieceOfWork& operator=(const PieceOfWork&) = delete;

private:
    bool counted_;
};

// The calling thread alone, while it lives: it waits for every piece in
// flight to end and keeps new ones from starting, and marks the thread as
// working alone. A thread that is itself inside a piece (pieces do not nest
// in the commands) only marks itself: it would wait for itself.
class Alone {
public:
    Alone();
    ~Alone();
    Alone(const Alone&) = delete;
    Alone& operator=(const Alone&) = delete;

private:
    bool gated_;
    platform::WorkAlone working_;
};

namespace detail {

// Marks the calling thread's work as a first attempt while it lives.
class FirstAttempt {
public:
    FirstAttempt() noexcept;
    ~FirstAttempt();
    FirstAttempt(const FirstAttempt&) = delete;
    FirstAttempt& operator=(const FirstAttempt&) = delete;

private:
    bool previous_;
};

}  // namespace detail

// Runs `attempt()` as a piece of work and answers its result. When the
// piece may have had company and ran out of memory, by throwing such a
// failure or by a result of which `outOfMemory(result)` says so, the first
// result is dropped and `attempt()` runs again alone; its result, or its
// failure, is the answer.
template <class F, class OutOfMemory>
std::invoke_result_t<F&> doneAgainAloneIfOutOfMemory(F&& attempt, OutOfMemory&& outOfMemory) {
    using R = std::invoke_result_t<F&>;
    if (!mayHaveCompany()) {
        const PieceOfWork piece;
        return attempt();
    }
    {
        std::optional<R> first;
        std::exception_ptr failure;
        {
            const PieceOfWork piece;
            const detail::FirstAttempt marked;
            try {
                first.emplace(attempt());
            } catch (...) {
                failure = std::current_exception();
            }
        }
        if (failure) {
            if (!ranOutOfMemory(failure)) std::rethrow_exception(failure);
        } else if (!outOfMemory(*first)) {
            return std::move(*first);
        }
    }
    const Alone alone;
    return attempt();
}

}  // namespace ziredoro::common::coroutines
