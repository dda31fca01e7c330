#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

// Bounds the work a run holds in memory at once, counted in pixels: pictures
// being decoded, sprites being parsed, files converted ahead of their turn.
// Each piece of work holds its pixels for as long as it is in memory. A
// piece is let in when it fits beside those held, or when it is the only
// one holding any (a piece larger than the whole budget goes alone): that
// one rule decides every take, whether the piece waits for room (growTo), or
// looks once and does without (tryGrowTo). Only the piece whose turn it is
// in a run that works in order takes its pixels whether they fit or not
// (growBeyondTo): the pieces ahead of it hold theirs until after it.
// The pieces holding the budget must never wait for it themselves (nor run,
// while they wait for their own tasks, a piece that would), so that they
// always end and give it back.
//
// Under a memory limit the budget is what fits in the work memory the limit
// leaves (platform::workMemoryUnderLimits), and the pieces are read one at a
// time, each taking its pixels before the next is read (readTurn). A piece
// whose size is known only once its input is read holds that input's bytes
// in the budget before it reads it (pixelsOfBytes), then its whole size: the
// pieces waiting hold none of their input, and the one that has read its
// input and waits for its pixels has it counted.
//
// Under a memory limit the budget also decides how many threads the pool
// has: a piece that takes its whole size within the budget leaves room, and
// the pool takes a thread for each POOL_THREAD_BYTES_UNDER_LIMITS of it (no
// more than the processors call for), whose memory the budget gives up for
// good. Everything the budget admits, threads included, so stays within the
// work memory; a piece larger than the budget goes beyond it, alone, and
// never brings a thread in. What no budget counts is covered otherwise: a
// piece that runs out of memory beside others is done again alone
// (DoneAlone.h).
namespace ziredoro::common::coroutines {

class WorkBudget {
public:
    // `usualPixels` without a memory limit; under one, no more than fit in
    // the work memory at `bytesPerPixel` a pixel.
    WorkBudget(std::int64_t usualPixels, std::size_t bytesPerPixel);
    WorkBudget(const WorkBudget&) = delete;
    WorkBudget& operator=(const WorkBudget&) = delete;

    // Whether the process runs under a memory limit.
    bool limited() const { return limited_; }

    // Under a memory limit, the turn to read a piece of work and take its
    // pixels: held until the piece holds its whole size (or needs none), so
    // that only one piece at a time is in memory without its pixels. Without
    // a limit, nothing waits here.
    std::unique_lock<std::mutex> readTurn();

    // The pixels that `bytes` of memory make at the budget's bytes a pixel
    // (rounded up).
    std::int64_t pixelsOfBytes(std::int64_t bytes) const;

    // The pixels one piece of work holds of a budget, given back when it
    // goes (or is released). Each way of growing takes what the hold lacks
    // of `pixels`; `whole` says the piece then holds its whole size, which
    // under a limit may bring threads into the pool.
    class Hold {
    public:
        // Holds nothing of any budget.
        Hold() = default;
        // Holds nothing yet of `budget`.
        explicit Hold(WorkBudget& budget) : budget_(&budget) {}
        // Holds `pixels` of `budget` once they fit (growTo).
        Hold(WorkBudget& budget, std::int64_t pixels);
        ~Hold() { release(); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

        std::int64_t pixels() const { return pixels_; }

        // Waits until the pixels fit beside the others' (or this hold is the
        // only one). It keeps what it holds while it waits, so holds that
        // all wait to grow would wait for each other for ever: the first of
        // them to see that goes on instead, beyond the budget if need be, as
        // a hold alone does. Growing under the read turn, as the commands
        // do, one hold at a time waits to grow and the budget is kept.
        void growTo(std::int64_t pixels, bool whole = false);
        // Grows only if the pixels fit now (or this hold is the only one);
        // false, holding what it held, if not.
        bool tryGrowTo(std::int64_t pixels, bool whole);
        // Grows whether the pixels fit or not.
        void growBeyondTo(std::int64_t pixels, bool whole);
        // Gives everything back; it may grow again.
        void release();

    private:
        WorkBudget* budget_ = nullptr;
        std::int64_t pixels_ = 0;
    };

    // Has `hold` hold at least `pixels`, the piece's whole size: a new hold
    // when it has none yet, or the one it has grown (Hold::growTo).
    void holdAtLeast(std::optional<Hold>& hold, std::int64_t pixels);

private:
    enum class Wait { UNTIL_IT_FITS, NOT_AT_ALL, NEVER_MIND_THE_BUDGET };
    // Takes `pixels` more for a hold of `held` already, as `wait` says;
    // false when it did not wait and they did not fit.
    bool take(std::int64_t pixels, std::int64_t held, bool whole, Wait wait);
    // Whether `pixels` more for a hold of `held` fit: beside the others', or
    // as the only hold. Under mutex_.
    bool fits(std::int64_t pixels, std::int64_t held) const;
    // Under a limit, once a piece holds its whole size within the budget:
    // a pool thread for each thread's worth of the room left. Under mutex_.
    void admitThreads();
    void give(std::int64_t pixels);

    const bool limited_;
    const std::int64_t bytesPerPixel_;
    // Under a limit, less the threads it brought into the pool.
    std::int64_t pixels_;
    std::mutex reading_;
    std::mutex mutex_;
    std::condition_variable freed_;
    std::int64_t inUse_ = 0;
    // The pixels held by holds waiting to grow.
    std::int64_t growing_ = 0;
};

}  // namespace ziredoro::common::coroutines
