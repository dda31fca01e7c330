#pragma once

// Forked children for tests of what a process does to its standard output.

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

namespace ziredoro::test {

// Forks a child whose standard output is the pipe's write end and runs
// `body` there; a body that returns ends the child with status 99 (not what
// a test expects). The read end (-1: already closed) is closed in the child,
// the write end in the parent. Answers the child's id (-1: no child).
inline pid_t forkWithStdout(int readEnd, int writeEnd, const std::function<void()>& body) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (readEnd >= 0) ::close(readEnd);
        ::dup2(writeEnd, STDOUT_FILENO);
        ::close(writeEnd);
        body();
        std::_Exit(99);
    }
    ::close(writeEnd);
    return pid;
}

// Waits for the child to end and answers its wait status. A child still
// there after `limit` (far longer than any such child needs: the bound only
// turns a hang into a failure) is killed and reaped, and the answer is none.
inline std::optional<int> waitForChild(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid) return status;
        if (got < 0 && errno != EINTR) return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace ziredoro::test
