#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/util/Utf16.h"

using namespace ziredoro::common::util;

// The one UTF-8 decoder: strict, so overlong forms, surrogates, values above
// U+10FFFF and cut sequences are refused at their first byte.
TEST(Utf8, StrictDecoderAcceptsOnlyRfc3629) {
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t length;  // 0: refused
        char32_t cp;
    };
    const std::vector<Case> cases = {
        {"ascii", "A", 1, U'A'},
        {"two bytes, lowest", "\xC2\x80", 2, 0x80},
        {"three bytes", "\xE2\x82\xAC", 3, 0x20AC},
        {"four bytes", "\xF0\x9F\x98\x80", 4, 0x1F600},
        {"highest code point", "\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
        {"replacement character itself", "\xEF\xBF\xBD", 3, 0xFFFD},
        {"last before the surrogates", "\xED\x9F\xBF", 3, 0xD7FF},
        {"first after the surrogates", "\xEE\x80\x80", 3, 0xE000},
        {"high surrogate", "\xED\xA0\x80", 0, 0},
        {"low surrogate", "\xED\xBF\xBF", 0, 0},
        {"overlong two bytes", "\xC0\xAF", 0, 0},
        {"overlong three bytes", "\xE0\x80\xAF", 0, 0},
        {"overlong four bytes", "\xF0\x80\x80\xAF", 0, 0},
        {"above U+10FFFF", "\xF4\x90\x80\x80", 0, 0},
        {"lead F5", "\xF5\x80\x80\x80", 0, 0},
        {"lone continuation", "\x80", 0, 0},
        {"cut sequence", "\xE2\x82", 0, 0},
        {"broken continuation", "\xE2\x41\xAC", 0, 0},
    };
    for (const Case& c : cases) {
        char32_t cp = 0;
        EXPECT_EQ(decodeUtf8Strict(c.bytes, 0, cp), c.length) << c.name;
        if (c.length != 0) {
            EXPECT_EQ(cp, c.cp) << c.name;
        }
        // The lossy form: the same character, or U+FFFD for one byte.
        char32_t lossy = 0;
        EXPECT_EQ(decodeUtf8(c.bytes, 0, lossy), c.length == 0 ? 1 : c.length) << c.name;
        EXPECT_EQ(lossy, c.length == 0 ? char32_t{0xFFFD} : c.cp) << c.name;
    }
}

// UTF-16 counting sees invalid bytes one unit each, a surrogate encoded in
// UTF-8 included.
TEST(Utf8, Utf16CountsAndCuts) {
    EXPECT_EQ(utf16Length("a\xE2\x82\xAC\xF0\x9F\x98\x80"), 4u);
    EXPECT_EQ(utf16Length("\xED\xA0\x80"), 3u);
    EXPECT_EQ(utf16Prefix("\xED\xA0\x80x", 2), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(utf16Prefix("a\xF0\x9F\x98\x80", 2), "a\xEF\xBF\xBD");
    EXPECT_EQ(lastCodePointLength("a\xE2\x82\xAC"), 3u);
    EXPECT_EQ(lastCodePointLength("a\xED\xA0\x80"), 1u);
}
