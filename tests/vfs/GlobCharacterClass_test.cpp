// Bracket classes over names that are not plain ASCII: a class takes one
// UTF-8 character of the name, as "?" does, and a range compares code
// points. Letter case is folded for ASCII letters only.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/Thrown.h"
#include "vfs/Glob.h"
#include "vfs/VfsTestSupport.h"

using namespace ziredoro::vfs;
using vfs_test::TempDir;
using ziredoro::test::messageOf;

namespace {

// The characters of the table, spelled as their bytes so the table says
// exactly what the matcher sees.
const std::string E_ACUTE = "\xC3\xA9";            // é  U+00E9
const std::string E_ACUTE_UPPER = "\xC3\x89";      // É  U+00C9
const std::string U_UMLAUT = "\xC3\xBC";           // ü  U+00FC
const std::string SHARP_S = "\xC3\x9F";            // ß  U+00DF
const std::string FLAME = "\xE7\x82\x8E";          // 炎 U+708E
const std::string BALL = "\xF0\x9F\x8F\x80";       // 🏀 U+1F3C0

}  // namespace

TEST(GlobCharacterClassTest, AClassIsOneCharacterAndARangeComparesCodePoints) {
    struct Case {
        std::string pattern, path;
        bool matches;
    };
    const std::vector<Case> cases = {
        // a listed character of two bytes
        {"[" + E_ACUTE + "a]x.spr", E_ACUTE + "x.spr", true},
        {"[" + E_ACUTE + "a]x.spr", "ax.spr", true},
        {"[" + E_ACUTE + "a]x.spr", "Ax.spr", true},
        {"[" + E_ACUTE + "a]x.spr", "bx.spr", false},
        // other characters that share é's first byte are not in its class
        {"[" + E_ACUTE + "]*", E_ACUTE + "t" + E_ACUTE + ".spr", true},
        {"[" + E_ACUTE + "]*", U_UMLAUT + ".spr", false},
        {"[" + E_ACUTE + "]*", E_ACUTE_UPPER + ".spr", false},  // no case folding beyond ASCII
        {"[" + E_ACUTE_UPPER + "]*", E_ACUTE + ".spr", false},
        // exactly one character: not none, not two, not half of one
        {"[" + E_ACUTE + "]", E_ACUTE + E_ACUTE, false},
        {"[" + E_ACUTE + "]", "", false},
        {"[" + E_ACUTE + "]", "\xC3", false},
        {"[" + E_ACUTE + "][" + E_ACUTE + "]", E_ACUTE + E_ACUTE, true},
        {"[" + E_ACUTE + "]?", E_ACUTE + U_UMLAUT, true},
        {"?[" + E_ACUTE + "]", U_UMLAUT + E_ACUTE, true},
        // three and four bytes
        {"[" + FLAME + "]x.c16", FLAME + "x.c16", true},
        {"[" + FLAME + "a]x.c16", "\xE7\x82\x8F" "x.c16", false},
        {"[" + BALL + "]", BALL, true},
        {"[" + BALL + "]", "\xF0\x9F\x8F\x81", false},
        // ranges by code point, ASCII letters folded
        {"[a-" + E_ACUTE + "].spr", E_ACUTE + ".spr", true},
        {"[a-" + E_ACUTE + "].spr", SHARP_S + ".spr", true},
        {"[a-" + E_ACUTE + "].spr", "b.spr", true},
        {"[a-" + E_ACUTE + "].spr", "B.spr", true},
        {"[a-" + E_ACUTE + "].spr", U_UMLAUT + ".spr", false},
        {"[a-" + E_ACUTE + "].spr", "_.spr", false},
        {"[" + E_ACUTE + "-" + FLAME + "]", U_UMLAUT, true},
        {"[" + E_ACUTE + "-" + FLAME + "]", BALL, false},
        {"[0-9" + E_ACUTE + "-" + U_UMLAUT + "]", "7", true},
        {"[0-9" + E_ACUTE + "-" + U_UMLAUT + "]", "\xC3\xB0", true},  // ð U+00F0
        // in braces and below folder levels
        {"{[" + E_ACUTE + "],b}x", E_ACUTE + "x", true},
        {"/a/**/[" + E_ACUTE + "]*.spr", "/a/b/" + E_ACUTE + "t" + E_ACUTE + ".spr", true},
        {"/a/**/[" + E_ACUTE + "]*.spr", "/a/b/" + U_UMLAUT + ".spr", false},
        // bytes that begin no character are characters of their own
        {"[\xC3]", "\xC3", true},
        {"[\xC3]x", E_ACUTE + "x", false},
        {"[\xA9]", "\xA9", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GlobPattern::compile(c.pattern).matches(c.path), c.matches) << c.pattern << " vs " << c.path;
    }
}

TEST(GlobCharacterClassTest, AReversedRangeOfCodePointsIsMalformed) {
    for (const std::string& pattern : {"/a/[" + E_ACUTE + "-a].spr", "/a/[" + FLAME + "-" + E_ACUTE + "]"}) {
        EXPECT_EQ(messageOf<IOException>([&] { GlobPattern::compile(pattern); }), "Invalid glob pattern: " + pattern);
    }
}

// The search picks the same files from a real folder.
TEST(GlobCharacterClassTest, SearchFindsNamesByTheirCharacters) {
    TempDir dir;
    for (const std::string& name : std::vector<std::string>{E_ACUTE + "x.spr", "ax.spr", U_UMLAUT + "x.spr", E_ACUTE_UPPER + "x.spr",
                                    "sub/" + E_ACUTE + "x.spr"}) {
        vfs_test::writeFile(dir / name);
    }
    UnscopedFileSystem fs;
    EXPECT_EQ(globPathsManual(fs, dir / ("[" + E_ACUTE + "a]x.spr")),
              (std::vector<std::string>{dir / "ax.spr", dir / (E_ACUTE + "x.spr")}));
    EXPECT_EQ(globPathsManual(fs, dir / ("**/[a-" + E_ACUTE + "]x.spr")),
              (std::vector<std::string>{dir / "ax.spr", dir / ("sub/" + E_ACUTE + "x.spr"),
                                        dir / (E_ACUTE_UPPER + "x.spr"), dir / (E_ACUTE + "x.spr")}));
}
