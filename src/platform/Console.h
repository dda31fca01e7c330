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
