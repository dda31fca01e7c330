#pragma once

// Forked children for tests of what a process does to its standard output.

#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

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

}  // namespace ziredoro::test
