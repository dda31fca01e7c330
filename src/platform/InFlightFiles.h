#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Fs.h"

// The temporary files a run has in flight and the folders it made that may
// still be empty, and what becomes of them when the run is interrupted: a
// handler for SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGXCPU (a CPU-time limit
// reached) removes every temporary file, then every recorded folder that is
// empty by then, innermost first, and then ends the process by the same
// signal, so that a calling shell sees an interrupted run (status 128 + the
// signal) and stops its loop. Each record is a list that only grows (a node
// let go is taken again, never freed); the handler only reads them and calls
// unlinkat(), all safe inside a signal handler, while the other threads may
// keep going. Each entry is recorded by the folder handle it was made in and
// its name there, so it is removed from the very folder it was made in,
// whatever has been renamed or linked meanwhile. A folder that was there
// before the run is never recorded, and rmdir never removes one that holds
// anything.
namespace ziredoro::platform {

struct RecordSlot;

// Makes the record with room for `slots` files in flight at once (one for
// each thread that writes; it grows should more be) and installs the
// handler for the interrupt signals, except for a signal the process was
// started to ignore (a run under nohup keeps ignoring SIGHUP). SIGXFSZ is
// ignored from then on, so that a write past the file-size limit fails with
// EFBIG like any other failed write instead of killing the process. Call
// once, at start, before any other thread runs. Without it files are made
// unrecorded.
void installInterruptCleanup(std::size_t slots);

// Removes every temporary file in flight, then every recorded folder that is
// empty, and keeps new ones from being made; for an early end of the process,
// which must follow at once. The interrupt signals are held back on the
// calling thread meanwhile: one that comes then ends the process by that
// signal as soon as the files are gone.
void removeFilesInFlight() noexcept;

// For the normal end of the process: when an interrupt is being handled, the
// process ends by that signal and never by a status, so this waits for that
// end (forever, on this thread). Otherwise it answers at once.
void awaitInterruptEnd() noexcept;

// One temporary file of the run, recorded from just before it is made until
// it has been renamed or removed.
class InFlightFile {
public:
    InFlightFile() = default;
    // Forgets the file, leaving it as it is.
    ~InFlightFile() { forget(); }
    InFlightFile(InFlightFile&& other) noexcept : slot_(other.slot_) { other.slot_ = nullptr; }
    InFlightFile& operator=(InFlightFile&& other) noexcept;
    InFlightFile(const InFlightFile&) = delete;
    InFlightFile& operator=(const InFlightFile&) = delete;

    // Records the folder handle and the name, then makes the file as
    // fs::createExclusiveAt does and answers the same. The record goes again
    // when the file cannot be made. The folder handle must stay open until
    // the record is dropped. Once the run is ending no file is made: the
    // calling thread waits for the end.
    int create(const fs::UniqueFd& dir, const std::string& name, uint32_t mode, fs::UniqueFd& out);
    // Renames the recorded file (`name` in the folder `dir` it was made in)
    // onto `target` as fs::renameAt does and answers the same, dropping the
    // record when it is renamed. Unrecorded, it only renames. As a file is
    // made: held back from the interrupt while it is renamed, and once the
    // run is ending no file is renamed (the ending removes it): the calling
    // thread waits for the end.
    int renameOnto(const fs::UniqueFd& dir, const std::string& name, const std::string& target, bool replace);
    // Drops the record: the file has been renamed or removed.
    void forget() noexcept;

private:
    RecordSlot* slot_ = nullptr;
};


// One folder the run made, recorded from just before it is made until the run
// is done with it (it received a file, or it was removed again).
class MadeFolder {
public:
    MadeFolder() = default;
    // Forgets the folder, leaving it as it is.
    ~MadeFolder() { forget(); }
    MadeFolder(MadeFolder&& other) noexcept : slot_(other.slot_) { other.slot_ = nullptr; }
    MadeFolder& operator=(MadeFolder&& other) noexcept;
    MadeFolder(const MadeFolder&) = delete;
    MadeFolder& operator=(const MadeFolder&) = delete;

    // Records the folder handle and the name, then makes the folder as
    // fs::makeDirectoryAt does and answers the same. The record goes again
    // when the folder cannot be made (also when something is there already).
    // The folder handle must stay open until the record is dropped. Once the
    // run is ending no folder is made: the calling thread waits for the end.
    int make(const fs::UniqueFd& dir, const std::string& name);
    // Drops the record.
    void forget() noexcept;

private:
    RecordSlot* slot_ = nullptr;
};

// Test seam: in the test build only, the moments at which an ending and a
// rename of the same file meet are told to the function set here (null: to
// none) on the thread that reaches each, so that a test can put the two
// threads in an order that chance rarely gives. The ending tells them inside
// the signal handler. The program users run has no such function.
enum class InterruptStep {
    // The ending has read a file's slot as made, and is about to take it.
    SLOT_READ,
    // The ending has tried to take that slot, whether or not it could.
    SLOT_TRIED,
    // A rename has marked its slot busy, and is about to read the ending.
    RENAME_MARKED,
};
#ifdef RODODIRU_TEST_SEAMS
void setInterruptStepForTesting(void (*step)(InterruptStep));
#endif

}  // namespace ziredoro::platform
