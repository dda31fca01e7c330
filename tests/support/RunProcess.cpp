/*
 * Runs a child program through posix_spawn with its standard input, output and error on pipes,
 * then waits for it to end. runProcess builds the pipes, the file actions, the signal attributes,
 * argv and the environment from environmentWith. A single poll loop feeds the input and drains
 * both outputs until both output pipes reach end-of-file or the deadline passes, and then waitpid
 * collects the status. runProgram wraps runProcess with the test folder and a two-minute limit,
 * and splitLines cuts captured output into lines.
 */
#include "support/RunProcess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ziredoro::test {

namespace {

// Owns one descriptor and closes it on reset or destruction; copying is deleted so each descriptor
// is closed exactly once.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// O_CLOEXEC keeps every pipe end out of the child; the dup2 actions copy only the wanted ends onto
// 0, 1 and 2, and those copies do not carry the flag.
void makePipe(Fd& readEnd, Fd& writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
    readEnd.fd = fds[0];
    writeEnd.fd = fds[1];
}

}  // namespace

// A map keyed by name lets a repeated name keep its last value and sorts the result; entries
// without '=' are dropped, so {"HOME": none, "LANG": "C"} removes HOME and sets or replaces LANG.
std::vector<std::string> environmentWith(const std::map<std::string, std::optional<std::string>>& changes) {
    std::map<std::string, std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry(*e);
        const auto eq = entry.find('=');
        if (eq == std::string::npos) continue;
        env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : changes) {
        if (value) {
            env[name] = *value;
        } else {
            env.erase(name);
        }
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : env) out.push_back(name + "=" + value);
    return out;
}

void setDefaultSignals(posix_spawnattr_t& attributes) {
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGHUP);
    sigaddset(&defaults, SIGQUIT);
    sigaddset(&defaults, SIGXCPU);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t noMask;
    sigemptyset(&noMask);
    posix_spawnattr_setsigmask(&attributes, &noMask);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

ProcessResult runProcess(const ProcessOptions& options) {
    Fd inRead, inWrite, outRead, outWrite, errRead, errWrite;
    if (options.stdinMode == StdinMode::Bytes) makePipe(inRead, inWrite);
    makePipe(outRead, outWrite);
    makePipe(errRead, errWrite);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.stdinMode == StdinMode::Bytes) {
        posix_spawn_file_actions_adddup2(&actions, inRead.fd, STDIN_FILENO);
    } else {
        // Reads from a descriptor opened on a directory fail with EISDIR.
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/", O_RDONLY | O_DIRECTORY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, outWrite.fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errWrite.fd, STDERR_FILENO);
    if (options.workingDirectory)
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory->c_str());

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    setDefaultSignals(attributes);

    // argv and envp point into argStore and envStore, so both stores must stay alive until
    // posix_spawn returns.
    std::vector<std::string> argStore;
    argStore.push_back(options.program);
    argStore.insert(argStore.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore = environmentWith(options.environment);
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    // Writing into a pipe whose reader has gone must fail, not kill the test.
    static const bool sigpipeIgnored = [] {
        std::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)sigpipeIgnored;

    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, options.program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) throw std::runtime_error("posix_spawn " + options.program + ": " + std::strerror(spawned));

    // The parent drops its copies of the child's ends; while it still held outWrite or errWrite,
    // the reads would never see end-of-file.
    inRead.reset();
    outWrite.reset();
    errWrite.reset();

    ProcessResult result;
    std::size_t written = 0;
    if (inWrite.fd >= 0) {
        ::fcntl(inWrite.fd, F_SETFL, ::fcntl(inWrite.fd, F_GETFL) | O_NONBLOCK);
        // With no input, the pipe closes at once and the child reads end of input immediately.
        if (options.stdinBytes.empty()) inWrite.reset();
    }

    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    char buffer[65536];
    // Unwritten input does not keep the loop running; it ends once both output pipes are closed,
    // or at the deadline after SIGKILL, and waitpid then reaps the child.
    while (outRead.fd >= 0 || errRead.fd >= 0) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            result.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        pollfd fds[3];
        int n = 0;
        int outIndex = -1, errIndex = -1, inIndex = -1;
        if (outRead.fd >= 0) {
            outIndex = n;
            fds[n++] = {outRead.fd, POLLIN, 0};
        }
        if (errRead.fd >= 0) {
            errIndex = n;
            fds[n++] = {errRead.fd, POLLIN, 0};
        }
        if (inWrite.fd >= 0) {
            inIndex = n;
            fds[n++] = {inWrite.fd, POLLOUT, 0};
        }
        // Each wait lasts at most one second and never past the deadline; with 2500 ms left, poll
        // waits up to 1000 ms.
        const int ready = ::poll(fds, static_cast<nfds_t>(n), static_cast<int>(std::min<long long>(left, 1000)));
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
        }
        // revents also reports POLLHUP, so a read of 0 closes the pipe; an error other than EINTR
        // or EAGAIN closes it as well.
        auto drain = [&](int index, Fd& fd, std::string& into) {
            if (index < 0 || fds[index].revents == 0) return;
            const ssize_t got = ::read(fd.fd, buffer, sizeof buffer);
            if (got > 0) {
                into.append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                fd.reset();
            }
        };
        drain(outIndex, outRead, result.out);
        drain(errIndex, errRead, result.err);
        if (inIndex >= 0 && fds[inIndex].revents != 0) {
            const ssize_t put =
                ::write(inWrite.fd, options.stdinBytes.data() + written, options.stdinBytes.size() - written);
            if (put > 0) {
                written += static_cast<std::size_t>(put);
                if (written == options.stdinBytes.size()) inWrite.reset();
            } else if (put < 0 && errno != EINTR && errno != EAGAIN) {
                inWrite.reset();  // the child closed its input
            }
        }
    }
    // Closes stdin if the loop left it open, as after a timeout or once both outputs have closed
    // early.
    inWrite.reset();

    int status = 0;
    // Retries only on EINTR; the status is read once the child is reaped.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal keeps exitStatus at -1 and sets signal instead.
    if (WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

ProcessResult runProgram(const std::string& folder, const std::vector<std::string>& arguments,
                         const std::string& input,
                         const std::map<std::string, std::optional<std::string>>& environment,
                         const std::string& program) {
    ProcessOptions options;
    options.program = program;
    options.arguments = arguments;
    options.stdinBytes = input;
    options.workingDirectory = folder;
    options.environment = environment;
    options.timeout = std::chrono::seconds(120);
    ProcessResult result = runProcess(options);
    EXPECT_FALSE(result.timedOut) << program << " in " << folder;
    return result;
}

// "a\n\nb\n" gives "a", "", "b"; an empty text gives no lines at all.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace ziredoro::test
