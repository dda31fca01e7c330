// The closing pause ("**press enter to exit**" after an error) in a real
// terminal (tmux): it waits for Enter only when standard input and standard
// output are both the terminal. A run whose output goes to a file or a pipe,
// or that runs in the background, ends at once with its status, as a script
// needs.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "support/Files.h"
#include "support/Tmux.h"

using ziredoro::test::readText;
using ziredoro::test::TempDir;
using ziredoro::test::TmuxTerminal;
using ziredoro::test::writeText;

namespace {

const std::string FINISHED = "run-finished";
const std::string PROMPT = "**press enter to exit**";
// A failed run: the error, then the closing pause.
const std::string RUN = "'" RODODIRU_BIN "' parse missing.spr";
const std::string ERROR_LINE = "Error 1008: Failed to locate files:";

bool hasRow(const std::vector<std::string>& screen, const std::string& row) {
    return std::find(screen.begin(), screen.end(), row) != screen.end();
}

// Runs the script lines in a fresh terminal, in `work`, followed by the end
// marker.
std::string scriptIn(const TempDir& work, const std::vector<std::string>& lines) {
    std::string script = "cd '" + work.path() + "'\n";
    for (const std::string& line : lines) script += line + "\n";
    script += "echo " + FINISHED + "\n";
    const std::string path = work / "run.sh";
    writeText(path, script);
    return path;
}

}  // namespace

// Nobody presses Enter: each run must end by itself with the failure status,
// its error and prompt where its output went.
TEST(ClosingPause, NoWaitUnlessInputAndOutputAreTheTerminal) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        const char* logFile;  // where the output went, when a file
    };
    const Case cases[] = {
        {"output to a file", {RUN + " > log", "echo \"exit $?\""}, "log"},
        {"output to a pipe", {"{ " + RUN + "; echo $? > status; } | cat > log", "echo \"exit $(cat status)\""}, "log"},
        // With job control, a background job that reads the terminal is
        // stopped (SIGTTIN) and never ends.
        {"in the background", {"set -m", RUN + " > log &", "wait $!", "echo \"exit $?\""}, "log"},
        {"input from a file", {RUN + " < /dev/null", "echo \"exit $?\""}, nullptr},
    };
    for (const Case& c : cases) {
        TempDir work;
        const TmuxTerminal terminal(100, 30, scriptIn(work, c.lines));
        const std::optional<std::vector<std::string>> screen = terminal.waitForRow(FINISHED);
        if (!screen) {
            ADD_FAILURE() << c.name << " did not end; screen:\n" << ::testing::PrintToString(terminal.screen());
            continue;
        }
        EXPECT_TRUE(hasRow(*screen, "exit 1")) << c.name << "\n" << ::testing::PrintToString(*screen);
        if (c.logFile != nullptr) {
            const std::string log = readText(work / c.logFile);
            EXPECT_NE(log.find(ERROR_LINE), std::string::npos) << c.name << ": " << log;
            EXPECT_NE(log.find(PROMPT), std::string::npos) << c.name << ": " << log;
        }
    }
}

// Both the terminal: the pause takes the first line typed after the prompt,
// and the shell reads the next one.
TEST(ClosingPause, WaitsForEnterInATerminal) {
    TempDir work;
    const TmuxTerminal terminal(
        100, 30, scriptIn(work, {RUN, "echo \"exit $?\"", "read next", "echo \"shell read $next\""}));
    const std::optional<std::vector<std::string>> prompted = terminal.waitForRow(PROMPT);
    ASSERT_TRUE(prompted) << ::testing::PrintToString(terminal.screen());
    EXPECT_TRUE(hasRow(*prompted, ERROR_LINE)) << ::testing::PrintToString(*prompted);
    ASSERT_TRUE(terminal.typeLine("first"));
    ASSERT_TRUE(terminal.waitForRow("exit 1")) << ::testing::PrintToString(terminal.screen());
    ASSERT_TRUE(terminal.typeLine("second"));
    const std::optional<std::vector<std::string>> screen = terminal.waitForRow(FINISHED);
    ASSERT_TRUE(screen) << ::testing::PrintToString(terminal.screen());
    EXPECT_TRUE(hasRow(*screen, "shell read second")) << ::testing::PrintToString(*screen);
}
