/*
 * Tests for SprSpriteFile, which decodes 8-bit palette indices into bitmaps. It uses either a
 * built-in C1 palette, with opaque or transparent black picked by keepBlack, or a palette passed
 * in. The cases cover per-pixel lookup, empty, shared and exactly fitting tables, and the range
 * check that refuses a block running past the data while the table is built. They also cover how
 * the table read, the single-frame reader readSprFrame, the count and close treat the stream's
 * cursor.
 */
#include "dededidid/sprite/parsers/SprSpriteFile.h"

#include <gtest/gtest.h>

#include "dededidid/sprite/util/ColorPalette.h"
#include "support/SpriteFiles.h"
#include "support/Thrown.h"

namespace ziredoro::dededidid::sprite::parsers {
namespace {

using io::bytes::ByteStreamReaderEx;
using platform::Bitmap;
using test::ByteBuilder;
using test::failureOf;
using test::sprites::RawFrame;
using test::sprites::sprFile;
using test::sprites::streamOf;
using util::ColorPalette;

TEST(SprReaderTest, DecodesFramesThroughTheC1Palette) {
    // The first frame includes indices 0 and 255, the two ends of an 8-bit palette.
    const std::vector<RawFrame> frames = {
        {3, 2, {0, 1, 2, 243, 10, 255}},
        {1, 1, {7}},
    };
    for (bool keepBlack : {false, true}) {
        SprSpriteFile sprite(streamOf(sprFile(frames)), keepBlack);
        const auto decoded = sprite.frames();
        ASSERT_EQ(decoded->size(), 2u);
        const ColorPalette& palette = keepBlack ? *ColorPalette::C1OpaqueBlack() : *ColorPalette::C1TransparentBlack();
        for (std::size_t f = 0; f < frames.size(); ++f) {
            const Bitmap& b = (*decoded)[f];
            EXPECT_EQ(b.width(), frames[f].width);
            EXPECT_EQ(b.height(), frames[f].height);
            EXPECT_FALSE(b.premultiplied());
            for (std::size_t i = 0; i < frames[f].values.size(); ++i) {
                EXPECT_EQ(b.get(static_cast<int>(i)), palette.get(static_cast<std::int32_t>(frames[f].values[i])));
            }
        }
        // Index 0 is the black whose alpha keepBlack decides: opaque 0xFF000000 or fully
        // transparent 0.
        EXPECT_EQ((*decoded)[0].get(0, 0), keepBlack ? 0xFF000000u : 0u);
        // (2, 1) is the last pixel of the 3 x 2 frame, index 5, which holds 255.
        EXPECT_EQ((*decoded)[0].get(2, 1), palette.get(255));
        EXPECT_EQ(sprite.spriteType(), util::SpriteType::SPR);
        // SPR readers carry no palette transform.
        EXPECT_FALSE(sprite.paletteTransform().has_value());
    }
}

TEST(SprReaderTest, GivenPaletteIsUsedAndShortPalettesFailWhenDecoding) {
    // A three-entry palette, so valid indices run from 0 to 2.
    const auto palette = ColorPalette::create({0x11111111u, 0x22222222u, 0x33333333u});
    SprSpriteFile ok(streamOf(sprFile({{3, 1, {2, 1, 0}}})), palette);
    const auto decoded = ok.frames();
    EXPECT_EQ((*decoded)[0].data(), (std::vector<platform::Rgba>{0x33333333u, 0x22222222u, 0x11111111u}));

    // Index 3 lies past the palette. The table is accepted, and the lookup fails while pixels
    // decode, so the error reaches frames() unwrapped.
    SprSpriteFile bad(streamOf(sprFile({{2, 1, {1, 3}}})), palette);
    EXPECT_EQ(failureOf([&] { bad.frames(); }), "IndexOutOfBoundsException: Invalid color index: 3. Range: 0..2");
}

TEST(SprReaderTest, TableEdges) {
    // No frames.
    SprSpriteFile empty(streamOf(ByteBuilder().u16(0).build()), false);
    EXPECT_TRUE(empty.frames()->empty());

    // Zero-sized frames read nothing; their offset may equal the data size.
    const auto zero = ByteBuilder().u16(2).u32(18).u16(0).u16(5).u32(18).u16(4).u16(0).build();
    SprSpriteFile zeroSized(streamOf(zero), false);
    const auto zf = zeroSized.frames();
    EXPECT_EQ((*zf)[0].width(), 0);
    EXPECT_EQ((*zf)[0].height(), 5);
    EXPECT_EQ((*zf)[1].width(), 4);
    EXPECT_EQ((*zf)[1].size(), 0u);

    // Two entries on one block decode the same pixels.
    const auto shared = ByteBuilder().u16(2).u32(18).u16(2).u16(1).u32(18).u16(1).u16(2).u8(5).u8(6).build();
    SprSpriteFile twice(streamOf(shared), false);
    const auto tf = twice.frames();
    EXPECT_EQ((*tf)[0].data(), (*tf)[1].data());

    // A block ending on the last byte is accepted; one byte more is refused.
    const auto exact = ByteBuilder().u16(1).u32(10).u16(2).u16(2).u8s(1, 4).build();
    SprSpriteFile fits(streamOf(exact), false);
    EXPECT_EQ(fits.frames()->at(0).width(), 2);
    ByteBuilder over(exact);
    // Moving the offset field at byte 2 to 11 pushes the end to 15, past 14. SPR checks ranges
    // while building the table, so the failure arrives wrapped as an init failure.
    over.patchU32(2, 11);
    SprSpriteFile overshoot(streamOf(over.build()), false);
    EXPECT_EQ(failureOf([&] { overshoot.frames(); }),
              "SpriteParserException: Failed to init frames for decode; SpriteParserException: Invalid byte range "
              "requested. Total Bytes: 14; Offset: 11, Width:2, Height:2; EndByte: 15}");
}

TEST(SprReaderTest, TableReadLeavesTheCursorWhereItWas) {
    auto stream = streamOf(sprFile({{1, 1, {3}}}));
    // The cursor is parked at 5, inside the table, to show that the reads below restore it.
    stream->readAtCurrentPosition([](ByteStreamReaderEx& c) { c.setPosition(5); });
    SprSpriteFile sprite(stream, false);
    const auto frames = sprite.initFrames();
    EXPECT_EQ(stream->position(), 5);
    // Frame 0's block starts at 10: read there, the cursor put back again.
    SpriteFrameAsync frame = frames[0];
    EXPECT_EQ(frame.image().get(0), ColorPalette::C1TransparentBlack()->get(3));
    EXPECT_EQ(stream->position(), 5);

    // When the cursor already stands on the block it reads in place and moves on.
    stream->readAtCurrentPosition([](ByteStreamReaderEx& c) { c.setPosition(10); });
    EXPECT_EQ(readSprFrame(*stream, 10, 1, 1, ColorPalette::C1TransparentBlack()).get(0),
              ColorPalette::C1TransparentBlack()->get(3));
    // One byte read from 10 leaves the cursor on the next byte, 11.
    EXPECT_EQ(stream->position(), 11);
}

TEST(SprReaderTest, CountCloseAndReuse) {
    auto stream = streamOf(sprFile({{1, 1, {3}}, {1, 1, {4}}}));
    SprSpriteFile sprite(stream, false);
    // The count is read from the stream before frames() closes it, and kept.
    EXPECT_EQ(sprite.sizeInternal(), 2);
    // frames() closes the stream once every frame is decoded and cached.
    sprite.frames();
    EXPECT_TRUE(stream->closed());
    EXPECT_TRUE(sprite.close());        // nothing left to close
    EXPECT_EQ(sprite.sizeInternal(), 2);  // answered from the cache
    EXPECT_EQ(failureOf([&] { sprite.initFrames(); }),
              "SpriteParserException: Cannot init SPR frames without an open byte buffer");

    // sizeInternal was never called before frames() closed this stream, so nothing is cached and
    // the count fails.
    SprSpriteFile uncounted(streamOf(sprFile({})), false);
    uncounted.frames();
    EXPECT_EQ(failureOf([&] { uncounted.sizeInternal(); }),
              "SpriteParserException: Failed to get sprite frame count. File stream already closed");

    // A single byte cannot hold the two-byte frame count.
    SprSpriteFile tiny(streamOf({1}), false);
    EXPECT_EQ(failureOf([&] { tiny.sizeInternal(); }),
              "SpriteParserException: Failed to get sprite count from raw bytes");
}

}  // namespace
}  // namespace ziredoro::dededidid::sprite::parsers
