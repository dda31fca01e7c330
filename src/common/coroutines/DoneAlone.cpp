#include "common/coroutines/DoneAlone.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>

#include "common/coroutines/MapAsync.h"
#include "common/exceptions/Exception.h"
#include "common/exceptions/OutOfMemory.h"

namespace ziredoro::common::coroutines {

namespace {

// The pieces of work in flight and the piece done alone, for the whole
// process (drop mode runs several commands' pieces at once).
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    int inFlight = 0;
    int waitingToBeAlone = 0;
    bool alone = false;
    // Whether a piece has been in flight since the heap's free top was last
    // given back: only then has anything freed memory the heap keeps that
    // a run on one processor would not have kept either.
    bool inFlightSinceGivenBack = true;
    // The least need of a piece that ran out of memory alone.
    std::size_t leastNeedFailedAlone = std::numeric_limits<std::size_t>::max();
#ifdef RODODIRU_TEST_SEAMS
    void (*heldBack)() = nullptr;
    void (*givenBack)() = nullptr;
#endif
};

Gate& gate() {
    // Never destroyed: pool threads may use it until the process ends.
    static Gate* const made = new Gate;
    return *made;
}

// The pieces this thread is inside of, and whether its work is a first
// attempt.
thread_local int tlsPieces = 0;
thread_local bool tlsFirstAttempt = false;

}  // namespace

bool ranOutOfMemory(const std::exception& failure) noexcept {
    if (dynamic_cast<const std::bad_alloc*>(&failure) != nullptr) return true;
    if (dynamic_cast<const exceptions::OutOfMemory*>(&failure) != nullptr) return true;
    if (const auto* system = dynamic_cast<const std::system_error*>(&failure);
        system != nullptr && system->code() == std::errc::not_enough_memory) {
        return true;
    }
    const auto* own = dynamic_cast<const ::ziredoro::Exception*>(&failure);
    return own != nullptr && own->cause() && ranOutOfMemory(own->cause());
}

bool ranOutOfMemory(const std::exception_ptr& failure) noexcept {
    if (!failure) return false;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return ranOutOfMemory(e);
    } catch (...) {
        return false;
    }
}

bool mayBeDoneAgainAlone() noexcept { return tlsFirstAttempt && !platform::workingAlone(); }

bool mayHaveCompany() noexcept {
    return platform::underMemoryLimits() && !platform::workingAlone() && poolMayHaveThreadsOfItsOwn();
}

PieceOfWork::PieceOfWork(std::optional<std::size_t> need) {
    if (tlsPieces > 0 || platform::workingAlone()) {
        ++tlsPieces;
        return;
    }
    Gate& g = gate();
    std::unique_lock lock(g.mutex);
    g.changed.wait(lock, [&] { return !g.alone && g.waitingToBeAlone == 0; });
    // Decided once the piece may start: a piece done alone meanwhile may
    // have run out of memory with no more need.
    if (need && *need >= g.leastNeedFailedAlone) {
        takenIn_ = false;
        return;
    }
    ++g.inFlight;
    g.inFlightSinceGivenBack = true;
    ++tlsPieces;
    counted_ = true;
}

PieceOfWork::~PieceOfWork() {
    if (!takenIn_) return;
    --tlsPieces;
    if (!counted_) return;
    Gate& g = gate();
    {
        const std::lock_guard lock(g.mutex);
        --g.inFlight;
    }
    g.changed.notify_all();
}

Alone::Alone() : gated_(tlsPieces == 0) {
    // Inside a piece of its own, the thread would wait for itself; two such
    // threads, for each other. There it only does its parts one at a time.
    if (!gated_) return;
    Gate& g = gate();
    std::unique_lock lock(g.mutex);
    ++g.waitingToBeAlone;
    g.changed.wait(lock, [&] {
        const bool mayGo = !g.alone && g.inFlight == 0;
#ifdef RODODIRU_TEST_SEAMS
        if (!mayGo && g.inFlight > 0 && g.heldBack != nullptr) g.heldBack();
#endif
        return mayGo;
    });
    --g.waitingToBeAlone;
    g.alone = true;
    const bool giveBack = std::exchange(g.inFlightSinceGivenBack, false);
#ifdef RODODIRU_TEST_SEAMS
    void (*const givenBack)() = g.givenBack;
#endif
    lock.unlock();
    // What the pieces in flight freed, back to the system where it can be.
    // After pieces done alone one after another, as on one processor, the
    // heap keeps what the last freed for the next: given back, each piece
    // would fault its every page in anew (a batch of sprites of one 700x700
    // frame that all failed alone took 12 times as long on four processors
    // as on one).
    if (giveBack) {
#ifdef RODODIRU_TEST_SEAMS
        if (givenBack != nullptr) givenBack();
#endif
        platform::giveBackFreeHeapUnderLimits();
    }
}

Alone::~Alone() {
    if (!gated_) return;
    Gate& g = gate();
    {
        const std::lock_guard lock(g.mutex);
        g.alone = false;
    }
    g.changed.notify_all();
}

#ifdef RODODIRU_TEST_SEAMS
void setAloneHeldBackObserverForTesting(void (*observer)()) {
    Gate& g = gate();
    const std::lock_guard lock(g.mutex);
    g.heldBack = observer;
}

void setHeapGivenBackObserverForTesting(void (*observer)()) {
    Gate& g = gate();
    const std::lock_guard lock(g.mutex);
    g.givenBack = observer;
}

void forgetRunningOutOfMemoryAloneForTesting() {
    Gate& g = gate();
    const std::lock_guard lock(g.mutex);
    g.leastNeedFailedAlone = std::numeric_limits<std::size_t>::max();
}
#endif

namespace detail {

void ranOutOfMemoryAlone(std::optional<std::size_t> need) noexcept {
    if (!need) return;
    Gate& g = gate();
    const std::lock_guard lock(g.mutex);
    g.leastNeedFailedAlone = std::min(g.leastNeedFailedAlone, *need);
}

FirstAttempt::FirstAttempt() noexcept : previous_(tlsFirstAttempt) { tlsFirstAttempt = true; }
FirstAttempt::~FirstAttempt() { tlsFirstAttempt = previous_; }

}  // namespace detail

}  // namespace ziredoro::common::coroutines
