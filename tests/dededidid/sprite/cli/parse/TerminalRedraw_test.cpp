// The parse command's progress block in a real terminal (tmux) under the
// names and sizes that used to break its redraw: names holding control
// sequences, names of wide characters or tabs, and terminals too short for
// the block. After the run, what a user scrolling back sees is the output
// and nothing else: every message once, each file's final line at most
// once (in the final block), the summary; no stale copy of an older draw.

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

const std::string DONE = "[**********] 100.0%; Parsed sprite";
const std::string NOTHING_DONE = "[          ] 0.0%; Lapsed: ";

// Cells a character takes in these tests' names: the CJK ones two, others one.
std::size_t cellsOf(const std::string& text, std::size_t i, std::size_t& length) {
    const auto b = static_cast<unsigned char>(text[i]);
    length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    return length == 3 ? 2 : 1;
}

// A line as the terminal shows it from its first column: tabs become the
// spaces up to the next stop of 8, and the line ends after `columns` cells.
std::string asShown(const std::string& line, std::size_t columns) {
    std::string out;
    std::size_t cells = 0;
    for (std::size_t i = 0; i < line.size();) {
        std::size_t length = 1;
        const std::size_t width = line[i] == '\t' ? 8 - cells % 8 : cellsOf(line, i, length);
        if (cells + width > columns) break;
        out += line[i] == '\t' ? std::string(width, ' ') : line.substr(i, length);
        cells += width;
        i += length;
    }
    return out;
}

std::size_t cellsOf(const std::string& name) {
    const std::string shown = asShown(name, std::string::npos);
    std::size_t cells = 0;
    for (std::size_t i = 0, length = 1; i < shown.size(); i += length) cells += cellsOf(shown, i, length);
    return cells;
}

// A file's line in the block: its name padded to the widest name's cells,
// then its state; as the terminal shows it (with no blanks at its end).
std::string blockLine(const std::string& name, const std::vector<std::string>& names, const std::string& state,
                      std::size_t columns) {
    std::size_t width = 0;
    for (const std::string& each : names) width = std::max(width, cellsOf(each));
    std::string line =
        asShown(asShown(name, std::string::npos) + std::string(width - cellsOf(name), ' ') + " " + state, columns);
    line.erase(line.find_last_not_of(' ') + 1);
    return line;
}

// The rows the lines take in a terminal `columns` wide, each wrapped line
// as many as the terminal wraps it into.
std::size_t rowsTaken(const std::vector<std::string>& lines, std::size_t columns) {
    std::size_t rows = 0;
    for (const std::string& line : lines) rows += wrappedRows(line, columns).size();
    return rows;
}

std::size_t linesStartingWith(const std::vector<std::string>& lines, const std::string& start) {
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(start); }));
}

}  // namespace

