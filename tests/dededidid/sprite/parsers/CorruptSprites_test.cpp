// Truncated and corrupted sprite files: each ends in its documented failure,
// never in a crash, a hang or a huge allocation (this runs under the
// sanitizers).

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "dededidid/sprite/parsers/BlkSpriteFile.h"
#include "dededidid/sprite/parsers/C16SpriteFile.h"
#include "dededidid/sprite/parsers/S16SpriteFile.h"
#include "dededidid/sprite/parsers/SprSpriteFile.h"
#include "dededidid/sprite/util/ColorEncoding.h"
#include "support/SpriteFiles.h"
#include "support/Thrown.h"

namespace ziredoro::dededidid::sprite::parsers {
namespace {

using test::ByteBuilder;
using test::sprites::Bytes;
using test::sprites::C16Frame;
using test::sprites::C16Run;
using test::failureOf;
using test::sprites::RawFrame;
using test::sprites::streamOf;

enum class Kind { SPR, S16, C16, BLK };

std::unique_ptr<SpriteFile> open(Kind kind, Bytes bytes) {
    switch (kind) {
        case Kind::SPR:
            return std::make_unique<SprSpriteFile>(streamOf(std::move(bytes)), false);
        case Kind::S16:
            return std::make_unique<S16SpriteFile>(streamOf(std::move(bytes)), false);
        case Kind::C16:
            return std::make_unique<C16SpriteFile>(streamOf(std::move(bytes)), false);
        case Kind::BLK:
            return std::make_unique<BlkSpriteFile>(streamOf(std::move(bytes)));
    }
    return nullptr;
}

// Every outcome: the frames' sizes, or the failure as "<Class>: <message>".
std::string outcome(Kind kind, Bytes bytes) {
    std::unique_ptr<SpriteFile> sprite = open(kind, std::move(bytes));
    try {
        const auto frames = sprite->frames();
        std::string sizes = "ok";
        for (const auto& f : *frames) sizes += " " + std::to_string(f.width()) + "x" + std::to_string(f.height());
        return sizes;
    } catch (const ::ziredoro::Exception& e) {
        return std::string(e.className()) + ": " + e.message().value_or("");
    }
    // Anything else escapes and fails the test.
}

// Two-frame files of each kind, laid out as their writers would.
Bytes validSpr() { return test::sprites::sprFile({{3, 2, {1, 2, 3, 4, 5, 6}}, {2, 2, {7, 8, 9, 10}}}); }
Bytes validS16() { return test::sprites::s16File(1, {{3, 2, {1, 2, 3, 4, 5, 6}}, {2, 2, {7, 8, 9, 10}}}); }
Bytes validC16() {
    return test::sprites::c16File(
        3, {C16Frame{3, {{C16Run::transparent(1), C16Run::of({1, 2})}, {C16Run::of({3, 4, 5})}}},
            C16Frame{2, {{C16Run::of({6, 7})}, {C16Run::transparent(2)}}}});
}
Bytes validBlk() {
    return test::sprites::blkFile(1, 2, 1, [](std::uint32_t i, std::uint32_t x, std::uint32_t) { return i + x + 1; });
}

const std::string kInit = "SpriteParserException: Failed to init frames for decode; ";
const std::string kPastEnd = "NotEnoughBytesException: Cannot read past end of stream; Requested index: ";

struct Case {
    std::string name;
    Kind kind;
    std::function<Bytes()> bytes;
    std::string expected;
};

Bytes patched(Bytes base, const std::function<void(ByteBuilder&)>& change) {
    ByteBuilder b(std::move(base));
    change(b);
    return b.build();
}

TEST(CorruptSpritesTest, DocumentedFailures) {
    const std::size_t sprSize = validSpr().size();     // 28
    const std::size_t s16Size = validS16().size();     // 42
    const std::size_t c16Size = validC16().size();
    const std::vector<Case> cases = {
        // --- SPR: count at 0, entries (offset, width, height) at 2 and 10.
        {"spr empty file", Kind::SPR, [] { return Bytes{}; }, kInit + kPastEnd + "0"},
        {"spr count 0", Kind::SPR, [] { return patched(validSpr(), [](auto& b) { b.patchU16(0, 0); }); }, "ok"},
        // The table runs on into the pixel bytes 1, 2, 3, ... until an entry does not fit.
        {"spr count max", Kind::SPR, [] { return patched(validSpr(), [](auto& b) { b.patchU16(0, 0xFFFF); }); },
         kInit + "SpriteParserException: Invalid byte range requested. Total Bytes: 28; Offset: 67305985, "
                 "Width:1541, Height:2055; EndByte: 70472740}"},
        {"spr table cut", Kind::SPR, [] { return ByteBuilder(validSpr()).truncate(7).build(); },
         kInit + kPastEnd + "7"},
        {"spr offset max", Kind::SPR, [] { return patched(validSpr(), [](auto& b) { b.patchU32(2, 0xFFFFFFFFu); }); },
         kInit + "SpriteParserException: Invalid byte range requested. Total Bytes: " + std::to_string(sprSize) +
             "; Offset: 4294967295, Width:3, Height:2; EndByte: 4294967301}"},
        {"spr width and height max", Kind::SPR,
         [] { return patched(validSpr(), [](auto& b) { b.patchU16(6, 0xFFFF).patchU16(8, 0xFFFF); }); },
         kInit + "SpriteParserException: Invalid byte range requested. Total Bytes: " + std::to_string(sprSize) +
             "; Offset: 18, Width:65535, Height:65535; EndByte: 4294836243}"},
        {"spr width 0", Kind::SPR, [] { return patched(validSpr(), [](auto& b) { b.patchU16(6, 0); }); },
         "ok 0x2 2x2"},
        {"spr offsets out of order", Kind::SPR,
         [] { return patched(validSpr(), [](auto& b) { b.patchU32(2, 22).patchU32(10, 18); }); }, "ok 3x2 2x2"},

        // --- S16: flags at 0, count at 4, entries at 6 and 14.
        {"s16 header cut", Kind::S16, [] { return Bytes{1, 0, 0, 0, 2}; }, kInit + kPastEnd + "5"},
        {"s16 count max", Kind::S16, [] { return patched(validS16(), [](auto& b) { b.patchU16(4, 0xFFFF); }); },
         kInit + kPastEnd + std::to_string(s16Size)},
        {"s16 offset max", Kind::S16, [] { return patched(validS16(), [](auto& b) { b.patchU32(14, 0xFFFFFFFFu); }); },
         "NotEnoughBytesException: Memory buffer position cannot be larger than a signed int32"},
        {"s16 offset past the end", Kind::S16,
         [] { return patched(validS16(), [](auto& b) { b.patchU32(14, 1000); }); }, kPastEnd + "1000"},
        // A frame above the pixel cap is more than the whole file may hold:
        // refused with the table, before any frame is decoded.
        {"s16 width and height max", Kind::S16,
         [] { return patched(validS16(), [](auto& b) { b.patchU16(10, 0xFFFF).patchU16(12, 0xFFFF); }); },
         kInit + "SpriteParserException: Sprite frames too large in total: 4294836229 pixels; Max: 268435456"},
        // Frame 1 at exactly the cap, frame 0 empty: the table passes, and the
        // missing data fails before the gigabyte bitmap would be made.
        {"s16 frame at the pixel cap without data", Kind::S16,
         [] {
             return patched(validS16(), [](auto& b) { b.patchU16(10, 0).patchU16(18, 16384).patchU16(20, 16384); });
         },
         kPastEnd + std::to_string(s16Size)},
        {"s16 flags 0", Kind::S16, [] { return patched(validS16(), [](auto& b) { b.patchU32(0, 0); }); },
         "ok 3x2 2x2"},

        // --- C16: flags at 0, count at 4, entry 0 at 6 (12 bytes), entry 1 at 18 (12 bytes).
        {"c16 header cut", Kind::C16, [] { return Bytes{3, 0, 0}; }, kInit + kPastEnd + "3"},
        {"c16 count 0", Kind::C16, [] { return patched(validC16(), [](auto& b) { b.patchU16(4, 0); }); }, "ok"},
        {"c16 count max", Kind::C16, [] { return patched(validC16(), [](auto& b) { b.patchU16(4, 0xFFFF); }); },
         kInit + "Exception: Offset for data out of range. Max: " + std::to_string(c16Size) + "; Offset: 327682"},
        {"c16 offset max", Kind::C16, [] { return patched(validC16(), [](auto& b) { b.patchU32(6, 0xFFFFFFFFu); }); },
         kInit + "Exception: Offset for data out of range. Max: " + std::to_string(c16Size) +
             "; Offset: 4294967295"},
        {"c16 height max", Kind::C16, [] { return patched(validC16(), [](auto& b) { b.patchU16(12, 0xFFFF); }); },
         kInit + kPastEnd + std::to_string(c16Size)},
        {"c16 width max", Kind::C16, [] { return patched(validC16(), [](auto& b) { b.patchU16(10, 0xFFFF); }); },
         kPastEnd + std::to_string(c16Size)},
        // Rows of width 0 take the first word of each row as its terminator.
        {"c16 width 0", Kind::C16, [] { return patched(validC16(), [](auto& b) { b.patchU16(10, 0); }); },
         "ok 0x2 2x2"},
        {"c16 run past the width", Kind::C16, [] { return patched(validC16(), [](auto& b) { b.patchU16(10, 2); }); },
         "SpriteParserException: RunLength (2) + X(1) is greater than width(2) sprite '0'"},
        {"c16 offsets out of order", Kind::C16,
         [] {
             // Frame 0 moved one byte on (so it is read from a copy), frame 1 moved before it.
             return patched(validC16(), [](auto& b) { b.patchU32(6, 31).patchU32(18, 30); });
         },
         "IllegalArgumentException: fromIndex (31) is greater than toIndex (30)."},

        // --- BLK (both kinds of damage are checked before the picture is allocated).
        {"blk header cut", Kind::BLK, [] { return Bytes{1, 0, 0, 0, 2, 0, 1}; }, kInit + kPastEnd + "7"},
        {"blk all zero header", Kind::BLK, [] { return Bytes(10, 0); },
         kInit + "SpriteParserException: BLK has no size; ByteStreamPosition: 8"},
        {"blk count max", Kind::BLK, [] { return patched(validBlk(), [](auto& b) { b.patchU16(8, 0xFFFF); }); },
         kInit + "SpriteParserException: Sprite cells width(2) x height(1) do not match total cells(65535)"},
        {"blk cell data cut", Kind::BLK, [] { return ByteBuilder(validBlk()).truncate(40000).build(); },
         kInit + "SpriteParserException: Invalid byte offset[1]. Expected < 7232. Found: 32794"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(c.kind, c.bytes()), c.expected);
    }
}

TEST(CorruptSpritesTest, FramesAbovePixelCapAreRefusedWithoutAllocating) {
    // C16: 16,385 x 16,385 pixels of transparent rows (4 bytes a row) is valid
    // data for a frame above the cap. The table alone is refused; the frame's
    // decoder, run on its own, walks the rows and refuses the bitmap.
    {
        ByteBuilder b;
        const std::uint32_t n = 16385;
        b.u32(3).u16(1).u32(0).u16(n).u16(n);
        for (std::uint32_t r = 1; r < n; ++r) b.u32(0);
        const std::size_t data = b.size();
        b.patchU32(6, data);
        for (std::uint32_t r = 0; r < n; ++r) b.u16(n << 1).u16(0);
        b.u16(0);
        EXPECT_EQ(outcome(Kind::C16, b.build()),
                  kInit + "SpriteParserException: Sprite frames too large in total: 268468225 pixels; Max: 268435456");
        const FramePalette palette(util::ColorEncoding::X_565.toRgbWithTables(false), 65536);
        EXPECT_EQ(failureOf([&] {
                      streamOf(b.build())->readAtPositionReturning(data, [&](io::bytes::ByteStreamReaderEx& cursor) {
                          return decodeC16Frame(cursor, n, n, palette, 0);
                      });
                  }),
                  "BitmapTooLargeException: Bitmap of 16385x16385 pixels is too large");
    }
    // C16: a 16,384 x 16,384 frame (at the cap) whose rows are missing fails
    // on the data before its gigabyte bitmap would be made.
    {
        ByteBuilder b;
        const std::uint32_t n = 16384;
        b.u32(3).u16(1).u32(0).u16(n).u16(n);
        for (std::uint32_t r = 1; r < n; ++r) b.u32(0);
        b.patchU32(6, b.size());
        b.u16(n << 1).u16(0).u16(0);
        EXPECT_EQ(outcome(Kind::C16, b.build()), kPastEnd + std::to_string(b.size()));
    }
    // BLK: 129 x 128 cells that all share one block: a valid table, a picture
    // of 16,512 x 16,384 pixels.
    {
        ByteBuilder b;
        const std::uint32_t wide = 129, high = 128, count = wide * high;
        b.u32(1).u16(wide).u16(high).u16(count);
        const std::size_t block = 10 + 8 * static_cast<std::size_t>(count);
        for (std::uint32_t i = 0; i < count; ++i) b.u32(block - 4).u16(128).u16(128);
        b.u16s(1, 128 * 128);
        EXPECT_EQ(outcome(Kind::BLK, b.build()),
                  kInit + "BitmapTooLargeException: Bitmap of 16512x16384 pixels is too large");
    }
}

TEST(CorruptSpritesTest, EveryTruncationEndsInADocumentedFailure) {
    struct Sweep {
        Kind kind;
        Bytes bytes;
        std::size_t step;
    };
    const std::vector<Sweep> sweeps = {
        {Kind::SPR, validSpr(), 1},
        {Kind::S16, validS16(), 1},
        {Kind::C16, validC16(), 1},
        {Kind::BLK, validBlk(), 509},
    };
    for (const Sweep& s : sweeps) {
        const std::string whole = outcome(s.kind, s.bytes);
        ASSERT_EQ(whole.rfind("ok", 0), 0u) << whole;
        for (std::size_t length = 0; length < s.bytes.size(); length += s.step) {
            SCOPED_TRACE(testing::Message() << static_cast<int>(s.kind) << " cut to " << length);
            const std::string result = outcome(s.kind, Bytes(s.bytes.begin(), s.bytes.begin() + static_cast<std::ptrdiff_t>(length)));
            // A C16 may lose its final image terminator unread; everything else must fail.
            if (s.kind == Kind::C16 && length >= s.bytes.size() - 1) {
                EXPECT_EQ(result, whole);
            } else {
                EXPECT_NE(result.rfind("ok", 0), 0u) << result;
            }
        }
    }
}

TEST(CorruptSpritesTest, EveryHeaderByteAtZeroAndMaximum) {
    // Each byte of each header and table set to 0x00 and to 0xFF: whatever it
    // becomes, the reader answers with frames or with one of the system's
    // exceptions (outcome() lets nothing else through).
    struct Target {
        Kind kind;
        Bytes bytes;
        std::size_t headerBytes;
    };
    const std::vector<Target> targets = {
        {Kind::SPR, validSpr(), 18},
        {Kind::S16, validS16(), 22},
        {Kind::C16, validC16(), 30},
        {Kind::BLK, validBlk(), 26},
    };
    for (const Target& t : targets) {
        for (std::size_t at = 0; at < t.headerBytes; ++at) {
            for (std::uint8_t value : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
                Bytes damaged = t.bytes;
                damaged[at] = value;
                SCOPED_TRACE(testing::Message() << static_cast<int>(t.kind) << " byte " << at << " = " << int{value});
                EXPECT_FALSE(outcome(t.kind, damaged).empty());
            }
        }
    }
}

}  // namespace
}  // namespace ziredoro::dededidid::sprite::parsers
