#include "common/coroutines/DoneAlone.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "common/coroutines/MapAsync.h"
#include "common/exceptions/Exception.h"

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

bool ranOutOfMemory(std::string_view message) noexcept {
    return message.find("out of memory") != std::string_view::npos ||
           message.find(std::strerror(ENOMEM)) != std::string_view::npos;
}

bool ranOutOfMemory(const std::exception& failure) noexcept {
    if (dynamic_cast<const std::bad_alloc*>(&failure) != nullptr) return true;
    if (ranOutOfMemory(std::string_view(failure.what()))) return true;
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

bool mayHaveCompany() noexcept { return !platform::workingAlone() && poolMayHaveThreadsOfItsOwn(); }

PieceOfWork::PieceOfWork() : counted_(tlsPieces++ == 0 && !platform::workingAlone()) {
    if (!counted_) return;
    Gate& g = gate();
    std::unique_lock lock(g.mutex);
    g.changed.wait(lock, [&] { return !g.alone && g.waitingToBeAlone == 0; });
    ++g.inFlight;
}

PieceOfWork::~PieceOfWork() {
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
    g.changed.wait(lock, [&] { return !g.alone && g.inFlight == 0; });
    --g.waitingToBeAlone;
    g.alone = true;
    lock.unlock();
    // What the pieces in flight freed, back to the system where it can be.
    platform::giveBackFreeHeapUnderLimits();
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

namespace detail {

FirstAttempt::FirstAttempt() noexcept : previous_(tlsFirstAttempt) { tlsFirstAttempt = true; }
FirstAttempt::~FirstAttempt() { tlsFirstAttempt = previous_; }

}  // namespace detail

}  // namespace ziredoro::common::coroutines