// Names that hold sequences to clear the screen, move the cursor up or
// start a line: the earlier lines and the error line stay where they are,
// and the block shows the names escaped, one line each.
TEST(TerminalRedraw, NamesCannotClearOrMoveTheScreen) {
    TempDir work;
    const fs::path sprites = fs::path(work.path()) / "sprites";
    const std::vector<std::string> raw = {"clr\x1b[2J\x1b[Hx.spr", "up\x1b[1A\x1b[1A\x1b[1Ax.c16",
                                          "nl\nfake line.c16", "ball.s16"};
    const std::vector<std::string> shown = {"clr\\x1b[2J\\x1b[Hx.spr", "up\\x1b[1A\\x1b[1A\\x1b[1Ax.c16",
                                            "nl\\x0afake line.c16", "ball.s16"};
    writeBytes(sprites / raw[0], sprFile({Frame::filled(3, 3, 10), Frame::filled(2, 2, 11)}));
    writeBytes(sprites / raw[1], goodSprite(12));
    writeBytes(sprites / raw[2], goodSprite(12));
    writeBytes(sprites / raw[3], brokenSprite());
    const std::vector<std::string> earlier = {"before one", "before two"};

    const TerminalRun run = parseInTerminal(work, 120, 30, printedLines(earlier));
    const std::string all = ::testing::PrintToString(run.transcript);
    ASSERT_EQ(run.transcript.size(), 2u + 1u + 4u + 3u) << all;
    EXPECT_EQ(run.screen, run.transcript) << "nothing scrolled off a screen of 30 rows\n" << all;
    EXPECT_EQ(std::vector<std::string>(run.transcript.begin(), run.transcript.begin() + 2), earlier) << all;
    EXPECT_TRUE(run.transcript[2].starts_with("Error 1008: Failed to parse '" + (sprites / "ball.s16").string() + "'; "))
        << all;
    std::set<std::string> block(run.transcript.begin() + 3, run.transcript.begin() + 7);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(block.erase(blockLine(shown[i], shown, DONE, 120)), 1u) << shown[i] << "\n" << all;
    ASSERT_EQ(block.size(), 1u) << all;
    EXPECT_TRUE(block.begin()->starts_with(blockLine("ball.s16", shown, NOTHING_DONE, 120))) << all;
    EXPECT_EQ(std::vector<std::string>(run.transcript.begin() + 7, run.transcript.end()),
              (std::vector<std::string>{"Failed to parse 1/4 sprites successfully", "exit 1", RUN_FINISHED}))
        << all;
}

// Names whose characters take more cells than UTF-16 units (CJK: two; a
// tab: up to the next stop) beside an ordinary one in 60 columns: each line
// is cut at the terminal's edge by cells, never wraps, and is drawn over in
// place, so only the final state of each file is left.
TEST(TerminalRedraw, WideNamesAreCutByCellsAndLeaveNoStaleLine) {
    struct Case {
        const char* label;
        std::string wideName;
    };
    std::string flames;
    for (int i = 0; i < 20; ++i) flames += "\xE7\x82\x8E";  // 炎, two cells
    const std::vector<Case> cases = {
        {"twenty CJK characters", flames + ".c16"},
        {"tabs", "walker\tleft\tside\tview.c16"},
    };
    constexpr int COLUMNS = 60;
    // One case at a time: a failed assertion ends only its own case.
    const auto check = [](const Case& c) {
        TempDir work;
        const fs::path sprites = fs::path(work.path()) / "sprites";
        writeBytes(sprites / c.wideName, goodSprite(16));
        writeBytes(sprites / "walker.spr", sprFile({Frame::filled(3, 3, 10), Frame::filled(2, 2, 11)}));
        writeBytes(sprites / "ball.s16", brokenSprite());
        const std::vector<std::string> names = {c.wideName, "walker.spr", "ball.s16"};

        const TerminalRun run = parseInTerminal(work, COLUMNS, 30, printedLines({"before"}));
        const std::string all = std::string(c.label) + "\n" + ::testing::PrintToString(run.transcript);
        ASSERT_EQ(run.transcript.size(), 1u + 1u + 3u + 3u) << all;
        EXPECT_EQ(run.transcript[0], "before") << all;
        EXPECT_TRUE(run.transcript[1].starts_with("Error 1008: Failed to parse '" + (sprites / "ball.s16").string()))
            << all;
        std::set<std::string> block(run.transcript.begin() + 2, run.transcript.begin() + 5);
        EXPECT_EQ(block.erase(blockLine(c.wideName, names, DONE, COLUMNS)), 1u) << all;
        EXPECT_EQ(block.erase(blockLine("walker.spr", names, DONE, COLUMNS)), 1u) << all;
        ASSERT_EQ(block.size(), 1u) << all;
        EXPECT_TRUE(block.begin()->starts_with(blockLine("ball.s16", names, NOTHING_DONE, COLUMNS))) << all;
        EXPECT_EQ(std::vector<std::string>(run.transcript.begin() + 5, run.transcript.end()),
                  (std::vector<std::string>{"Failed to parse 1/3 sprites successfully", "exit 1", RUN_FINISHED}))
            << all;
    };
    for (const Case& c : cases) check(c);
}

