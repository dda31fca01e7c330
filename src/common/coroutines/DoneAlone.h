#pragma once

#include <cstddef>
#include <exception>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/cpu/Cpu.h"

// Work that runs out of memory beside other work is done again alone.
//
// The commands' pieces of work (a sprite file in parse and convert-sprite,
// a picture in compile) run several at once. Under a memory limit (`ulimit
// -d`, `ulimit -v`), however carefully the budgets count what each holds,
// the pieces together may hold something none of them counted, and run out
// of memory where one piece alone would fit. Such a piece is not reported:
// the run lets the work in flight end, keeps new pieces from starting, and
// does it again alone, as on one processor (platform::WorkAlone: its own
// parts one at a time, nothing sized for more threads), its first attempt
// freed. A piece is done again at most once, and only a failure alone is
// reported.
//
// So what a run needs on several processors rests on no count: a piece done
// alone has all the memory it would have on one processor, less what the
// pool's threads take of their own (their stacks and what each keeps), and a
// run that works under a limit on one processor works on n under every limit
// larger by n - 1 threads' worth.
//
// Without a limit nothing is done again: what refuses memory there (the
// machine's own memory, an allocation too large for the system to grant)
// refuses a piece alone just the same, and a second attempt would only cost
// its time again. And a piece that ran out of memory alone tells what the
// run cannot do beside other work: a later piece that needs at least as much
// (its `need`, a measure that grows with the memory a piece takes, such as
// the size of its file) is done alone from the start, without a first
// attempt beside others, so that a batch whose pieces all fail takes about
// as long on several processors as on one.
namespace ziredoro::common::coroutines {

// Whether a failure is the process running out of memory, told by its type
// and never by its words (a file's name may say anything): a failed
// allocation (std::bad_alloc), a failure marked as one
// (exceptions::OutOfMemory, such as a decoder's refusal of a buffer it could
// not have), a system error of ENOMEM, or a failure one of whose causes is
// such.
bool ranOutOfMemory(const std::exception& failure) noexcept;
bool ranOutOfMemory(const std::exception_ptr& failure) noexcept;

// Whether the work on this thread is a first attempt that is done again
// alone should it run out of memory. Such an attempt reports no
// out-of-memory failure and puts nothing in place that the second attempt
// would not (it throws the failure instead, and the second attempt reports
// it or does the work).
bool mayBeDoneAgainAlone() noexcept;

// Whether a piece of work that runs out of memory here may be done again
// alone: the process runs under a memory limit, the pool may have threads
// of its own, and this thread does not work alone already. On one processor
// under a memory limit the pool has none: every piece is done alone the
// first time.
bool mayHaveCompany() noexcept;

// A piece of work in flight, from its making to its end. It waits, before
// anything else, while a piece is done alone or waits to be. Made with the
// piece's need, it is not taken in when a piece that needed no more has run
// out of memory alone (`takenIn()`): that piece is then done alone at once.
class PieceOfWork {
public:
    PieceOfWork() : PieceOfWork(std::nullopt) {}
    explicit PieceOfWork(std::optional<std::size_t> need);
    ~PieceOfWork();
    PieceOfWork(const PieceOfWork&) = delete;
    PieceOfWork& operator=(const PieceOfWork&) = delete;

    bool takenIn() const noexcept { return takenIn_; }

private:
    bool counted_ = false;
    bool takenIn_ = true;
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

#ifdef RODODIRU_TEST_SEAMS
// Test seam, only in the test build: `observer` is called (with the pieces
// in flight counted, so briefly) each time an Alone finds pieces of work in
// flight and waits for them to end; none: no call.
void setAloneHeldBackObserverForTesting(void (*observer)());
// Test seam, only in the test build: `observer` is called each time an
// Alone gives the heap's free top back, before it does; none: no call.
void setHeapGivenBackObserverForTesting(void (*observer)());
// Test seam, only in the test build: forgets every piece that ran out of
// memory alone, as at the start of a run.
void forgetRunningOutOfMemoryAloneForTesting();
#endif

namespace detail {

// Notes that a piece of `need` ran out of memory alone: pieces that need at
// least as much are done alone from the start from now on.
void ranOutOfMemoryAlone(std::optional<std::size_t> need) noexcept;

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
// failure, is the answer. `need` (none: not known) is the piece's measure:
// when a piece that needed no more has run out of memory alone, this one is
// done alone the first time.
template <class F, class OutOfMemory>
std::invoke_result_t<F&> doneAgainAloneIfOutOfMemory(std::optional<std::size_t> need, F&& attempt,
                                                     OutOfMemory&& outOfMemory) {
    using R = std::invoke_result_t<F&>;
    if (!mayHaveCompany()) {
        const PieceOfWork piece;
        return attempt();
    }
    {
        std::optional<R> first;
        std::exception_ptr failure;
        {
            const PieceOfWork piece(need);
            if (piece.takenIn()) {
                const detail::FirstAttempt marked;
                try {
                    first.emplace(attempt());
                } catch (...) {
                    failure = std::current_exception();
                }
            }
        }
        if (failure) {
            if (!ranOutOfMemory(failure)) std::rethrow_exception(failure);
        } else if (first && !outOfMemory(*first)) {
            return std::move(*first);
        }
    }
    const Alone alone;
    // Noted while the piece is still alone, so that no piece is taken in
    // before it is known.
    try {
        R result = attempt();
        if (outOfMemory(result)) detail::ranOutOfMemoryAlone(need);
        return result;
    } catch (...) {
        if (ranOutOfMemory(std::current_exception())) detail::ranOutOfMemoryAlone(need);
        throw;
    }
}

template <class F, class OutOfMemory>
std::invoke_result_t<F&> doneAgainAloneIfOutOfMemory(F&& attempt, OutOfMemory&& outOfMemory) {
    return doneAgainAloneIfOutOfMemory(std::nullopt, std::forward<F>(attempt),
                                       std::forward<OutOfMemory>(outOfMemory));
}

}  // namespace ziredoro::common::coroutines
