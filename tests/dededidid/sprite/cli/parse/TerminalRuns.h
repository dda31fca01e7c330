#pragma once

// `parse --progress` in a real terminal (tmux), for the tests of the progress
// display.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "dededidid/sprite/cli/parse/ParseFixtures.h"
#include "support/Files.h"
#include "support/Shell.h"
#include "support/Tmux.h"

namespace ziredoro::test::parse {

// The line the shell prints once the run has ended.
inline const std::string RUN_FINISHED = "run-finished";

// A sprite that reports its progress `frames` times.
inline Bytes goodSprite(int frames) {
    std::vector<Frame> all;
    for (int i = 0; i < frames; ++i) all.push_back(Frame::filled(6, 4, 0xF800));
    return c16File(all);
}

// A sprite that reports its start and then fails: its frame's data ends
// early.
inline Bytes brokenSprite() {
    Bytes bad = s16File(1, {Frame::filled(8, 8, 0xF800)});
    bad.resize(bad.size() - 10);
    return bad;
}

struct TerminalRun {
    std::vector<std::string> rows;        // the screen's rows at the end, top to bottom
    std::vector<std::string> screen;      // the visible lines at the end, a wrapped one joined
    std::vector<std::string> transcript;  // every line kept, scrolled-off ones first
};

// Shell lines that print each of `lines`.
inline std::string printedLines(const std::vector<std::string>& lines) {
    std::string script;
    for (const std::string& line : lines) script += "printf '%s\\n' " + shellQuoted(line) + "\n";
    return script;
}

// Runs the shell lines `before`, then `parse sprites --progress -o out` in
// `work` with standard input from /dev/null, in a terminal of the given size;
// the shell then prints "exit <status>" and RUN_FINISHED. Answers what the
// terminal holds once that line is on screen; nothing (and a failure) when it
// never comes.
inline TerminalRun parseInTerminal(const TempDir& work, int columns, int rows, const std::string& before) {
    writeText(work / "run.sh", before + "cd " + shellQuoted(work.path()) + "\n" +
                               shellQuoted(RODODIRU_BIN) + " parse sprites --progress -o out </dev/null\n"
                               "echo \"exit $?\"\n"
                               "echo " + RUN_FINISHED + "\n");
    const TmuxTerminal terminal(columns, rows, work / "run.sh");
    const std::optional<std::vector<std::string>> screen = terminal.waitForRow(RUN_FINISHED);
    if (!screen) {
        ADD_FAILURE() << "the run did not finish; screen:\n" << ::testing::PrintToString(terminal.screen());
        return {};
    }
    return {*screen, terminal.visibleLines(), terminal.transcript()};
}

}  // namespace ziredoro::test::parse
