#pragma once

// A run of the built program that a test steers while it runs: waits for it
// to stop itself, sends it signals and reads how it ended.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ziredoro::test {

class ChildProcess {
public:
    // Starts the program in `folder` with closed standard input; both output
    // streams go to a file outside the folder (see output()).
    ChildProcess(const std::string& folder, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::optional<std::string>>& environment = {},
                 const std::string& program = RODODIRU_BIN);
    // Kills and reaps a child that is still there.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Each wait below gives up (and the calling test fails) when its event
    // has not come within a generous bound counted from the wait's own
    // start, never from the child's: a test may start many children at once
    // and come to each in turn, long after it started on a busy machine.

    // Waits until the child stops (true) or ends (false).
    bool waitUntilStopped();
    void signal(int signal) const;

    struct End {
        std::optional<int> exitStatus;  // when it exited
        std::optional<int> signal;      // when a signal ended it
    };
    // Waits until the child's output holds `text` (true), or it ends or the
    // bound passes without it (false).
    bool waitForOutput(const std::string& text);

    // Waits for the end. A child still running after the bound is killed
    // and the calling test fails.
    End waitForEnd();

    // Everything the child wrote to its standard output and error so far.
    std::string output() const;

    // The child's process id, while it has not been reaped.
    pid_t pid() const { return pid_; }

private:
    // Waits for the next change of the child (stopped or ended); false when
    // `deadline` passes first.
    bool waitStatus(int& status, std::chrono::steady_clock::time_point deadline);
    static End endOf(int status);

    pid_t pid_ = -1;
    std::optional<End> ended_;  // set once the child is reaped
    std::string logFolder_;
    std::string logPath_;
};

}  // namespace ziredoro::test
