#pragma once

#include <optional>
#include <signal.h>
#include <string_view>

namespace ziredoro::platform {

// Width of the terminal on standard output in character cells; none when
// standard output is not a terminal or the query fails.
std::optional<int> consoleWidth();

// Height of the terminal on standard output in rows; none as for the width.
std::optional<int> consoleHeight();

// Whether standard output is a terminal.
bool stdoutIsTerminal();
// Whether standard input is a terminal.
bool stdinIsTerminal();
// Whether this process is in the foreground of its terminal: the terminal on
// standard input is the process's controlling terminal and its foreground
// process group is the process's own. A job a shell runs in the background
// is not (and it stops, SIGTTIN, when it reads that terminal); a shell can
// move a job between the two at any time, so ask each time it matters.
bool inTerminalForeground();

// While it lives, a read of the controlling terminal by this thread from the
// background fails (EIO) instead of stopping the whole process (SIGTTIN),
// for a read that may as well be given up then; in the foreground the read
// is as usual. Only this thread's signal mask changes, and it comes back as
// it was.
class NoStopForBackgroundRead {
public:
    NoStopForBackgroundRead() noexcept;
    ~NoStopForBackgroundRead();
    NoStopForBackgroundRead(const NoStopForBackgroundRead&) = delete;
    NoStopForBackgroundRead& operator=(const NoStopForBackgroundRead&) = delete;

private:
    sigset_t saved_{};
    bool restore_ = false;
};

// Writes all bytes to standard output with as few write calls as possible
// (one, normally), after flushing what C stdio still buffers for it. A short
// write is continued, and a non-blocking output that is full is waited for,
// so every byte goes out. Real errors end the write and are ignored, a
// reader that has gone away (closed pipe) included: the process is never
// ended by SIGPIPE here.
void writeStdout(std::string_view bytes);

// While it lives, a write by this thread to a pipe without a reader fails
// with EPIPE instead of raising SIGPIPE. Call writeFailed() after a failed
// write: the SIGPIPE it raised is then taken away before the thread's old
// signal mask comes back. Other threads and the process-wide disposition are
// untouched; a thread that already blocks SIGPIPE keeps its own pending one.
class NoBrokenPipeSignal {
public:
    NoBrokenPipeSignal() noexcept;
    ~NoBrokenPipeSignal();
    NoBrokenPipeSignal(const NoBrokenPipeSignal&) = delete;
    NoBrokenPipeSignal& operator=(const NoBrokenPipeSignal&) = delete;

    void writeFailed() noexcept { writeFailed_ = true; }

private:
    sigset_t saved_{};
    bool restore_ = false;      // the mask was changed and must come back
    bool ownsSignal_ = false;   // SIGPIPE was not blocked before: a pending one is ours
    bool writeFailed_ = false;
};

}  // namespace ziredoro::platform
