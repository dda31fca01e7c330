#include "platform/Console.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace ziredoro::platform {

std::optional<int> consoleWidth() {
    winsize ws{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return std::nullopt;
    return static_cast<int>(ws.ws_col);
}

std::optional<int> consoleHeight() {
    winsize ws{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0) return std::nullopt;
    return static_cast<int>(ws.ws_row);
}

bool stdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

bool stdinIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

bool inTerminalForeground() {
    // Fails (-1) for a terminal that is not the process's controlling one.
    const pid_t foreground = ::tcgetpgrp(STDIN_FILENO);
    return foreground != -1 && foreground == ::getpgrp();
}

NoStopForBackgroundRead::NoStopForBackgroundRead() noexcept {
    // The terminal driver sends no SIGTTIN to a reader that blocks it, and
    // fails the read instead.
    sigset_t input;
    sigemptyset(&input);
    sigaddset(&input, SIGTTIN);
    restore_ = ::pthread_sigmask(SIG_BLOCK, &input, &saved_) == 0;
}

NoStopForBackgroundRead::~NoStopForBackgroundRead() {
    if (restore_) ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

namespace {

// Waits until standard output takes bytes again (or reports an error, which
// the next write then meets).
bool waitUntilWritable() {
    pollfd out{STDOUT_FILENO, POLLOUT, 0};
    for (;;) {
        if (::poll(&out, 1, -1) >= 0) return true;
        if (errno != EINTR) return false;
    }
}

sigset_t brokenPipeOnly() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

}  // namespace

NoBrokenPipeSignal::NoBrokenPipeSignal() noexcept {
    const sigset_t pipeOnly = brokenPipeOnly();
    restore_ = ::pthread_sigmask(SIG_BLOCK, &pipeOnly, &saved_) == 0;
    ownsSignal_ = restore_ && sigismember(&saved_, SIGPIPE) == 0;
}

NoBrokenPipeSignal::~NoBrokenPipeSignal() {
    if (!restore_) return;
    if (ownsSignal_ && writeFailed_) {
        // A write to a pipe whose reader is gone raised SIGPIPE at this
        // thread; take it before the old mask would deliver it.
        const sigset_t pipeOnly = brokenPipeOnly();
        const timespec noWait{0, 0};
        const int savedErrno = errno;
        while (::sigtimedwait(&pipeOnly, nullptr, &noWait) == -1 && errno == EINTR) {
        }
        errno = savedErrno;
    }
    ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

void writeStdout(std::string_view bytes) {
    // A reader that went away (a closed pipe) makes the write fail, and that
    // failure is ignored like any other: it must not end the process.
    NoBrokenPipeSignal noSignal;
    // Text another part left in the C stdio buffer (prompts, std::cout) goes
    // out first, so the console shows everything in the order it was made.
    if (std::fflush(stdout) != 0) noSignal.writeFailed();
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            // A non-blocking output (a terminal or pipe some other program
            // set so) may be full for a moment: that is no reason to drop
            // the rest of a line.
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitUntilWritable()) continue;
            noSignal.writeFailed();
            return;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace ziredoro::platform
