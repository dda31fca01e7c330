// The parse command's progress display in a real terminal (tmux): earlier
// output and every message stay on screen, the block is redrawn in place
// below them, and each of its lines is cut to the terminal's width.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "dededidid/sprite/cli/parse/ParseFixtures.h"
#include "dededidid/sprite/cli/parse/TerminalRuns.h"
#include "support/Files.h"

namespace fs = std::filesystem;
using namespace ziredoro::test::parse;
using ziredoro::test::TempDir;
using ziredoro::test::wrappedRows;

namespace {

// What the shell prints before the program: plain lines, and a cursor save
// (ESC 7) of some earlier program that nothing restores.
const std::vector<std::string> EARLIER = {"before one", "before two", "before three"};

// What the terminal holds once `parse sprites --progress` has run in a
// terminal of the given width after the earlier lines.
TerminalRun runAfterEarlier(const TempDir& work, int columns) {
    const std::string before =
        printedLines({EARLIER[0]}) + "printf '\\033%s' 7\n" + printedLines({EARLIER[1], EARLIER[2]});
    return parseInTerminal(work, columns, 40, before);
}

std::size_t rowsStartingWith(const std::vector<std::string>& screen, const std::string& start) {
    return static_cast<std::size_t>(
        std::count_if(screen.begin(), screen.end(), [&](const std::string& row) { return row.starts_with(start); }));
}

std::size_t rowOf(const std::vector<std::string>& screen, const std::string& row) {
    return static_cast<std::size_t>(std::find(screen.begin(), screen.end(), row) - screen.begin());
}

// The rows from `first` up to (not including) `end`, as a set: the block's
// lines come in the order the files first reported, which threads decide.
std::set<std::string> rowsBetween(const std::vector<std::string>& screen, std::size_t first, std::size_t end) {
    return std::set<std::string>(screen.begin() + static_cast<std::ptrdiff_t>(first),
                                 screen.begin() + static_cast<std::ptrdiff_t>(end));
}

}  // namespace

// A broken file among two good ones: its error line stays, the earlier lines
// are untouched (the stray cursor save is never restored), each file has one
// line in the final block, and the summary follows the block. The error line
// holds the sprite's whole path: in 120 columns it takes one row or, from a
// long enough path, several; in 60 it always wraps. Either way the block
// goes below all of its rows.
TEST(TerminalProgress, MessagesStayAndTheBlockIsRedrawnBelowThem) {
    // One width at a time: a failed assertion ends only its own run.
    const auto check = [](std::size_t columns) {
        SCOPED_TRACE(std::to_string(columns) + " columns");
        TempDir work;
        const fs::path sprites = fs::path(work.path()) / "sprites";
        writeBytes(sprites / "good.c16", goodSprite(12));
        writeBytes(sprites / "fine.spr", sprFile({Frame::filled(3, 3, 10), Frame::filled(2, 2, 11)}));
        writeBytes(sprites / "bad.s16", brokenSprite());

        const TerminalRun run = runAfterEarlier(work, static_cast<int>(columns));
        const std::vector<std::string>& screen = run.rows;
        ASSERT_FALSE(screen.empty());
        const std::string all = ::testing::PrintToString(screen);

        ASSERT_GE(screen.size(), EARLIER.size());
        EXPECT_EQ(std::vector<std::string>(screen.begin(), screen.begin() + 3), EARLIER) << all;
        // The error line whole (its rows joined), then the rows it takes
        // right below the earlier lines.
        ASSERT_GT(run.screen.size(), EARLIER.size()) << ::testing::PrintToString(run.screen);
        const std::string& error = run.screen[3];
        EXPECT_TRUE(error.starts_with("Error 1008: Failed to parse '" + (sprites / "bad.s16").string() +
                                      "'; NotEnoughBytesException: "))
            << error;
        const std::vector<std::string> errorRows = wrappedRows(error, columns);
        const std::size_t blockStart = EARLIER.size() + errorRows.size();
        ASSERT_GE(screen.size(), blockStart) << all;
        const auto blockRow = screen.begin() + static_cast<std::ptrdiff_t>(blockStart);
        EXPECT_EQ(std::vector<std::string>(screen.begin() + 3, blockRow), errorRows) << all;

        const std::size_t summary = rowOf(screen, "Failed to parse 1/3 sprites successfully");
        ASSERT_LT(summary + 2, screen.size()) << all;
        ASSERT_GE(summary, blockStart + 3) << all;
        EXPECT_EQ(screen[summary + 1], "exit 1") << all;
        EXPECT_EQ(screen[summary + 2], RUN_FINISHED) << all;

        // The final state of the block, right above the summary, once per file.
        std::set<std::string> block = rowsBetween(screen, summary - 3, summary);
        EXPECT_EQ(block.erase("good.c16 [**********] 100.0%; Parsed sprite"), 1u) << all;
        EXPECT_EQ(block.erase("fine.spr [**********] 100.0%; Parsed sprite"), 1u) << all;
        ASSERT_EQ(block.size(), 1u) << all;
        EXPECT_TRUE(block.begin()->starts_with("bad.s16  [          ] 0.0%; Lapsed: ")) << all;
        // Below the error line (a row it wraps into may start with a name).
        const std::vector<std::string> belowError(blockRow, screen.end());
        for (const std::string name : {"good.c16", "fine.spr", "bad.s16"}) {
            EXPECT_EQ(rowsStartingWith(belowError, name), 1u) << name << "\n" << all;
        }
    };
    for (const std::size_t columns : {120u, 60u}) check(columns);
}

// A terminal narrower than the block's lines: each file's line is cut to the
// width on its own row; none wraps and none is lost.
TEST(TerminalProgress, EachLineIsCutToANarrowTerminal) {
    TempDir work;
    const fs::path sprites = fs::path(work.path()) / "sprites";
    const std::vector<std::string> names = {"a_walking_figure_seen_from_the_left_side.c16",
                                            "a_walking_figure_seen_from_the_right_side.c16"};
    for (const std::string& name : names) writeBytes(sprites / name, c16File({Frame::filled(2, 2, 0x07E0)}));

    const std::vector<std::string> screen = runAfterEarlier(work, 60).rows;
    ASSERT_FALSE(screen.empty());
    const std::string all = ::testing::PrintToString(screen);

    EXPECT_EQ(std::vector<std::string>(screen.begin(), screen.begin() + 3), EARLIER) << all;
    const std::size_t summary = rowOf(screen, "Parsed 2 sprites successfully");
    ASSERT_EQ(summary, 5u) << all;
    std::set<std::string> cut;
    const std::size_t nameWidth = names[1].size();
    for (const std::string& name : names) {
        const std::string line = name + std::string(nameWidth - name.size(), ' ') + " [**********] 100.0%; Parsed sprite";
        cut.insert(line.substr(0, 60));
    }
    EXPECT_EQ(rowsBetween(screen, 3, 5), cut) << all;
    EXPECT_EQ(screen[summary + 1], "exit 0") << all;
}
