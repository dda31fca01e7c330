/*
 * Tests BlkParser and BlkSpriteFile on BLK files. A BLK file has a header of a u32 flags word,
 * column and row counts and a cell count, then a table of 8-byte cell entries (u32 offset, u16
 * width, u16 height), then 128 x 128 blocks of 16-bit pixels. Cells are placed column by column
 * into one bitmap, which may then be trimmed. Flag bit 0 picks 565 or 555 decoding. Header and
 * cell faults come back as wrapped SpriteParserException messages. Progress is reported first per
 * cell by the parse, then by the sprite-file base, whose false answer cancels. The file is read at
 * position 0, the cursor is put back, and closing is repeatable.
 */
#include "dededidid/sprite/parsers/BlkSpriteFile.h"

#include <gtest/gtest.h>

#include "dededidid/sprite/util/ColorEncoding.h"
#include "support/SpriteFiles.h"
#include "support/Thrown.h"

namespace ziredoro::dededidid::sprite::parsers {
namespace {

using io::bytes::ByteStreamReaderEx;
using platform::Bitmap;
using platform::Rgba;
using test::ByteBuilder;
using test::sprites::blkFile;
using test::failureOf;
using test::sprites::streamOf;
using util::ColorEncoding;

constexpr Rgba kBlack = 0xFF000000u;

// Value of picture pixel (X, Y) for a grid of the given rows, placed column by column.
using Picture = std::function<std::uint32_t(std::uint32_t, std::uint32_t)>;
test::sprites::Bytes blkPicture(std::uint32_t flags, std::uint32_t wide, std::uint32_t high, const Picture& picture) {
    return blkFile(flags, wide, high, [&](std::uint32_t i, std::uint32_t x, std::uint32_t y) {
        // Cell i sits at column i / high and row i % high, so the table runs down each column
        // first. The picture is sampled at the cell's origin plus the in-cell pixel.
        return picture((i / high) * 128 + x, (i % high) * 128 + y);
    });
}

// The parse runs at position 0 through the stream. Leaving trim unset gives the trimmed result, as
// the table shows.
Bitmap parseBlk(const test::sprites::Bytes& bytes, std::optional<bool> trim = std::nullopt) {
    auto stream = streamOf(bytes);
    return stream->readAtPositionReturning(0, [&](ByteStreamReaderEx& c) { return BlkParser::parse(c, trim); });
}

TEST(BlkReaderTest, TrimmingTable) {
    struct Case {
        std::string name;
        std::uint32_t wide, high;
        Picture picture;
        std::int32_t width, height;
    };
    // The expected sizes pin down the parser's trimming rule case by case, including the cases
    // where nothing is cut.
    const std::vector<Case> cases = {
        {"1x1 full", 1, 1, [](auto, auto) { return 0x1234u; }, 128, 128},
        {"2x1 200x100 content", 2, 1, [](auto x, auto y) { return (x < 200 && y < 100) ? 0x0F0Fu : 0u; }, 200, 100},
        {"2x2 last pixel set", 2, 2, [](auto x, auto y) { return (x == 255 && y == 255) ? 7u : 0u; }, 256, 256},
        {"2x2 last column empty", 2, 2, [](auto x, auto y) { return (x < 128 && y < 140) ? 1u : 0u; }, 129, 140},
        {"2x2 last column and row empty", 2, 2, [](auto x, auto y) { return (x < 128 && y < 128) ? 1u : 0u; }, 256, 256},
        {"1x1 empty", 1, 1, [](auto, auto) { return 0u; }, 128, 128},
        {"3x1 content only in the first column of the last cell", 3, 1,
         [](auto x, auto y) { return (x <= 256 && y < 50) ? 2u : 0u; }, 257, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = blkPicture(1, c.wide, c.high, c.picture);
        const Bitmap trimmed = parseBlk(bytes);
        EXPECT_EQ(trimmed.width(), c.width);
        EXPECT_EQ(trimmed.height(), c.height);
        EXPECT_FALSE(trimmed.premultiplied());
        // Kept pixels are the picture's; value 0 is opaque black, never transparent.
        for (std::int32_t y = 0; y < trimmed.height(); y += 7) {
            for (std::int32_t x = 0; x < trimmed.width(); x += 5) {
                const std::uint32_t v = c.picture(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
                ASSERT_EQ(trimmed.get(x, y), v == 0 ? kBlack : ColorEncoding::X_565.decode(static_cast<std::int32_t>(v)))
                    << x << "," << y;
            }
        }
        // Without trimming the whole grid comes back.
        const Bitmap full = parseBlk(bytes, false);
        EXPECT_EQ(full.width(), static_cast<std::int32_t>(c.wide * 128));
        EXPECT_EQ(full.height(), static_cast<std::int32_t>(c.high * 128));
        // Every pixel of the untrimmed grid has alpha 0xFF.
        for (Rgba p : full.pixels()) ASSERT_EQ(p >> 24, 0xFFu);
    }
}

TEST(BlkReaderTest, FlagsBitZeroChoosesTheEncoding) {
    // Odd flags pick 565 and even flags pick 555, up to 0xFFFFFFFE, so only bit 0 matters.
    for (std::uint32_t flags : {0u, 1u, 2u, 3u, 0xFFFFFFFEu}) {
        const ColorEncoding encoding = (flags & 1) ? ColorEncoding::X_565 : ColorEncoding::X_555;
        const Bitmap b = parseBlk(blkPicture(flags, 1, 1, [](auto, auto) { return 0x7C1Fu; }));
        EXPECT_EQ(b.get(0, 0), encoding.decode(0x7C1F)) << flags;
    }
}

TEST(BlkReaderTest, CellsArePlacedByTableIndexWhereverTheyLie) {
    // A 2 x 2 grid whose blocks lie in reverse order after a gap, one shared
    // by two entries: the cursor is moved to each cell and back.
    ByteBuilder b;
    // The header holds flags 1 (565), 2 columns, 2 rows and 4 cells. The table starts at byte 10.
    b.u32(1).u16(2).u16(2).u16(4);
    const std::size_t table = b.size();
    // These zero offsets are placeholders, patched below once the block positions are known.
    for (int i = 0; i < 4; ++i) b.u32(0).u16(128).u16(128);
    // Ten filler bytes keep the blocks from following the table directly.
    b.u8s(0xAB, 10);
    std::vector<std::size_t> blockAt;
    for (std::uint32_t block = 0; block < 3; ++block) {
        blockAt.push_back(b.size());
        // Each block is one value repeated 128 * 128 times, 32768 bytes.
        b.u16s(0x1000 + block, 128 * 128);
    }
    // Entries 0..3 use blocks 2, 1, 0, 0.
    const std::size_t use[4] = {2, 1, 0, 0};
    // Entry i lies at table + 8 * i. Its stored offset is the block's position minus 4, because
    // the reader adds 4.
    for (int i = 0; i < 4; ++i) b.patchU32(table + 8 * i, blockAt[use[i]] - 4);
    const Bitmap out = parseBlk(b.build(), false);
    EXPECT_EQ(out.get(0, 0), ColorEncoding::X_565.decode(0x1002));      // cell 0: column 0, row 0
    EXPECT_EQ(out.get(5, 130), ColorEncoding::X_565.decode(0x1001));    // cell 1: column 0, row 1
    EXPECT_EQ(out.get(130, 5), ColorEncoding::X_565.decode(0x1000));    // cell 2: column 1, row 0
    EXPECT_EQ(out.get(255, 255), ColorEncoding::X_565.decode(0x1000));  // cell 3: column 1, row 1
}

TEST(BlkReaderTest, HeaderAndCellChecks) {
    const auto good = blkPicture(1, 2, 1, [](auto, auto) { return 1u; });
    const std::size_t size = good.size();
    // Each cause is rethrown from frame initialisation with its class name and message appended
    // after this prefix.
    const std::string wrap = "SpriteParserException: Failed to init frames for decode; ";
    struct Case {
        std::string name;
        std::function<void(ByteBuilder&)> damage;
        std::string failure;
    };
    // Patch offsets follow the header: 4 is columns, 6 is rows, 8 is the cell count, 10 is entry
    // 0's offset, and 18, 22 and 24 are entry 1's offset, width and height. 32768 is one block's
    // byte size, so a block must start below size - 32768.
    const std::vector<Case> cases = {
        {"no columns", [](ByteBuilder& b) { b.patchU16(4, 0); },
         wrap + "SpriteParserException: BLK has no size; ByteStreamPosition: 8"},
        {"no rows", [](ByteBuilder& b) { b.patchU16(6, 0); },
         wrap + "SpriteParserException: BLK has no size; ByteStreamPosition: 8"},
        {"count mismatch", [](ByteBuilder& b) { b.patchU16(8, 3); },
         wrap + "SpriteParserException: Sprite cells width(2) x height(1) do not match total cells(3)"},
        {"largest grid", [](ByteBuilder& b) { b.patchU16(4, 0xFFFF).patchU16(6, 0xFFFF); },
         wrap + "SpriteParserException: Sprite cells width(65535) x height(65535) do not match total cells(2)"},
        {"cell 1 one byte past the end", [size](ByteBuilder& b) { b.patchU32(18, size - 32768 - 4 + 1); },
         wrap + "SpriteParserException: Invalid byte offset[1]. Expected < " + std::to_string(size - 32768) +
             ". Found: " + std::to_string(size - 32768 + 1)},
        {"largest offset", [](ByteBuilder& b) { b.patchU32(10, 0xFFFFFFFFu); },
         wrap + "SpriteParserException: Invalid byte offset[0]. Expected < " + std::to_string(size - 32768) +
             ". Found: 4294967299"},
        {"cell width", [](ByteBuilder& b) { b.patchU16(22, 64); },
         wrap + "SpriteParserException: BLK cell width invalid. Expected 128; Actual: 64"},
        {"cell height", [](ByteBuilder& b) { b.patchU16(24, 0xFFFF); },
         wrap + "SpriteParserException: BLK cell height invalid. Expected 128; Actual: 65535"},
        {"table cut short", [](ByteBuilder& b) { b.truncate(12); },
         wrap + "NotEnoughBytesException: Cannot read past end of stream; Requested index: 12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ByteBuilder b(good);
        c.damage(b);
        BlkSpriteFile sprite(streamOf(b.build()));
        EXPECT_EQ(failureOf([&] { sprite.frames(); }), c.failure);
    }

    // A block ending on the very last byte is read.
    ByteBuilder exact(good);
    // The stored offset size - 32768 - 4 makes the block start at size - 32768 and end on the last
    // byte, which is accepted.
    exact.patchU32(18, size - 32768 - 4);
    EXPECT_EQ(parseBlk(exact.build(), false).width(), 256);
}

TEST(BlkReaderTest, ProgressFromTheParseThenFromTheBase) {
    using Call = std::pair<std::int32_t, std::int32_t>;
    const auto bytes = blkPicture(1, 3, 2, [](auto, auto) { return 5u; });
    struct Case {
        std::int32_t interval;
        std::vector<Call> expected;
    };
    // With interval 1 the parse reports (k, 6) for each of the 6 cells. With interval 4 it reports
    // only cell 4. The base then reports (0, 1), (0, 1) and (1, 1) for the single frame.
    const std::vector<Case> cases = {
        {1, {{1, 6}, {2, 6}, {3, 6}, {4, 6}, {5, 6}, {6, 6}, {0, 1}, {0, 1}, {1, 1}}},
        {4, {{4, 6}, {0, 1}, {0, 1}, {1, 1}}},
    };
    for (const Case& c : cases) {
        // The parse ignores a false answer; the base's second (0, 1) cancels.
        std::vector<Call> calls;
        BlkSpriteFile stopped(streamOf(bytes), c.interval, [&](std::int32_t i, std::int32_t n) {
            calls.emplace_back(i, n);
            return std::optional<bool>(false);
        });
        EXPECT_THROW(stopped.frames(), SpriteParserCancelledException);
        // Cancelling at the base's second (0, 1) means the final (1, 1) is never sent.
        EXPECT_EQ(calls, std::vector<Call>(c.expected.begin(), c.expected.end() - 1));

        calls.clear();
        BlkSpriteFile goOn(streamOf(bytes), c.interval, [&](std::int32_t i, std::int32_t n) {
            calls.emplace_back(i, n);
            // An empty answer lets both passes run to the end. The 3 x 2 grid becomes one frame 3
            // * 128 = 384 wide.
            return std::optional<bool>();
        });
        const auto frames = goOn.frames();
        EXPECT_EQ(calls, c.expected);
        ASSERT_EQ(frames->size(), 1u);
        EXPECT_EQ(frames->at(0).width(), 384);
    }
}

TEST(BlkReaderTest, ReaderCountsCellsAndCloses) {
    auto stream = streamOf(blkPicture(1, 3, 2, [](auto, auto) { return 5u; }));
    // The cursor is moved to 9 first, to show that reading restores it afterwards.
    stream->readAtCurrentPosition([](ByteStreamReaderEx& c) { c.setPosition(9); });
    BlkSpriteFile sprite(stream);
    EXPECT_EQ(sprite.sizeInternal(), 6);  // the cell count, not the frame count
    const auto frames = sprite.initFrames();
    EXPECT_EQ(stream->position(), 9);  // the whole file was read at 0, the cursor put back
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].width(), 384);
    EXPECT_EQ(frames[0].height(), 256);
    // Close succeeds, closes the stream, and succeeds again on a second call.
    EXPECT_TRUE(sprite.close());
    EXPECT_TRUE(stream->closed());
    EXPECT_TRUE(sprite.close());
    // The cell count survives closing, but frames can no longer be built.
    EXPECT_EQ(sprite.sizeInternal(), 6);
    EXPECT_EQ(failureOf([&] { sprite.initFrames(); }),
              "SpriteParserException: Cannot initialize frames without data buffer");
}

}  // namespace
}  // namespace ziredoro::dededidid::sprite::parsers
