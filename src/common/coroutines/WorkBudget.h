#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

// Bounds the work a run holds in memory at once, counted in pixels: pictures
// being decoded, sprites being parsed. Each piece of work holds its pixels
// for as long as it is in memory; a piece that does not fit beside those
// held waits on its thread, holding nothing, and one larger than the whole
// budget goes alone. The pieces holding the budget must never wait for it
// themselves (nor run, while they wait for their own tasks, a piece that
// would), so that they always end and give it back.
//
// Under a memory limit the budget is what fits in the work memory the limit
// leaves (platform::workMemoryUnderLimits), and the pieces are read one at a
// time, each taking its pixels before the next is read (readTurn). A piece
// whose size is known only once its input is read holds that input's bytes
// in the budget before it reads it (pixelsOfBytes, then Hold::growTo): the
// pieces waiting hold none of their input, and the one that has read its
// input and waits for its pixels has it counted, so a run holds as much with
// eight threads as with one.
//
// Under a memory limit the budget also decides how many threads the pool
// has: a piece that fits leaves room, and the pool takes a thread for each
// POOL_THREAD_BYTES_UNDER_LIMITS of it (no more than the processors call
// for), whose memory the budget gives up for good. Everything the budget
// admits, threads included, so stays within the work memory, at every
// limit; only a piece larger than the budget goes beyond it, alone, and
// such a piece never brings a thread in.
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
    // pixels: held until the Hold is made (or the piece needs none), so that
    // only one piece at a time is in memory without its pixels. Without a
    // limit, nothing waits here.
    std::unique_lock<std::mutex> readTurn();

    // The pixels that `bytes` of memory make at the budget's bytes a pixel
    // (rounded up).
    std::int64_t pixelsOfBytes(std::int64_t bytes) const;

    // Holds `pixels` of the budget for its lifetime, once they fit.
    class Hold {
    public:
        Hold() = default;
        Hold(WorkBudget& budget, std::int64_t pixels);
        ~Hold();
        // Holds `pixels` from now on if that is more than it holds, once they
        // fit beside the others' (or it is the only one held). It keeps what
        // it holds while it waits, so holds that all wait to grow would wait
        // for each other for ever: the first of them to see that goes on
        // instead, beyond the budget if need be, as a hold alone does.
        // Growing under the read turn, as the commands do, one hold at a
        // time waits to grow and the budget is kept.
        void growTo(std::int64_t pixels);
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        friend class WorkBudget;
        void grow(std::int64_t pixels, bool whole);

        WorkBudget* budget_ = nullptr;
        std::int64_t pixels_ = 0;
    };

    // Has `hold` hold at least `pixels`, the piece's whole size: a new hold
    // when it holds nothing yet, or the one it has grown (Hold::growTo).
    // Under a limit the room it leaves in the budget may bring threads into
    // the pool.
    void holdAtLeast(std::optional<Hold>& hold, std::int64_t pixels);

private:
    // Takes `pixels` more beside `held` already taken by the same piece;
    // `whole` when the piece then holds its whole size.
    void take(std::int64_t pixels, std::int64_t held, bool whole);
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
