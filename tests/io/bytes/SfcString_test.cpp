/*
 * Tests sfcString, which reads a length prefix and then that many bytes as text, and the UTF-8
 * decoder with Windows-1252 fallback it uses. The cases use three prefix forms: a single byte
 * below 255, the byte 0xFF followed by a u16, and 0xFF plus u16 0xFFFF followed by a u32. Each
 * case checks both the decoded text and how far the cursor moved, on success and on short data.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/bytes/BytesTestUtil.h"
#include "io/bytes/ByteStreamReaderEx.h"
#include "io/bytes/internal/MemoryByteStreamReaderEx.h"
#include "io/bytes/internal/ReadCP1252.h"
#include "support/ByteBuilder.h"

namespace ziredoro::io::bytes {
namespace {

using internal::decodeToWindowsCP1252EncodingFallback;
using internal::MemoryByteStreamReaderEx;
using test::ByteBuilder;
using test::throwsWith;

struct SfcCase {
    const char* name;
    ByteArray stream;
    std::string text;
    // Bytes the cursor should have consumed, prefix included.
    int64_t consumed;
};

TEST(SfcString, LengthPrefixes) {
    const std::string a300(300, 'a');
    const std::string b16(16, 'b');
    const std::string c254(254, 'c');
    const std::string d255(255, 'd');
    // Each consumed count adds prefix and text. medium 300 is 1 + 2 + 300 = 303, and long 16 is 1
    // + 2 + 4 + 16 = 23, leaving the trailing byte unread. 255 needs the medium form because the
    // byte 0xFF introduces the longer prefixes.
    const std::vector<SfcCase> cases = {
        {"short", ByteBuilder().u8(5).text("Hello").u8(0x7A).build(), "Hello", 6},
        {"empty short", {0x00, 0x41}, "", 1},
        {"empty medium", {0xFF, 0x00, 0x00, 0x41}, "", 3},
        {"empty long", {0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0x41}, "", 7},
        {"medium 300", ByteBuilder().u8(0xFF).u16(300).text(a300).build(), a300, 303},
        {"long 16", ByteBuilder().u8(0xFF).u16(0xFFFF).u32(16).text(b16).u8(1).build(), b16, 23},
        {"short 254", ByteBuilder().u8(254).text(c254).build(), c254, 255},
        {"255 needs the medium form", ByteBuilder().u8(0xFF).u16(255).text(d255).build(), d255, 258},
        {"Windows-1252 text", ByteBuilder().u8(4).bytes({0x43, 0x61, 0x66, 0xE9}).build(), "Caf\u00e9", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryByteStreamReaderEx cursor(c.stream);
        EXPECT_EQ(cursor.sfcString(), c.text);
        // Any trailing byte after the text, such as 0x7A or 0x41, must remain unread.
        EXPECT_EQ(cursor.position(), c.consumed);
    }
}

struct SfcFailure {
    const char* name;
    ByteArray stream;
    std::string className;
    std::string message;
    // Expected position after the failure, showing what was consumed before it.
    int64_t positionAfter;
};

TEST(SfcString, ShortData) {
    // In the short and medium cases only the prefix is consumed when the text is too short. A
    // failed single-byte read still advances the cursor by one: the empty stream ends at 1 and the
    // cut u16 at 3. In the long case, the 7-byte prefix plus 4 text bytes reach 11, and the failed
    // read at 11 ends at 12.
    const std::vector<SfcFailure> cases = {
        {"short prefix, 4 of 10", ByteBuilder().u8(10).text("abcd").build(), "NotEnoughBytesException",
         "Not enough bytes. Expected 10; Found: 4 at 1", 1},
        {"medium prefix, 2 of 300", ByteBuilder().u8(0xFF).u16(300).text("ab").build(), "NotEnoughBytesException",
         "Not enough bytes. Expected 300; Found: 2 at 3", 3},
        // The long form reads byte by byte: what is there is consumed first.
        {"long prefix, 4 of 16", ByteBuilder().u8(0xFF).u16(0xFFFF).u32(16).text("abcd").build(),
         "NotEnoughBytesException", "Cannot read past end of stream; Requested index: 11", 12},
        {"prefix cut off", {0xFF, 0x05}, "NotEnoughBytesException",
         "Cannot read past end of stream; Requested index: 2", 3},
        {"nothing at all", {}, "NotEnoughBytesException", "Cannot read past end of stream; Requested index: 0", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryByteStreamReaderEx cursor(c.stream);
        EXPECT_TRUE(throwsWith([&] { cursor.sfcString(); }, c.className, c.message));
        EXPECT_EQ(cursor.position(), c.positionAfter);
    }
    // A hostile 4 GiB length over a few bytes fails at the data's end without
    // allocating for the announced length.
    MemoryByteStreamReaderEx hostile(ByteBuilder().u8(0xFF).u16(0xFFFF).u32(0xFFFFFFFF).text("xy").build());
    EXPECT_TRUE(throwsWith([&] { hostile.sfcString(); }, "NotEnoughBytesException",
                           "Cannot read past end of stream; Requested index: 9"));
}

struct DecodeCase {
    const char* name;
    ByteArray bytes;
    std::string utf8;
};

TEST(SfcString, Utf8WithWindows1252Fallback) {
    // Not every well-formed UTF-8 sequence is kept. Several, such as the four-byte sequence and
    // the encoded surrogate, are decoded byte by byte as Windows-1252. The five unassigned single
    // bytes become U+FFFD.
    const std::vector<DecodeCase> cases = {
        {"empty", {}, ""},
        {"ascii", {0x48, 0x69, 0x00, 0x7F}, std::string("Hi\0\x7F", 4)},
        {"utf-8 e acute", {0x43, 0x61, 0x66, 0xC3, 0xA9}, "Caf\u00e9"},
        {"1252 e acute", {0x43, 0x61, 0x66, 0xE9}, "Caf\u00e9"},
        {"utf-8 euro", {0xE2, 0x82, 0xAC}, "\u20ac"},
        {"1252 euro", {0x80}, "\u20ac"},
        {"utf-8 outside the table", {0xC4, 0x81}, "\u00c4\ufffd"},
        {"utf-8 U+0080 is not in the table", {0xC2, 0x80}, "\u00c2\u20ac"},
        {"overlong", {0xC0, 0x80}, "\u00c0\u20ac"},
        {"beyond the BMP", {0xF0, 0x9F, 0x98, 0x80}, "\u00f0\u0178\u02dc\u20ac"},
        {"replacement character itself", {0xEF, 0xBF, 0xBD}, "\ufffd"},
        {"encoded surrogate", {0xED, 0xA0, 0x80}, "\u00ed\u00a0\u20ac"},
        {"above U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, "\u00f4\ufffd\u20ac\u20ac"},
        {"truncated sequence", {0x41, 0xE2, 0x82}, "A\u00e2\u201a"},
        {"stray continuation", {0xA9}, "\u00a9"},
        {"1252 specials", {0x8C, 0x9F, 0x99, 0x85}, "\u0152\u0178\u2122\u2026"},
        {"utf-8 of table specials", {0xC5, 0x92, 0xE2, 0x84, 0xA2}, "\u0152\u2122"},
        {"utf-8 nbsp and y diaeresis", {0xC2, 0xA0, 0xC3, 0xBF}, "\u00a0\u00ff"},
        {"unassigned 81", {0x81}, "\ufffd"},
        {"unassigned 8D", {0x8D}, "\ufffd"},
        {"unassigned 8F", {0x8F}, "\ufffd"},
        {"unassigned 90", {0x90}, "\ufffd"},
        {"unassigned 9D", {0x9D}, "\ufffd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeToWindowsCP1252EncodingFallback(c.bytes), c.utf8);
    }
}

}  // namespace
}  // namespace ziredoro::io::bytes