// Terminals too short for the block, and a block that starts on the top row:
// the block takes at most the rows above the cursor's; when its usual lines
// (at most five files) do not fit, it shows the least advanced files that do
// and a last line saying how many it leaves out. Every error line is in the
// output once, and no older draw is left anywhere, on screen or scrolled
// off.
TEST(TerminalRedraw, AShortTerminalShowsWhatFitsAndHowManyMore) {
    struct Case {
        const char* label;
        int columns, rows;
        int files;       // good files, beside one broken
        int frames;      // frames of each good file
        std::size_t blockRows;  // rows of the final block
        const char* more;       // its last line, if it leaves files out
    };
    const std::vector<Case> cases = {
        {"ten files in six rows: the five lines of a tall terminal fit", 50, 6, 9, 6, 5, nullptr},
        {"eight files in five rows", 50, 5, 7, 6, 4, "... and 5 more"},
        {"ten files in three rows", 50, 3, 9, 6, 2, "... and 9 more"},
        {"four large files from the top row of a tall terminal", 50, 20, 3, 60, 4, nullptr},
    };
    // One case at a time: a failed assertion ends only its own case.
    const auto check = [](const Case& c) {
        TempDir work;
        const fs::path sprites = fs::path(work.path()) / "sprites";
        const char* kinds[] = {"walker", "flame", "garden"};
        std::vector<std::string> names = {"ball.s16"};
        for (int i = 0; i < c.files; ++i) names.push_back(std::string(kinds[i % 3]) + "_" + std::to_string(i) + ".c16");
        writeBytes(sprites / names[0], brokenSprite());
        for (std::size_t i = 1; i < names.size(); ++i) writeBytes(sprites / names[i], goodSprite(c.frames));

        const TerminalRun run = parseInTerminal(work, c.columns, c.rows, "");
        const std::vector<std::string>& lines = run.transcript;
        const std::string all = std::string(c.label) + "\n" + ::testing::PrintToString(lines);

        // The error line, the final block, the summary and the shell's lines;
        // nothing else.
        ASSERT_EQ(lines.size(), 1u + c.blockRows + 3u) << all;
        EXPECT_TRUE(lines[0].starts_with("Error 1008: Failed to parse '" + (sprites / "ball.s16").string())) << all;
        EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
                  (std::vector<std::string>{"Failed to parse 1/" + std::to_string(names.size()) + " sprites successfully",
                                            "exit 1", RUN_FINISHED}))
            << all;
        const std::vector<std::string> block(lines.begin() + 1, lines.begin() + 1 + static_cast<std::ptrdiff_t>(c.blockRows));
        // The broken file, the least advanced, is among the lines shown; the
        // others are good files' final lines, each once.
        const std::size_t fileRows = c.more ? c.blockRows - 1 : c.blockRows;
        std::set<std::string> finals;
        for (std::size_t i = 1; i < names.size(); ++i) finals.insert(blockLine(names[i], names, DONE, 50));
        const std::string broken = blockLine("ball.s16", names, NOTHING_DONE, 50);
        EXPECT_EQ(std::count_if(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(fileRows),
                                [&](const std::string& row) { return row.starts_with(broken); }),
                  1)
            << all;
        for (std::size_t i = 0; i < fileRows; ++i) {
            if (!block[i].starts_with(broken)) {
                EXPECT_EQ(finals.erase(block[i]), 1u) << block[i] << "\n" << all;
            }
        }
        if (c.more) {
            EXPECT_EQ(block.back(), c.more) << all;
        }
        for (const std::string& name : names) EXPECT_LE(linesStartingWith(lines, name), 1u) << name << "\n" << all;
        // Whatever fits on the screen at the end is on it. The error line
        // holds the sprite's whole path and wraps as long as that is: what
        // fits is counted in rows, with the row below the last line, where
        // the shell's cursor is left.
        if (static_cast<std::size_t>(c.rows) > rowsTaken(lines, static_cast<std::size_t>(c.columns))) {
            EXPECT_EQ(run.screen, lines) << all;
        }
    };
    for (const Case& c : cases) check(c);
}
