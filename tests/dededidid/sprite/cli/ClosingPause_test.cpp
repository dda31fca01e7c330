// The closing pause ("**press enter to exit**" after an error) in a real
// terminal (tmux): it waits for Enter only when standard input and standard
// output are both the terminal and the run is in its foreground. A run whose
// output goes to a file or a pipe, or that runs in the background, ends at
// once with its status, as a script needs; so does one put in the background
// while it waits.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dededidid/sprite/cli/OutputFixtures.h"
#include "support/Files.h"
#include "support/Places.h"
#include "support/Shell.h"
#include "support/Tmux.h"

using ziredoro::test::Place;
using ziredoro::test::placeFor;
using ziredoro::test::Programs;
using ziredoro::test::readText;
using ziredoro::test::shellQuoted;
using ziredoro::test::TempDir;
using ziredoro::test::TmuxTerminal;
using ziredoro::test::writeText;
using ziredoro::test::outputs::writePng;

namespace {

const std::string FINISHED = "run-finished";
const std::string PROMPT = "**press enter to exit**";
// A failed run: the error, then the closing pause.
const std::string RUN = shellQuoted(RODODIRU_BIN) + " parse missing.spr";
const std::string ERROR_LINE = "Error 1008: Failed to locate files:";

bool hasRow(const std::vector<std::string>& rows, const std::string& row) {
    return std::find(rows.begin(), rows.end(), row) != rows.end();
}

// Runs the script lines in a fresh terminal, in `work`, followed by the end
// marker.
std::string scriptIn(const TempDir& work, const std::vector<std::string>& lines) {
    std::string script = "cd " + shellQuoted(work.path()) + "\n";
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
        // With job control, so input stays the terminal. A background job
        // that reads it is stopped (SIGTTIN) and never writes its status.
        // The job writes its own status: the shell may have reported it done
        // and forgotten it before `wait` runs (`wait $!` then answers 127),
        // and a `wait` for every job answers only once none runs.
        {"in the background",
         {"set -m", "{ " + RUN + " > log; echo $? > status; } &", "wait", "echo \"exit $(cat status)\""},
         "log"},
        {"in the background, output on the terminal",
         {"set -m", "{ " + RUN + "; echo $? > status; } &", "wait", "echo \"exit $(cat status)\""},
         nullptr},
        {"input from a file", {RUN + " < /dev/null", "echo \"exit $?\""}, nullptr},
    };
    for (const Case& c : cases) {
        TempDir work;
        const TmuxTerminal terminal(100, 30, scriptIn(work, c.lines));
        if (!terminal.waitForRow(FINISHED)) {
            ADD_FAILURE() << c.name << " did not end; screen:\n" << ::testing::PrintToString(terminal.screen());
            continue;
        }
        // Every line, a wrapped one joined: the error names the missing
        // file's whole path, which takes more rows the longer it is.
        const std::vector<std::string> lines = terminal.transcript();
        EXPECT_TRUE(hasRow(lines, "exit 1")) << c.name << "\n" << ::testing::PrintToString(lines);
        if (c.logFile != nullptr) {
            const std::string log = readText(work / c.logFile);
            EXPECT_NE(log.find(ERROR_LINE), std::string::npos) << c.name << ": " << log;
            EXPECT_NE(log.find(PROMPT), std::string::npos) << c.name << ": " << log;
        } else {
            EXPECT_TRUE(hasRow(lines, ERROR_LINE) && hasRow(lines, PROMPT))
                << c.name << "\n" << ::testing::PrintToString(lines);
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

// Ctrl-Z at a pause, then `bg`: the run is in the background now, so the
// pause it was waiting at passes, and so does every pause after it (drop
// mode pauses three times at its end); the run ends with its status and is
// never stopped again for input. The run goes in a subshell that writes the
// run's status once it ends: the shell may have reported the job done and
// forgotten it before `wait` runs (`wait %1` then fails), and a run stopped
// again would leave no status (`wait` for every job answers once none runs).
TEST(ClosingPause, PutInTheBackgroundWhileWaitingItEnds) {
    struct Case {
        const char* name;
        std::string run;
        std::string question;  // a row to answer first, with `answer`
        std::string answer;
        std::string firstPause;
        std::vector<std::string> laterPauses;
        int status;
    };
    // Drop mode writes its sprite beside the program: a copy of it here,
    // where it can be started.
    const Place place = placeFor(Programs::Started);
    if (!place.folder) GTEST_SKIP() << place.whyNone;
    TempDir work(*place.folder);
    std::filesystem::create_directories(work / "bin");
    std::filesystem::copy_file(RODODIRU_BIN, work / "bin/rododiru");
    writePng(work / "walk01.png", 8, 10);
    writePng(work / "walk02.png", 8, 90);
    const Case cases[] = {
        {"a failed parse", RUN, "", "", PROMPT, {}, 1},
        {"drop mode",
         "bin/rododiru " + shellQuoted(work / "walk01.png") + " " + shellQuoted(work / "walk02.png"),
         "Output sprite type; OneOf [SPR, S16, C16]; Default: [C16]",
         "s16",
         "Press enter to exit",
         {"Press enter key to exit", PROMPT},
         0},
    };
    for (const Case& c : cases) {
        const TmuxTerminal terminal(100, 30,
                                    scriptIn(work, {"rm -f status", "set -m", "( " + c.run + "; echo $? > status )",
                                                    "echo \"stopped $?\"", "bg", "wait",
                                                    "echo \"exit $(cat status)\""}));
        if (!c.question.empty()) {
            ASSERT_TRUE(terminal.waitForRow(c.question)) << c.name << "\n" << ::testing::PrintToString(terminal.screen());
            ASSERT_TRUE(terminal.typeLine(c.answer));
        }
        ASSERT_TRUE(terminal.waitForRow(c.firstPause)) << c.name << "\n" << ::testing::PrintToString(terminal.screen());
        ASSERT_TRUE(terminal.pressKey("C-z"));
        ASSERT_TRUE(terminal.waitForRow(FINISHED)) << c.name << "\n" << ::testing::PrintToString(terminal.screen());
        // Every line, a wrapped one joined, those scrolled off too: the
        // shell's job lines and the program's hold the work folder's path,
        // and from a long one they fill more than the screen.
        const std::vector<std::string> lines = terminal.transcript();
        // 148: stopped by Ctrl-Z (SIGTSTP) while it waited.
        EXPECT_TRUE(hasRow(lines, "stopped 148")) << c.name << "\n" << ::testing::PrintToString(lines);
        EXPECT_TRUE(hasRow(lines, "exit " + std::to_string(c.status))) << c.name << "\n"
                                                                       << ::testing::PrintToString(lines);
        for (const std::string& pause : c.laterPauses)
            EXPECT_TRUE(hasRow(lines, pause)) << c.name << ": " << pause << "\n" << ::testing::PrintToString(lines);
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(work / "bin/walk.s16"));
}
