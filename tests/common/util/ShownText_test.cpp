#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/util/ShownText.h"

using namespace ziredoro::common::util;

// Every character that could steer a console becomes printable ASCII; what
// a plain name holds stays as it is.
TEST(ShownText, ControlsAndBrokenBytesAreEscapedPlainTextStays) {
    struct Case {
        const char* label;
        std::string text, name, message;  // given; as a name; as a message
    };
    const std::vector<Case> cases = {
        {"plain ASCII", "walker.spr", "walker.spr", "walker.spr"},
        {"accents, CJK and emoji", "\xC3\xA9\xE7\x82\x8E\xF0\x9F\x98\x80", "\xC3\xA9\xE7\x82\x8E\xF0\x9F\x98\x80",
         "\xC3\xA9\xE7\x82\x8E\xF0\x9F\x98\x80"},
        {"a combining accent", "e\xCC\x81", "e\xCC\x81", "e\xCC\x81"},
        {"a tab", "a\tb", "a\tb", "a\tb"},
        {"a backslash", "a\\x1b", "a\\x1b", "a\\x1b"},
        {"clear screen and home", "\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H", "\\x1b[2J\\x1b[H"},
        {"NUL, BEL, backspace, unit separator", std::string("\0\x07\x08\x1f", 4), "\\x00\\x07\\x08\\x1f",
         "\\x00\\x07\\x08\\x1f"},
        {"DEL", "\x7f", "\\x7f", "\\x7f"},
        {"a line feed", "a\nb", "a\\x0ab", "a\nb"},
        {"CR LF", "a\r\nb", "a\\x0d\\x0ab", "a\r\nb"},
        {"a lone CR", "a\rb", "a\\x0db", "a\\x0db"},
        {"CR at the end", "a\r", "a\\x0d", "a\\x0d"},
        {"C1: the first, CSI and the last", "\xC2\x80\xC2\x9B\xC2\x9F", "\\u0080\\u009b\\u009f", "\\u0080\\u009b\\u009f"},
        {"the first character past C1", "\xC2\xA0", "\xC2\xA0", "\xC2\xA0"},
        {"line and paragraph separators", "\xE2\x80\xA8\xE2\x80\xA9", "\\u2028\\u2029", "\\u2028\\u2029"},
        {"a raw 8-bit CSI", "a\x9b" "2J", "a\\x9b2J", "a\\x9b2J"},
        {"0xFF", "\xff", "\\xff", "\\xff"},
        {"a cut sequence at the end", "a\xE7\x82", "a\\xe7\\x82", "a\\xe7\\x82"},
        {"an overlong ESC", "\xC0\x9B", "\\xc0\\x9b", "\\xc0\\x9b"},
        {"a surrogate", "\xED\xA0\x80", "\\xed\\xa0\\x80", "\\xed\\xa0\\x80"},
    };
    // The label is streamed into each failure message so that the failing row can be found in the
    // table.
    for (const Case& c : cases) {
        EXPECT_EQ(shownName(c.text), c.name) << c.label;
        EXPECT_EQ(shownMessage(c.text), c.message) << c.label;
        // Showing shown text again changes nothing.
        EXPECT_EQ(shownName(c.name), c.name) << c.label;
        // These checks feed the expected outputs back in, not the actual ones. They hold only
        // because a backslash is never escaped, so an escape such as \x1b reads back as plain
        // printable text.
        EXPECT_EQ(shownMessage(c.message), c.message) << c.label;
    }
}
