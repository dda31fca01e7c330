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
// cannot be started: each wait answers none as soon as the script has ended,
// and the screen keeps what the shell showed.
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const TmuxTerminal terminal(60, 10, c.script);
        EXPECT_FALSE(terminal.waitForRow("never shown", LONGER_THAN_A_TEST));
        EXPECT_FALSE(terminal.waitForLine("never shown", LONGER_THAN_A_TEST));
        // A line that wrapped joined: the shell's complaint names the
        // script's whole path.
        const std::vector<std::string> lines = terminal.visibleLines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [&](const std::string& line) { return line.find(c.shown) != std::string::npos; }))
            << ::testing::PrintToString(lines);
    }
}
