#include "platform/Console.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace ziredoro::platform {

std::optional<int> consoleWidth() {
    winsize ws{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return std::nullopt;
    return static_cast<int>(ws.ws_col);
}

NoBrokenPipeSignal::NoBrokenPipeSignal() noexcept {
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    active_ = ::pthread_sigmask(SIG_BLOCK, &pipeOnly, &saved_) == 0;
    if (!active_) return;
    sigset_t pending;
    sigemptyset(&pending);
    // A SIGPIPE that was already waiting belongs to someone else: leave it.
    alreadyPending_ = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

NoBrokenPipeSignal::~NoBrokenPipeSignal() {
    if (!active_) return;
    if (!alreadyPending_) {
        // A write to a pipe whose reader is gone raised SIGPIPE at this
        // thread; take it before the old mask could deliver it.
        sigset_t pipeOnly;
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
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
    const NoBrokenPipeSignal noSignal;
    // Text another part left in the C stdio buffer (prompts, std::cout) goes
    // out first, so the console shows everything in the order it was made.
    std::fflush(stdout);
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace ziredoro::platform
