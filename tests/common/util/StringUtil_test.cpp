/*
 * Tests the StringUtil helpers: adding and removing a suffix, the two forms of superUnescape,
 * white space checks and trimming, ASCII case mapping, the allchars table, line-terminator
 * detection, and split with join. Most tests run a table in a loop and stream the input into each
 * failure message to name the row.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/util/StringUtil.h"

using namespace ziredoro::common::util;

namespace {

struct Case {
    std::string input;
    std::string expected;
};

}  // namespace

TEST(StringUtil, EnsureEndsWith) {
    EXPECT_EQ(ensureEndsWith("a", '/'), "a/");
    EXPECT_EQ(ensureEndsWith("a/", '/'), "a/");
    EXPECT_EQ(ensureEndsWith("", '/'), "/");
}

// When the text ends with the suffix, the suffix goes and so does the one character before it, so
// xb with suffix b gives the empty string. An empty suffix always matches, so abc becomes ab. A
// text that does not end with the suffix stays as it is.
TEST(StringUtil, EnsureNotEndsWithRemovesTheCharacterBeforeTheSuffix) {
    struct C {
        std::string text, suffix, expected;
    };
    const std::vector<C> cases = {
        {R"(c:\a\b)", "b", R"(c:\a)"},
        {"b", "b", ""},
        {"xb", "b", ""},
        {"abc", "x", "abc"},
        {"abc", "", "ab"},
        {"", "", ""},
        {"/home/a/dir", "dir", "/home/a"},
        // The character in front is one whole character, never half of one.
        {"a\xC3\xA9" "b", "b", "a"},
        {"a\xF0\x9F\x98\x80" "b", "b", "a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ensureNotEndsWith(c.text, c.suffix), c.expected) << c.text << " - " << c.suffix;
}

TEST(StringUtil, SuperUnescapeTextForm) {
    const std::vector<Case> cases = {
        {"a\\nb", "a\r\nb"},
        {"a\\\\nb", "a\\nb"},
        {"a\\tb", "a\tb"},
        {"a\\b", "a\b"},
        {"a\\rb", "a\rb"},
        {"say \\\"hi\\\"", "say \"hi\""},
        {"it\\'s", "it's"},
        {"my\\ file", "my file"},
        {"a\\.b\\*c\\$", "a.b*c$"},
        {"a\\(1\\)", "a(1)"},
        {"\\?\\[\\]\\^\\{\\}", "?[]^{}"},
        {"x\\y", "x\\y"},
        {"\n", "\r\n"},
        {"\r\n", "\r\n"},
        {"\r", "\r"},
        {"a\n\nb", "a\r\n\r\nb"},
        {"dir\\", "dir\\\\"},
        {"dir\\\\", "dir\\\\"},
        {"\\\\\\", "\\\\\\"},
        // Order: pairs first, so an escaped backslash never starts an escape;
        // the escapes run one after another on the same text.
        {"\\\\t", "\\t"},
        {"\\\\\\t", "\\\t"},
        {"\\\\(", "\\("},
        // Placeholder text in the input is kept as it is.
        {";;#@(_x.x_)@#;;\\\\y", ";;#@(_x.x_)@#;;\\y"},
        {"!x(;;#@(_x.x_)@#;;)x!\\\\y", "!x(;;#@(_x.x_)@#;;)x!\\y"},
    };
    for (const auto& c : cases) EXPECT_EQ(superUnescape(c.input), c.expected) << c.input;
}

// Only a backslash in front of a listed character goes, and n, t, r and b still become control
// characters. A pair of backslashes is passed over as a unit, so in a, two backslashes, space, b
// the space is not unescaped. A trailing backslash stays single here.
TEST(StringUtil, SuperUnescapeCharacterForm) {
    struct C {
        std::string input, chars, expected;
    };
    const std::vector<C> cases = {
        {"my\\ file\\nx", " ", "my file\\nx"},
        {"a\\\\b", " ", "a\\\\b"},
        {"a\\\\b", "\\", "a\\b"},
        {"a\\xb\\n", "xn", "axb\n"},
        {"a\\xb\\n", "x\n", "axb\n"},
        {"\\t\\r\\b", "trb", "\t\r\b"},
        {"\\\"\\'", "\"'", "\"'"},
        {"\\\"\\'", "", "\\\"\\'"},
        {"a\\\\ b", " ", "a\\\\ b"},
        {"dir\\", " ", "dir\\"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(superUnescape(c.input, c.chars), c.expected) << c.input << " with [" << c.chars << "]";
}

// White space is judged by whole decoded characters: ASCII controls such as 0x1F count, and so do
// NBSP, the ideographic space and U+2028.
TEST(StringUtil, TrimAndBlankUseTheSystemsWhiteSpace) {
    EXPECT_TRUE(isBlank(""));
    EXPECT_TRUE(isBlank(" \t\r\n\x1f"));
    EXPECT_TRUE(isBlank("\xC2\xA0\xE3\x80\x80"));  // NBSP, ideographic space
    EXPECT_FALSE(isBlank(" x "));
    EXPECT_EQ(trim("\xE2\x80\xA8 a b \xC2\xA0"), "a b");
    // A lone byte that looks like the tail of NBSP is not white space.
    EXPECT_EQ(trim("a\xA0"), "a\xA0");
    EXPECT_EQ(trim("\xC3\xA9 "), "\xC3\xA9");
}

TEST(StringUtil, AsciiCaseMapping) {
    struct C {
        std::string text, lower, upper;
    };
    const std::vector<C> cases = {
        {"", "", ""},
        {"Spr.S16", "spr.s16", "SPR.S16"},
        // The neighbours of the letter ranges stay.
        {"@AZ[`az{", "@az[`az{", "@AZ[`AZ{"},
        // Only ASCII letters change: UTF-8 sequences pass through untouched.
        {"\xC3\x89t\xC3\xA9", "\xC3\x89t\xC3\xA9", "\xC3\x89T\xC3\xA9"},
        {std::string("A\0b", 3), std::string("a\0b", 3), std::string("A\0B", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(asciiLower(c.text), c.lower) << c.text;
        EXPECT_EQ(asciiUpper(c.text), c.upper) << c.text;
    }
    // The char overloads are constexpr, so they can be checked at compile time.
    static_assert(asciiLower('Q') == 'q' && asciiUpper('q') == 'Q' && asciiLower('1') == '1');
}

TEST(StringUtil, AllChars) {
    EXPECT_EQ(std::string(allchars.begin(), allchars.end()), "abcdefghijklmnopqrstuvwxyz0123456789");
}

// NEL is the pair C2 85. Cut sequences, NBSP, U+202A and U+2068 give false, because only whole
// terminator characters match.
TEST(StringUtil, LineTerminatorsAreLfCrNelLsAndPs) {
    struct Case {
        std::string_view text;
        bool expected;
    };
    const Case cases[] = {
        {"a\nb", true},           {"a\rb", true},         {"a\xC2\x85", true},
        {"\xE2\x80\xA8", true},   {"x\xE2\x80\xA9y", true}, {"plain", false},
        {"\xC2", false},          {"\xC2\xA0", false},    {"\xE2\x80", false},
        {"\xE2\x80\xAA", false},  {"\xE2\x81\xA8", false}, {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(hasLineTerminator(c.text), c.expected) << testing::PrintToString(c.text);
}

// split returns views into text, which refers into cases, so the views stay valid for the whole
// loop. Empty pieces are kept, so joining with the same separator restores the text, and an empty
// span joins to the empty string.
TEST(StringUtil, SplitKeepsEmptyPiecesAndJoinPutsThemBack) {
    using ziredoro::common::util::join;
    using ziredoro::common::util::split;
    const std::vector<std::pair<std::string, std::vector<std::string_view>>> cases = {
        {"/a//b", {"", "a", "", "b"}}, {"", {""}}, {"a", {"a"}}, {"a/", {"a", ""}},
    };
    for (const auto& [text, pieces] : cases) {
        EXPECT_EQ(split(text, '/'), pieces) << text;
        EXPECT_EQ(join(split(text, '/'), "/"), text) << text;
    }
    const std::vector<std::string> names = {"x", "y", "z"};
    EXPECT_EQ(join(names, ", "), "x, y, z");
    EXPECT_EQ(join(std::span(names).first(0), ", "), "");
}
