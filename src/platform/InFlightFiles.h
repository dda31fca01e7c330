#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Fs.h"

// The temporary files a run has in flight, and what becomes of them when the
// run is interrupted: a SIGINT or SIGTERM handler removes every one of them
// and then ends the process by the same signal, so that a calling shell sees
// an interrupted run (status 130 or 143) and stops its loop. The record is a
// fixed array made once at start; the handler only reads it and calls
// unlink(), both safe inside a signal handler, while the other threads may
// keep going.
namespace ziredoro::platform {

// Makes the record with room for `slots` files in flight at once (one for
// each thread that writes; a writer waits for a free slot when all are
// taken) and installs the handler for SIGINT and SIGTERM, except for a
// signal the process was started to ignore. Call once, at start, before any
// other thread runs. Without it files are made unrecorded.
void installInterruptCleanup(std::size_t slots);

// Removes every temporary file in flight and keeps new ones from being made;
// for an early end of the process, which must follow at once.
void removeFilesInFlight() noexcept;

// One temporary file of the run, recorded from just before it is made until
// it has been renamed or removed.
class InFlightFile {
public:
    InFlightFile() = default;
    // Forgets the file, leaving it as it is.
    ~InFlightFile() { forget(); }
    InFlightFile(InFlightFile&& other) noexcept : slot_(other.slot_) { other.slot_ = -1; }
    InFlightFile& operator=(InFlightFile&& other) noexcept;
    InFlightFile(const InFlightFile&) = delete;
    InFlightFile& operator=(const InFlightFile&) = delete;

    // Records the path, then makes the file as fs::createExclusive does and
    // answers the same. The record goes again when the file cannot be made.
    // Once the run is ending no file is made: the calling thread waits for
    // the end.
    int create(const std::string& path, uint32_t mode, fs::UniqueFd& out);
    // Drops the record: the file has been renamed or removed.
    void forget() noexcept;

private:
    int slot_ = -1;
};

}  // namespace ziredoro::platform
