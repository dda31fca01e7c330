/*
 * Checks lineCells, cutToCells and padToCells against one table of lines. For each line the loop
 * also pads three cells past its width, and pads to its own width, which must leave it unchanged.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/util/TextCells.h"

using namespace ziredoro::common::util;

// Widths as a terminal lays them out from its first column.
TEST(TextCells, LinesAreMeasuredCutAndPaddedByCells) {
    struct Case {
        const char* label;
        std::string line;
        std::size_t cells;  // lineCells
        std::size_t limit;
        std::string cut;  // cutToCells(line, limit)
    };
    const std::string flame = "\xE7\x82\x8E";  // two cells
    // Tab stops fall every eight columns: in ab\tc the tab fills columns 2 to 7, giving 9 cells. A
    // cut never splits a character, so a wide character or a tab that would pass the limit is
    // dropped whole.
    const std::vector<Case> cases = {
        {"ASCII", "walker", 6, 4, "walk"},
        {"a line that fits stays whole", "walker", 6, 6, "walker"},
        {"CJK takes two cells", flame + flame + "x", 5, 4, flame + flame},
        {"a wide character that does not fit whole goes", flame + flame, 4, 3, flame},
        {"an accent takes none and stays with its letter", "e\xCC\x81x", 2, 1, "e\xCC\x81"},
        {"an emoji takes two", "\xF0\x9F\x98\x80", 2, 1, ""},
        {"a tab runs to the next stop", "ab\tc", 9, 8, "ab\t"},
        {"a tab on a stop takes a whole stop", "abcdefgh\tx", 17, 16, "abcdefgh\t"},
        {"a tab that would pass the edge goes", "abcde\tx", 9, 7, "abcde"},
        {"a byte that is not UTF-8 takes one", "a\xff" "b", 3, 2, "a\xff"},
        {"empty", "", 0, 0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lineCells(c.line), c.cells) << c.label;
        EXPECT_EQ(cutToCells(c.line, c.limit), c.cut) << c.label;
        EXPECT_EQ(lineCells(padToCells(c.line, c.cells + 3)), c.cells + 3) << c.label;
        EXPECT_EQ(padToCells(c.line, c.cells), c.line) << c.label;
    }
    // Padding counts cells, so names of different scripts line up.
    EXPECT_EQ(padToCells(flame + flame, 6), flame + flame + "  ");
    // a\tb measures 1 + 7 + 1 = 9 cells, so one space is added.
    EXPECT_EQ(padToCells("a\tb", 10), "a\tb ");
}
