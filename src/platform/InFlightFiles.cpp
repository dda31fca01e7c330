#include "platform/InFlightFiles.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <mutex>

#include "platform/cpu/Cpu.h"

namespace ziredoro::platform {

namespace {

// A slot goes FREE -> CLAIMED (its path being written) -> CREATING (the
// entry being made, on a thread that holds the interrupt signals back) ->
// CREATED -> FREE again, or REMOVING once the ending has taken it. A file's
// slot is CREATING again while the file is renamed onto its target (FREE
// once it is, CREATED if not), and stays REMOVING once the ending has it; a
// folder's goes back to CREATED when the folder holds anything, or to
// REMOVED once it is gone.
enum SlotState : int { FREE, CLAIMED, CREATING, CREATED, REMOVING, REMOVED };

}  // namespace

// A temporary file in flight or a folder the run made. Each kind has a list
// of slots that only grows: the handler may walk it at any moment, so a slot
// is never freed, and one let go is taken again by the next entry. A file
// holds its slot only while it is written: each output is renamed onto its
// name as soon as its bytes are in, so the files' list is as long as the most
// writes the run had in flight at once.
struct RecordSlot {
    std::atomic<int> state{FREE};
    int dir = -1;
    char name[NAME_MAX + 1];
    RecordSlot* next = nullptr;  // set before the slot is in the list, never changed
    RecordSlot* nextFree = nullptr;  // in its list's free slots; the handler never reads it
};

namespace {

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");

// Set once at start, before the handler is installed and before any other
// thread runs; only read afterwards.
bool installed = false;

// The slots of one kind: all of them, newest first, for the handler to
// walk; and those let go, for the next entry to take at once, without a
// search of the whole list, so that taking one costs the same however many
// slots the list holds.
struct SlotList {
    std::atomic<RecordSlot*> all{nullptr};
    std::mutex freeMutex;
    RecordSlot* firstFree = nullptr;
};
static_assert(std::atomic<RecordSlot*>::is_always_lock_free, "the signal handler walks the lists");

SlotList fileSlots;
SlotList folderSlots;

// NOT_ENDING, then REMOVING_FILES while one thread removes the files, then
// FILES_REMOVED.
enum Ending : int { NOT_ENDING, REMOVING_FILES, FILES_REMOVED };
std::atomic<int> ending{NOT_ENDING};
// The interrupt signal being handled, 0 while none is.
std::atomic<int> interruptedBy{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler writes it");


#ifdef RODODIRU_TEST_SEAMS
std::atomic<void (*)(InterruptStep)> interruptStep{nullptr};
void reached(InterruptStep step) noexcept {
    if (void (*const told)(InterruptStep) = interruptStep.load()) told(step);
}
#else
inline void reached(InterruptStep) noexcept {}
#endif

void removeRecordedFiles() noexcept {
    for (RecordSlot* slot = fileSlots.all.load(); slot != nullptr; slot = slot->next) {
        int state = slot->state.load();
        for (;;) {
            // The maker or renamer holds the signals back, so it runs on
            // another thread and is done after one open() or rename().
            while (state == CREATING) state = slot->state.load();
            if (state != CREATED) break;
            reached(InterruptStep::SLOT_READ);
            // A rename may mark the file busy between the read and the
            // take: it then finds the ending and gives the file back as
            // made, so a take that fails reads the slot again (the failed
            // exchange leaves its state in `state`).
            const bool taken = slot->state.compare_exchange_strong(state, REMOVING);
            reached(InterruptStep::SLOT_TRIED);
            if (taken) {
                ::unlinkat(slot->dir, slot->name, 0);
                break;
            }
        }
    }
}

// Removes the recorded folders that are empty, after the files (a folder
// whose only entry was a temporary file is empty now). rmdir refuses a folder
// that holds anything, so each pass removes the innermost empty ones, and the
// next pass the folders they were in, until a pass removes none.
void removeRecordedFolders() noexcept {
    for (bool removedOne = true; removedOne;) {
        removedOne = false;
        for (RecordSlot* slot = folderSlots.all.load(); slot != nullptr; slot = slot->next) {
            int state = slot->state.load();
            // The maker holds the signals back, so it runs on another thread
            // and is done after one mkdir().
            while (state == CREATING) state = slot->state.load();
            // Taken while its name is read, so that it is not let go and
            // taken by another folder meanwhile.
            if (state != CREATED || !slot->state.compare_exchange_strong(state, REMOVING)) continue;
            if (::unlinkat(slot->dir, slot->name, AT_REMOVEDIR) == 0) {
                removedOne = true;
                slot->state.store(REMOVED);
            } else {
                slot->state.store(CREATED);
            }
        }
    }
}

// Removes the files and folders once; a second caller waits until they are
// gone.
void endOnce() noexcept {
    int expected = NOT_ENDING;
    if (ending.compare_exchange_strong(expected, REMOVING_FILES)) {
        removeRecordedFiles();
        removeRecordedFolders();
        ending.store(FILES_REMOVED);
        return;
    }
    while (ending.load() != FILES_REMOVED) {
    }
}

extern "C" void onInterrupt(int signal) {
    const int savedErrno = errno;
    // Marked first: from here on the process may end only by a signal, so a
    // thread that finishes the run meanwhile waits instead of exiting with a
    // status (see awaitInterruptEnd).
    int none = 0;
    interruptedBy.compare_exchange_strong(none, signal);
    endOnce();
    // Ends the process by the same signal: default action, then sent to the
    // whole process, not to this thread. This thread holds the signal back
    // until its handler returns, and a thread that is descheduled here could
    // otherwise let the others finish the run and exit with a status first;
    // sent to the process, the kernel ends every thread at once through any
    // thread that does not hold it back.
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    ::sigaction(signal, &defaultAction, nullptr);
    ::kill(::getpid(), signal);
    errno = savedErrno;
}

// Puts a new slot, in the given state, at the head of a list.
RecordSlot* pushSlot(SlotList& list, int state) {
    auto* slot = new RecordSlot();
    slot->state.store(state);
    RecordSlot* head = list.all.load();
    do {
        slot->next = head;
    } while (!list.all.compare_exchange_weak(head, slot));
    return slot;
}

// Gives a slot that has just gone FREE back to its list's free slots.
void letGo(SlotList& list, RecordSlot* slot) noexcept {
    const std::lock_guard lock(list.freeMutex);
    slot->nextFree = list.firstFree;
    list.firstFree = slot;
}

// A free slot of the list, claimed for the entry `name` of the folder `dir`;
// a new one when none is free.
RecordSlot* claimSlot(SlotList& list, int dir, const std::string& name) {
    RecordSlot* slot = nullptr;
    {
        const std::lock_guard lock(list.freeMutex);
        slot = list.firstFree;
        if (slot != nullptr) list.firstFree = slot->nextFree;
    }
    if (slot != nullptr) {
        slot->state.store(CLAIMED);
    } else {
        slot = pushSlot(list, CLAIMED);
    }
    slot->dir = dir;
    std::memcpy(slot->name, name.c_str(), name.size() + 1);
    return slot;
}

[[noreturn]] void waitForTheEnd() {
    for (;;) ::pause();
}

}  // namespace

#ifdef RODODIRU_TEST_SEAMS
void setInterruptStepForTesting(void (*step)(InterruptStep)) { interruptStep.store(step); }
#endif

void installInterruptCleanup(std::size_t count) {
    if (installed || count == 0) return;
    installed = true;
    for (std::size_t i = 0; i < count; ++i) letGo(fileSlots, pushSlot(fileSlots, FREE));
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    action.sa_mask = interruptSignalSet();
    action.sa_flags = SA_RESTART;
    for (const int signal : INTERRUPT_SIGNALS) {
        struct sigaction old {};
        if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        ::sigaction(signal, &action, nullptr);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
}

void removeFilesInFlight() noexcept {
    if (!installed) return;
    // Held back on this thread while it removes the files: a handler run
    // here would wait for the ending, and only the frame it interrupted
    // could finish it. A signal sent meanwhile waits, and once the files are
    // gone it ends the process (the handler finds the ending done).
    const sigset_t held = interruptSignalSet();
    sigset_t previous;
    ::pthread_sigmask(SIG_BLOCK, &held, &previous);
    endOnce();
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void awaitInterruptEnd() noexcept {
    if (interruptedBy.load() != 0) waitForTheEnd();
}

InFlightFile& InFlightFile::operator=(InFlightFile&& other) noexcept {
    if (this != &other) {
        forget();
        slot_ = other.slot_;
        other.slot_ = nullptr;
    }
    return *this;
}

int InFlightFile::create(const fs::UniqueFd& dir, const std::string& name, uint32_t mode, fs::UniqueFd& out) {
    forget();
    if (!installed) return fs::createExclusiveAt(dir, name, mode, out);
    if (name.size() > NAME_MAX) return ENAMETOOLONG;
    RecordSlot& slot = *claimSlot(fileSlots, dir.get(), name);

    // Held back on this thread while the file is made, so that the handler
    // never waits for this very thread.
    const sigset_t held = interruptSignalSet();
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
    const int err = fs::createExclusiveAt(dir, name, mode, out);
    slot.state.store(err == 0 ? CREATED : FREE);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (err != 0) {
        letGo(fileSlots, &slot);
        return err;
    }
    slot_ = &slot;
    return 0;
}

int InFlightFile::renameOnto(const fs::UniqueFd& dir, const std::string& name, const std::string& target,
                             bool replace) {
    if (slot_ == nullptr) return fs::renameAt(dir, name, target, replace);
    // As in create(): the handler sets the ending before it reads the slots,
    // and this thread marks its slot busy before it reads the ending, so
    // either the handler waits for the rename's outcome, or nothing is
    // renamed and the handler removes the file.
    const sigset_t held = interruptSignalSet();
    sigset_t previous;
    ::pthread_sigmask(SIG_BLOCK, &held, &previous);
    int expected = CREATED;
    if (!slot_->state.compare_exchange_strong(expected, CREATING)) {
        // The ending has taken it.
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        waitForTheEnd();
    }
    reached(InterruptStep::RENAME_MARKED);
    if (ending.load() != NOT_ENDING) {
        slot_->state.store(CREATED);
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        waitForTheEnd();
    }
    const int err = fs::renameAt(dir, name, target, replace);
    slot_->state.store(err == 0 ? FREE : CREATED);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (err != 0) return err;
    letGo(fileSlots, slot_);
    slot_ = nullptr;
    return 0;
}

void InFlightFile::forget() noexcept {
    if (slot_ == nullptr) return;
    int expected = CREATED;
    // A slot the ending has taken stays with it: the process ends.
    if (slot_->state.compare_exchange_strong(expected, FREE)) letGo(fileSlots, slot_);
    slot_ = nullptr;
}

MadeFolder& MadeFolder::operator=(MadeFolder&& other) noexcept {
    if (this != &other) {
        forget();
        slot_ = other.slot_;
        other.slot_ = nullptr;
    }
    return *this;
}

int MadeFolder::make(const fs::UniqueFd& dir, const std::string& name) {
    forget();
    if (!installed) return fs::makeDirectoryAt(dir, name);
    if (name.size() > NAME_MAX) return ENAMETOOLONG;
    RecordSlot* slot = claimSlot(folderSlots, dir.get(), name);

    // As for a file: held back on this thread while the folder is made, and
    // no folder made once the ending has begun.
    const sigset_t held = interruptSignalSet();
    sigset_t previous;
    ::pthread_sigmask(SIG_BLOCK, &held, &previous);
    slot->state.store(CREATING);
    if (ending.load() != NOT_ENDING) {
        slot->state.store(FREE);
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        waitForTheEnd();
    }
    const int err = fs::makeDirectoryAt(dir, name);
    slot->state.store(err == 0 ? CREATED : FREE);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (err != 0) {
        letGo(folderSlots, slot);
        return err;
    }
    slot_ = slot;
    return 0;
}

void MadeFolder::forget() noexcept {
    if (slot_ == nullptr) return;
    // REMOVING lasts one rmdir() of the ending, on another thread (or on
    // this one, which then ends before it comes back here); a folder the
    // ending removed keeps its slot: the process ends.
    int expected = CREATED;
    while (!slot_->state.compare_exchange_weak(expected, FREE) && expected != REMOVED) expected = CREATED;
    if (expected != REMOVED) letGo(folderSlots, slot_);
    slot_ = nullptr;
}

}  // namespace ziredoro::platform
