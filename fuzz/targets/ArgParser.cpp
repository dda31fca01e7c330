// The command line, through the runner the program's entry calls, with
// commands that only record what they were given: every outcome is a process
// status, and a command runs only with the values its line requires.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "FuzzTargets.h"
#include "dededidid/sprite/cli/Runner.h"

namespace ziredoro::fuzz {

namespace {

namespace cli = dededidid::sprite::cli;

// Usage and error texts go to standard output; the search has no use for
// them (nor the test program replaying it), so they go nowhere meanwhile.
class QuietStandardOutput {
public:
    QuietStandardOutput() {
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        const int sink = ::open("/dev/null", O_WRONLY);
        if (sink >= 0) {
            ::dup2(sink, STDOUT_FILENO);
            ::close(sink);
        }
    }
    ~QuietStandardOutput() {
        std::fflush(stdout);
        if (saved_ >= 0) {
            ::dup2(saved_, STDOUT_FILENO);
            ::close(saved_);
        }
    }
    QuietStandardOutput(const QuietStandardOutput&) = delete;
    QuietStandardOutput& operator=(const QuietStandardOutput&) = delete;

private:
    int saved_ = -1;
};

}  // namespace

// The words of the command line, separated by NUL bytes.
int fuzzArgParser(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> words = splitInput(data, size, '\0');
    if (size == 0) words.clear();

    cli::CommandHandlers handlers;
    handlers.parse = [](const cli::ParseOptions& options) {
        if (options.input.empty()) fuzzFailure("argument parser: parse ran without an input");
        return 0;
    };
    handlers.compile = [](const cli::CompileOptions& options) {
        if (options.files.empty()) fuzzFailure("argument parser: compile ran without an image");
        return 0;
    };
    handlers.convert = [](const cli::ConvertOptions& options) {
        if (options.files.empty()) fuzzFailure("argument parser: convert-sprite ran without a sprite");
        return 0;
    };
    handlers.dropMode = [](const std::shared_ptr<const vfs::FileSystem>&, const std::vector<std::string>& arguments) {
        if (arguments.empty()) fuzzFailure("argument parser: drop mode without arguments");
        return cli::DropModeEnd{0, false};
    };

    QuietStandardOutput quiet;
    allowingOwnFailures("argument parser", [&] {
        const cli::RunOutcome outcome = cli::runMain(words, handlers);
        if (outcome.status < 0 || outcome.status > 255) {
            fuzzFailure("argument parser: status " + std::to_string(outcome.status));
        }
    });
    return 0;
}

}  // namespace ziredoro::fuzz
