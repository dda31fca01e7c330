#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <oneapi/tbb/collaborative_call_once.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include "common/coroutines/WorkBudget.h"
#include "dededidid/sprite/cli/ConvertSpriteRun.h"

// The work ahead of a convert-sprite run. While the files are asked about,
// written and logged one after another in input order, the files after the
// one at hand are read and converted on the worker pool. That work stays in
// memory: nothing is written, logged or asked for a file before its turn, so
// a run that ends at one file leaves every later file as it was.
namespace ziredoro::dededidid::sprite::cli {

// One input as worked out ahead of its turn. The read step and the convert
// step each run once, on whichever thread comes first: a worker ahead of
// time, or the run itself when the file's turn has come (then it waits for a
// worker already at it, or runs the step itself).
struct AheadFile {
    tbb::collaborative_once_flag readOnce;
    tbb::collaborative_once_flag convertOnce;
    // Set at the end of a read step that read the file but took no room to
    // convert it: the run may find room later.
    std::atomic<bool> waitingForRoom{false};

    // Written by the read step.
    bool wasRead = false;  // false: not read (not needed ahead, no room, or stopped)
    // Read ahead of its turn (not at it).
    bool readAhead = false;
    std::vector<std::uint8_t> bytes;
    std::exception_ptr readFailure;
    bool copyable = false;
    // The room it needs: the pixels its header declares (under a memory
    // limit at least as many as its bytes make).
    std::int64_t pixels = 0;
    // The room it holds: none, its bytes' while it is read under a memory
    // limit, or `pixels`.
    std::optional<::ziredoro::common::coroutines::WorkBudget::Hold> room;
    bool roomTakenAhead = false;

    // Written by the convert step.
    std::vector<std::uint8_t> converted;
    std::exception_ptr convertFailure;

    // The run's own.
    bool roomTakenLater = false;
};

// The work ahead of the files of `options` from `first` on. Files past the
// one at hand are read and converted within a window of twice the worker
// threads, and of a bounded number of declared pixels. Under a memory limit
// that bound is sized from the memory the limit leaves, and the files are
// read ahead one at a time, in order: the next only once the one before has
// room to convert, or, when it had no room even to be read ahead, once its
// turn has come and counted it, so that no more than one file is held read
// but waiting, however many threads the run has, and the file at its turn
// is always counted before any later file is read.
class ConvertAhead {
public:
    // With `workAhead` false nothing is done ahead of its turn: each file
    // is read and converted at its turn, on the run's own thread.
    ConvertAhead(const ConvertSpriteOptions& options, std::int32_t first, bool workAhead = true);
    ConvertAhead(const ConvertAhead&) = delete;
    ConvertAhead& operator=(const ConvertAhead&) = delete;
    // Stops the work not yet begun and waits for what is running, so no
    // worker outlives the run (it ends here also when the run ends early).
    ~ConvertAhead();

    // Starts the work ahead for the files up to the window past `index`.
    void startUpTo(std::int32_t index);
    // File `index` read, by its read step, or right here when that step did
    // not read it (it was not needed ahead of its turn).
    AheadFile& read(std::int32_t index);
    // File `index` converted (read() first): the sprite's bytes, or its
    // failure rethrown.
    std::vector<std::uint8_t> takeConverted(std::int32_t index);
    // File `index` is not converted after all: its work ahead is prevented,
    // or waited for when it is under way. Then done().
    void skip(std::int32_t index);
    // File `index` is through: its memory and room are given back, and files
    // waiting for room start converting while there is room.
    void done(std::int32_t index);

private:
    AheadFile& file(std::int32_t index) { return files_[static_cast<std::size_t>(index - first_)]; }

    // Runs the body as a task of the run's pool, so that work it maps stays
    // with it.
    template <class F>
    void inPool(F&& body);

    void aheadTask(std::int32_t index);
    // Under a memory limit: starts reading the next file of the window
    // unless the file last started is still without room (read ahead
    // without room to convert, or left to be read at its turn), and lets
    // file `index` go on once it has room.
    void continueChain();
    void releaseChain(std::int32_t index);
    // Whether file `index` needs no reading ahead: under -x its output is
    // there already, so it will be skipped (and is read at its turn if not).
    bool notNeededAhead(std::int32_t index) const;
    // Reads the file, sees whether it can be copied as it is, counts its
    // pixels and, ahead of its turn, takes room to convert it when there is.
    // Under a memory limit its bytes are counted before it is read: ahead
    // of its turn only when they fit (otherwise it is left to its turn).
    void readStep(AheadFile& f, std::int32_t index, bool atItsTurn);
    void convertStep(AheadFile& f, std::int32_t index);

    const ConvertSpriteOptions& options_;
    const std::int32_t first_;
    const std::int32_t end_;
    const std::unique_ptr<AheadFile[]> files_;
    std::int32_t started_;
    tbb::task_arena* const arena_;
    const bool limited_;
    const bool workAhead_;
    // The declared pixels the files read and converted hold together. Under
    // a memory limit it also decides how many threads the pool has (see
    // WorkBudget).
    ::ziredoro::common::coroutines::WorkBudget budget_;
    // Under a memory limit: where the window ends, and the file started
    // last that has yet to get its room (-1: none, the next may be read).
    std::mutex chainMutex_;
    std::int32_t windowEnd_;
    std::int32_t chainHolder_ = -1;
    std::atomic<bool> stopping_{false};
    tbb::task_group group_;
};

}  // namespace ziredoro::dededidid::sprite::cli
