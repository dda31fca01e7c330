#pragma once

#include <spawn.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ziredoro::test {

// How a child's standard input is set up.
enum class StdinMode {
    Bytes,      // a pipe fed with `stdinBytes`, then closed (end of input)
    ReadError,  // a descriptor whose reads fail (a folder opened for reading)
};

struct ProcessOptions {
    std::string program;                                  // path of the executable
    std::vector<std::string> arguments;                   // argv[1..]
    StdinMode stdinMode = StdinMode::Bytes;
    std::string stdinBytes;                               // written to the child's standard input
    std::optional<std::string> workingDirectory;          // none: the test's own
    std::map<std::string, std::optional<std::string>> environment;  // value: set; none: unset
    std::chrono::milliseconds timeout{60000};             // the child is killed after this
};

struct ProcessResult {
    int exitStatus = -1;               // -1 when the child did not exit normally
    std::optional<int> signal;         // the signal that ended it
    bool timedOut = false;             // killed because the timeout passed
    std::string out;                   // everything written to standard output
    std::string err;                   // everything written to standard error
};

// The test process's environment with the changes made (value: set; none:
// unset), as "NAME=value" entries.
std::vector<std::string> environmentWith(const std::map<std::string, std::optional<std::string>>& changes);

// Makes a spawned child start with default handling of SIGPIPE, SIGINT,
// SIGTERM, SIGHUP, SIGQUIT, SIGXCPU and SIGXFSZ and no blocked signal, whatever the
// test process set (a test run under nohup ignores SIGHUP, for one).
void setDefaultSignals(posix_spawnattr_t& attributes);

// Runs a program to its end (or its timeout) with the given standard input,
// capturing both output streams. Never uses the terminal. Throws
// std::runtime_error when the process cannot be started.
ProcessResult runProcess(const ProcessOptions& options);

// Runs the built program (or `program`) in `folder` with the arguments and
// the standard input, allowing it two minutes; a run that times out fails the
// calling test.
ProcessResult runProgram(const std::string& folder, const std::vector<std::string>& arguments,
                         const std::string& input = "",
                         const std::map<std::string, std::optional<std::string>>& environment = {},
                         const std::string& program = RODODIRU_BIN);

// The lines of a text split at "\n" (a final line feed ends the last line, it
// does not start an empty one).
std::vector<std::string> splitLines(const std::string& text);

// A line as the logger writes it to a pipe (the tests' standard output): the
// text as it is, with no control sequence before it.
inline std::string logged(const std::string& text) { return text; }

// Whether one of the lines is exactly `line`.
inline bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace ziredoro::test
