#include "platform/InFlightFiles.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <thread>

namespace ziredoro::platform {

namespace {

// A slot goes FREE -> CLAIMED (its path being written) -> CREATING (the
// file being made, on a thread that holds the interrupt signals back) ->
// CREATED -> FREE again, or REMOVING once the ending has taken it.
enum SlotState : int { FREE, CLAIMED, CREATING, CREATED, REMOVING };

struct Slot {
    std::atomic<int> state{FREE};
    char path[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");

// Written once at start, before the handler is installed and before any
// other thread runs; only read afterwards.
Slot* slots = nullptr;
std::size_t slotCount = 0;

// NOT_ENDING, then REMOVING_FILES while one thread removes the files, then
// FILES_REMOVED.
enum Ending : int { NOT_ENDING, REMOVING_FILES, FILES_REMOVED };
std::atomic<int> ending{NOT_ENDING};

void removeRecordedFiles() noexcept {
    for (std::size_t i = 0; i < slotCount; ++i) {
        Slot& slot = slots[i];
        int state = slot.state.load();
        // The maker holds the signals back, so it runs on another thread and
        // is done after one open().
        while (state == CREATING) state = slot.state.load();
        if (state == CREATED && slot.state.compare_exchange_strong(state, REMOVING)) ::unlink(slot.path);
    }
}

// Removes the files once; a second caller waits until they are gone.
void endOnce() noexcept {
    int expected = NOT_ENDING;
    if (ending.compare_exchange_strong(expected, REMOVING_FILES)) {
        removeRecordedFiles();
        ending.store(FILES_REMOVED);
        return;
    }
    while (ending.load() != FILES_REMOVED) {
    }
}

extern "C" void onInterrupt(int signal) {
    const int savedErrno = errno;
    endOnce();
    // Ends the process by the same signal: default action, sent again; it
    // arrives as soon as this handler returns and unblocks it.
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    ::sigaction(signal, &defaultAction, nullptr);
    ::raise(signal);
    errno = savedErrno;
}

sigset_t interruptSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

int claimSlot(const std::string& path) {
    for (;;) {
        for (std::size_t i = 0; i < slotCount; ++i) {
            int expected = FREE;
            if (slots[i].state.compare_exchange_strong(expected, CLAIMED)) {
                std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
                return static_cast<int>(i);
            }
        }
        std::this_thread::yield();
    }
}

[[noreturn]] void waitForTheEnd() {
    for (;;) ::pause();
}

}  // namespace

void installInterruptCleanup(std::size_t count) {
    if (slots != nullptr || count == 0) return;
    slots = new Slot[count];
    slotCount = count;
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    action.sa_mask = interruptSignals();
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM}) {
        struct sigaction old {};
        if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        ::sigaction(signal, &action, nullptr);
    }
}

void removeFilesInFlight() noexcept {
    if (slotCount > 0) endOnce();
}

InFlightFile& InFlightFile::operator=(InFlightFile&& other) noexcept {
    if (this != &other) {
        forget();
        slot_ = other.slot_;
        other.slot_ = -1;
    }
    return *this;
}

int InFlightFile::create(const std::string& path, uint32_t mode, fs::UniqueFd& out) {
    forget();
    if (slotCount == 0) return fs::createExclusive(path, mode, out);
    if (path.size() >= PATH_MAX) return ENAMETOOLONG;
    const int index = claimSlot(path);
    Slot& slot = slots[index];

    // Held back on this thread while the file is made, so that the handler
    // never waits for this very thread.
    const sigset_t held = interruptSignals();
    sigset_t previous;
    ::pthread_sigmask(SIG_BLOCK, &held, &previous);
    slot.state.store(CREATING);
    // The handler sets the ending before it reads the slots, and this thread
    // marks its slot before it reads the ending: either the handler sees the
    // file being made, or no file is made.
    if (ending.load() != NOT_ENDING) {
        slot.state.store(FREE);
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        waitForTheEnd();
    }
    const int err = fs::createExclusive(path, mode, out);
    slot.state.store(err == 0 ? CREATED : FREE);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (err == 0) slot_ = index;
    return err;
}

void InFlightFile::forget() noexcept {
    if (slot_ < 0) return;
    int expected = CREATED;
    // A slot the ending has taken stays with it: the process ends.
    slots[slot_].state.compare_exchange_strong(expected, FREE);
    slot_ = -1;
}

}  // namespace ziredoro::platform
