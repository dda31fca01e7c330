/*
 * Starts the program under test with posix_spawn, standard input from /dev/null and both output
 * streams appended to one file in a fresh temporary folder, then lets a test watch it. Each wait
 * polls waitpid without blocking every 2 ms until a bound 60 seconds from that wait's own start.
 * The status of a reaped child is kept in ended_, so later waits and the destructor never wait for
 * a child already gone. waitUntilStopped reports stops; waitForEnd passes over them and keeps
 * waiting. The destructor kills and reaps a child not yet reaped, then removes the log folder.
 */
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/Files.h"
#include "support/RunProcess.h"

namespace ziredoro::test {

namespace {

// How long one wait lasts at most: long enough for a slow sanitizer build on
// a busy machine; the tests never wait for time to pass.
constexpr std::chrono::seconds TIMEOUT{60};

std::chrono::steady_clock::time_point boundOfAWaitStartingNow() { return std::chrono::steady_clock::now() + TIMEOUT; }

std::string makeLogFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "rododiru-child-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so pattern then holds the created folder; on
    // failure the constructor throws before any child is spawned.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    return pattern;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& folder, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::optional<std::string>>& environment,
                           const std::string& program)
    : logFolder_(makeLogFolder()),
      logPath_(logFolder_ + "/output") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The file is created here, and output() reads this same path while the child is still writing
    // to it.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Comes after the open above, so standard error shares that open file and both streams land in
    // it in write order.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    setDefaultSignals(attributes);

    // argStore owns the strings, so the pointers in argv stay valid until posix_spawn returns;
    // argv[0] is the program path.
    std::vector<std::string> argStore = {program};
    argStore.insert(argStore.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore = environmentWith(environment);
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    // Both spawn objects are destroyed before the throw below, so a failed spawn does not leave
    // them allocated.
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) throw std::runtime_error("posix_spawn " + program + ": " + std::strerror(spawned));
}

ChildProcess::~ChildProcess() {
    if (!ended_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        // Retries only on EINTR; reaping here keeps a killed child from staying behind as a
        // zombie.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(logFolder_, ec);
}

bool ChildProcess::waitStatus(int& status, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // WUNTRACED makes a stop count as a change; a result of 0 means nothing changed yet, so
        // the loop goes on to the deadline check.
        const pid_t got = ::waitpid(pid_, &status, WNOHANG | WUNTRACED);
        if (got == pid_) return true;
        if (got < 0 && errno != EINTR) throw std::runtime_error(std::string("waitpid: ") + std::strerror(errno));
        // The deadline is checked after a poll, so a change that comes just at the bound still
        // counts.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool ChildProcess::waitUntilStopped() {
    int status = 0;
    if (!waitStatus(status, boundOfAWaitStartingNow())) {
        ADD_FAILURE() << "the program neither stopped nor ended in time\n" << output();
        return false;
    }
    if (WIFSTOPPED(status)) return true;
    // A child that ended instead of stopping has been reaped by this wait, so its End is kept for
    // waitForEnd.
    ended_ = endOf(status);
    return false;
}

void ChildProcess::signal(int signal) const { ::kill(pid_, signal); }

// An exit sets only exitStatus and a terminating signal only signal; for a stop status both stay
// empty.
ChildProcess::End ChildProcess::endOf(int status) {
    End end;
    if (WIFEXITED(status)) end.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
    return end;
}

bool ChildProcess::waitForOutput(const std::string& text) {
    const auto deadline = boundOfAWaitStartingNow();
    for (;;) {
        if (output().find(text) != std::string::npos) return true;
        if (!ended_) {
            int status = 0;
            // Without WUNTRACED a stop is not reported, and polling goes on until the text
            // appears, the child ends or the bound passes.
            const pid_t got = ::waitpid(pid_, &status, WNOHANG);
            if (got < 0 && errno != EINTR) throw std::runtime_error(std::string("waitpid: ") + std::strerror(errno));
            if (got == pid_) ended_ = endOf(status);
        }
        // Once it has ended, what it wrote is all there is.
        if (ended_) return output().find(text) != std::string::npos;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

ChildProcess::End ChildProcess::waitForEnd() {
    int status = 0;
    const auto deadline = boundOfAWaitStartingNow();
    while (!ended_) {
        if (!waitStatus(status, deadline)) {
            ADD_FAILURE() << "the program did not end in time\n" << output();
            // Returns an End with both fields empty.
            return {};
        }
        // A stop leaves ended_ empty, so the loop waits again against the same deadline.
        if (!WIFSTOPPED(status)) ended_ = endOf(status);
    }
    return *ended_;
}

std::string ChildProcess::output() const { return readText(logPath_); }

}  // namespace ziredoro::test
