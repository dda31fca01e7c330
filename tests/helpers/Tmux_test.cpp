// TmuxTerminal: a script at a path of any characters runs in the terminal,
// and a wait for what the script never shows ends as soon as the script has
// ended, with the screen as the script left it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/Files.h"
#include "support/Tmux.h"

using ziredoro::test::TempDir;
using ziredoro::test::TmuxTerminal;
using ziredoro::test::writeText;

namespace {

// Longer than CTest gives a test: a wait that ends before CTest stops the
// test ended because the script did.
constexpr std::chrono::seconds LONGER_THAN_A_TEST{3600};

bool hasRow(const std::vector<std::string>& rows, const std::string& row) {
    return std::find(rows.begin(), rows.end(), row) != rows.end();
}

}  // namespace

// A folder such as "Bob's work", and the other characters a folder can hold
// that the shell reads as its own.
TEST(TmuxTerminal, AScriptBelowAFolderOfAnyCharactersRuns) {
    TempDir work;
    for (const std::string folder : {"Bob's work", "x'\"$&!`(<~ y z;|#*?[\\"}) {
        SCOPED_TRACE(folder);
        const std::string script = work / (folder + "/run.sh");
        writeText(script, "echo walker\necho run-finished\n");
        const TmuxTerminal terminal(60, 10, script);
        const std::optional<std::vector<std::string>> screen = terminal.waitForRow("run-finished", LONGER_THAN_A_TEST);
        ASSERT_TRUE(screen) << ::testing::PrintToString(terminal.screen());
        EXPECT_TRUE(hasRow(*screen, "walker")) << ::testing::PrintToString(*screen);
    }
}

// A script that ends without showing what is waited for, and one that
// cannot be started: once the script's end has been seen (waitForEnd looks
// for it by itself, not through a wait for a marker), a wait for what
// never came answers none at its first reading of the screen, and says the
// script ended. It is given no time at all (it still reads once): a wait
// that looked past the script's end would say its limit passed, at once,
// instead of running on until a limit long enough for a busy machine. The
// screen keeps what the shell showed.
TEST(TmuxTerminal, AWaitEndsWhenTheScriptHasEnded) {
    TempDir work;
    writeText(work / "ends.sh", "echo flame\nexit 3\n");
    const struct {
        const char* label;
        std::string script;
        std::string shown;  // a piece of a line the shell left on the screen
    } cases[] = {
        {"a script that ends", work / "ends.sh", "flame"},
        {"a script that is not there", work / "missing.sh", "missing.sh"},
    };
    constexpr std::chrono::seconds NO_TIME{0};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const TmuxTerminal terminal(60, 10, c.script);
        ASSERT_TRUE(terminal.waitForEnd()) << "the script's end was never seen\n"
                                           << ::testing::PrintToString(terminal.screen());
        TmuxTerminal::WaitEnd why = TmuxTerminal::WaitEnd::Shown;
        EXPECT_FALSE(terminal.waitForRow("never shown", NO_TIME, &why));
        EXPECT_TRUE(why == TmuxTerminal::WaitEnd::ScriptEnded)
            << "a wait for a row did not end when the script had: "
            << (why == TmuxTerminal::WaitEnd::LimitPassed ? "it ran until its limit passed" : "it saw the row");
        why = TmuxTerminal::WaitEnd::Shown;
        EXPECT_FALSE(terminal.waitForLine("never shown", NO_TIME, &why));
        EXPECT_TRUE(why == TmuxTerminal::WaitEnd::ScriptEnded)
            << "a wait for a line did not end when the script had: "
            << (why == TmuxTerminal::WaitEnd::LimitPassed ? "it ran until its limit passed" : "it saw the line");
        // A line that wrapped joined: the shell's complaint names the
        // script's whole path.
        const std::vector<std::string> lines = terminal.visibleLines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [&](const std::string& line) { return line.find(c.shown) != std::string::npos; }))
            << ::testing::PrintToString(lines);
    }
}
