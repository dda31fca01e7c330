/*
 * Checks readLine, decodeUtf8Lossy and pauseForEnter against ScriptedConsole: how line feeds and
 * the end of input split the byte script into lines, that the prompt and a line feed are written
 * before the first byte is read, that malformed UTF-8 becomes replacement characters, and that a
 * read error makes readLine throw IllegalStateException while pauseForEnter lets it pass.
 */
#include <gtest/gtest.h>

#include <string>

#include "cli/IllegalStateException.h"
#include "cli/ReadLine.h"
#include "cli/ScriptedConsole.h"

using namespace ziredoro::cli;
using ziredoro::test::ScriptedConsole;

// Only a line feed ends a line, and just one CR right before it is dropped, so "abc\r\r\n" keeps
// one. Bytes ending without a line feed still form a line, and an end of input with nothing read
// gives nullopt.
TEST(ReadLineTest, LineEndsAndEndOfInput) {
    struct Case {
        std::string input;
        std::vector<std::optional<std::string>> lines;  // successive readLine results
    };
    const std::vector<Case> cases = {
        {"abc\r\n", {"abc", std::nullopt}},
        {"abc\r\r\n", {"abc\r", std::nullopt}},
        {"abc", {"abc", std::nullopt}},
        {"abc\r", {"abc\r", std::nullopt}},  // no line feed: kept exactly as read
        {"", {std::nullopt, std::nullopt}},
        {"\n\r\n", {"", "", std::nullopt}},
        {"a\rb\nc", {"a\rb", "c", std::nullopt}},  // a CR inside the line stays
    };
    for (const Case& c : cases) {
        ScriptedConsole console(c.input);
        for (const auto& expected : c.lines) EXPECT_EQ(readLine("?"), expected) << c.input;
    }
}

TEST(ReadLineTest, PromptAndLineFeedAreWrittenBeforeReading) {
    ScriptedConsole console("x\n");
    // onRead runs before every byte is read, so this shows the prompt was complete before the
    // first read.
    console.onRead = [&] { EXPECT_EQ(console.written, "Press enter to exit\n"); };
    EXPECT_EQ(readLine("Press enter to exit"), "x");
}

TEST(ReadLineTest, Utf8IsDecodedWithReplacement) {
    ScriptedConsole console("gr\xC3\xBC\xC3\x9F\n\xFFok\xE2\x82\n\xE2\x82\xAC\n");
    EXPECT_EQ(readLine(""), "gr\xC3\xBC\xC3\x9F");
    EXPECT_EQ(readLine(""), "\xEF\xBF\xBDok\xEF\xBF\xBD");
    EXPECT_EQ(readLine(""), "\xE2\x82\xAC");
}

// A sequence cut short gives one replacement, and the byte that breaks it is decoded again on its
// own, as the trailing "A" shows.
TEST(ReadLineTest, DecodeUtf8LossyTable) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // an encoded surrogate
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                  // 4-byte sequence
        {"\xF0\x9F\x98", "\xEF\xBF\xBD"},                          // cut 4-byte sequence: one replacement
        {"\xE2\x82" "A", "\xEF\xBF\xBD" "A"},                      // the breaking byte starts anew
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(decodeUtf8Lossy(in), out);
}

TEST(ReadLineTest, ReadErrorRaisesIllegalStateButAPauseLetsItPass) {
    {
        ScriptedConsole console("ab", /*errorAtEnd=*/true);
        EXPECT_THROW(readLine("q"), IllegalStateException);
    }
    {
        ScriptedConsole console("", /*errorAtEnd=*/true);
        EXPECT_NO_THROW(pauseForEnter("Press enter key to exit"));
        EXPECT_EQ(console.written, "Press enter key to exit\n");
    }
}
