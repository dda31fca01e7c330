/*
 * Tests for S16SpriteFile, built from a stream, a keepBlack flag and an optional palette
 * transform. Its header flags pick 555 or 565 colour encoding, its frame table is read when frames
 * are first asked for, and each frame decodes through that encoding or through the palette the
 * transform builds from it. The cases cover refused flags, how value 0 is decoded with and without
 * keepBlack, frame blocks lying partly or wholly outside the data, and what the table read and
 * close do to the shared stream's cursor and state.
 */
#include "dededidid/sprite/parsers/S16SpriteFile.h"

#include <gtest/gtest.h>

#include "dededidid/common/structs/GameVariant.h"
#include "dededidid/sprite/util/ColorEncoding.h"
#include "dededidid/sprite/util/PaletteTransform.h"
#include "support/SpriteFiles.h"
#include "support/Thrown.h"

namespace ziredoro::dededidid::sprite::parsers {
namespace {

using common::structs::GameVariant;
using platform::Bitmap;
using test::ByteBuilder;
using test::failureOf;
using test::sprites::RawFrame;
using test::sprites::s16File;
using test::sprites::streamOf;
using util::ColorEncoding;
using util::PaletteTransform;

// Eight 16-bit pixel values, exactly filling a 4 x 2 frame. Index 0 holds 0, the value whose
// decoding keepBlack changes.
const std::vector<std::uint32_t> kValues = {0x0000, 0x0001, 0x7C00, 0x03E0, 0x8000, 0xFFFF, 0x1234, 0xF800};

TEST(S16ReaderTest, FlagsChooseTheEncodingOrAreRefused) {
    struct Case {
        std::uint32_t flags;
        std::optional<ColorEncoding> encoding;
    };
    // Only flags 0 (X_555) and 1 (X_565) are accepted. Any other value fails when frames are first
    // requested, and the message quotes the flag in decimal, so 0xFFFFFFFF appears as 4294967295.
    const std::vector<Case> cases = {
        {0, ColorEncoding::X_555}, {1, ColorEncoding::X_565}, {2, std::nullopt},
        {3, std::nullopt},         {4, std::nullopt},         {0xFFFFFFFFu, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        // Construction does not check the flags; the bad value only surfaces inside frames(),
        // wrapped as an init failure.
        S16SpriteFile sprite(streamOf(s16File(c.flags, {{4, 2, kValues}})), false);
        if (!c.encoding) {
            EXPECT_EQ(failureOf([&] { sprite.frames(); }),
                      "SpriteParserException: Failed to init frames for decode; Exception: S16 file encoding not "
                      "recognized. ('" + std::to_string(c.flags) + "')");
            continue;
        }
        const Bitmap& b = sprite.frames()->at(0);
        ASSERT_EQ(b.width(), 4);
        ASSERT_EQ(b.height(), 2);
        EXPECT_EQ(b.get(0), 0u);  // value 0: transparent black
        for (std::size_t i = 1; i < kValues.size(); ++i) {
            // Every value other than 0 must match the encoding's own decode, so no pixel besides
            // value 0 is treated specially.
            EXPECT_EQ(b.get(static_cast<int>(i)), c.encoding->decode(static_cast<std::int32_t>(kValues[i]))) << i;
        }
    }
    // Value 1 in 555 is blue 8, opaque.
    S16SpriteFile blue(streamOf(s16File(0, {{1, 1, {1}}})), false);
    EXPECT_EQ(blue.frames()->at(0).get(0), 0xFF080000u);
}

TEST(S16ReaderTest, KeepBlackMakesValueZeroOpaque) {
    // Flags 1 selects X_565. With keepBlack true, value 0 becomes opaque black 0xFF000000, while
    // the other value decodes as usual.
    S16SpriteFile sprite(streamOf(s16File(1, {{2, 1, {0, 0x0020}}})), true);
    const Bitmap& b = sprite.frames()->at(0);
    EXPECT_EQ(b.get(0), 0xFF000000u);
    EXPECT_EQ(b.get(1), ColorEncoding::X_565.decode(0x0020));
}

TEST(S16ReaderTest, TransformRecoloursThroughTheFramePalette) {
    // Four transforms, each run under both encodings and both keepBlack settings, for sixteen
    // traced cases.
    const std::vector<PaletteTransform> transforms = {
        PaletteTransform(GameVariant::C2, 200, 90, 30, 40, 250),
        PaletteTransform(GameVariant::C1, 200, 90, 30, 40, 250),  // the same settings, another game
        PaletteTransform(GameVariant::C1, 20, 200, 128, 0, 0),
        PaletteTransform(GameVariant::C3, std::nullopt, std::nullopt, std::nullopt, 255),
    };
    for (std::uint32_t flags : {0u, 1u}) {
        const ColorEncoding encoding = flags == 0 ? ColorEncoding::X_555 : ColorEncoding::X_565;
        for (const PaletteTransform& t : transforms) {
            for (bool keepBlack : {false, true}) {
                SCOPED_TRACE(t.toString() + (keepBlack ? " keep" : "") + " flags " + std::to_string(flags));
                S16SpriteFile sprite(streamOf(s16File(flags, {{4, 2, kValues}})), keepBlack, t);
                ASSERT_EQ(sprite.paletteTransform(), t);
                const Bitmap& b = sprite.frames()->at(0);
                // The expected colours come from the palette the transform builds for this
                // encoding and keepBlack, indexed by the raw 16-bit value.
                const auto palette = t.transform(encoding, keepBlack);
                bool changed = false;
                for (std::size_t i = 0; i < kValues.size(); ++i) {
                    const auto v = static_cast<std::int32_t>(kValues[i]);
                    EXPECT_EQ(b.get(static_cast<int>(i)), palette->get(v)) << i;
                    // changed records whether any non-zero pixel differs from the plain decode, so
                    // a transform that altered nothing fails the check below. Value 0 is left out
                    // of this check.
                    if (v != 0 && b.get(static_cast<int>(i)) != encoding.decode(v)) changed = true;
                }
                EXPECT_TRUE(changed);
            }
        }
    }
}

// The table is taken as it stands, whatever its entries point at: a block
// that ends on the last byte decodes, an empty frame reads nothing wherever it
// stands, and a block that runs past the data fails only when its frame is
// decoded, at the first byte that is not there.
TEST(S16ReaderTest, FramesOutsideTheDataFailOnlyWhenDecoded) {
    struct Case {
        std::uint32_t offset;
        std::uint16_t width, height;
        std::string outcome;  // the failure, or the frames' sizes
    };
    const std::string pastEnd = "NotEnoughBytesException: Cannot read past end of stream; Requested index: ";
    // The header is 4 bytes of flags, a 2-byte count and 8 bytes per entry, so with two entries
    // the pixel data runs from 22 to 25. A 2 x 2 frame at 20 needs bytes 20 to 27 and first misses
    // 26. One pixel at 25 needs 25 and 26 and also misses 26. At 100 the very first byte read is
    // missing.
    const std::vector<Case> cases = {
        {22, 2, 1, "1x1 2x1"},
        {24, 1, 1, "1x1 1x1"},
        {26, 0, 5, "1x1 0x5"},
        {999, 0, 5, "1x1 0x5"},  // an empty frame past the end reads nothing
        {20, 2, 2, pastEnd + "26"},
        {25, 1, 1, pastEnd + "26"},  // half its pixel there
        {100, 2, 2, pastEnd + "100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << ", " << c.width << "x" << c.height);
        // Frame 0 is 1 x 1 at 22; frame 1 as the case says, in a 26-byte file.
        const auto bytes = ByteBuilder()
                               .u32(1)
                               .u16(2)
                               .u32(22)
                               .u16(1)
                               .u16(1)
                               .u32(c.offset)
                               .u16(c.width)
                               .u16(c.height)
                               .u16(0x1111)
                               .u16(0x2222)
                               .build();
        // Pinning the size keeps the traced offsets valid: 26 is the first index past the data.
        ASSERT_EQ(bytes.size(), 26u);
        S16SpriteFile sprite(streamOf(bytes), false);
        if (c.outcome.starts_with("NotEnoughBytesException")) {
            // The table is accepted and the frame before decodes; the bad
            // frame fails on its own, and so do the frames together.
            std::vector<SpriteFrameAsync> table = sprite.initFrames();
            ASSERT_EQ(table.size(), 2u);
            EXPECT_EQ(table[0].image().width(), 1);
            // One frame's image() throws the stream's own exception unwrapped, and frames()
            // reports the same text.
            EXPECT_EQ(failureOf([&] { table[1].image(); }), c.outcome);
            EXPECT_EQ(failureOf([&] { sprite.frames(); }), c.outcome);
            continue;
        }
        std::string sizes;
        for (const Bitmap& frame : *sprite.frames()) {
            sizes += (sizes.empty() ? "" : " ") + std::to_string(frame.width()) + "x" + std::to_string(frame.height());
        }
        EXPECT_EQ(sizes, c.outcome);
    }
}

TEST(S16ReaderTest, TableEdges) {
    // An empty table decodes to an empty list without error.
    S16SpriteFile empty(streamOf(s16File(1, {})), false);
    EXPECT_TRUE(empty.frames()->empty());

    // Zero-sized frames read nothing, even with an offset past the data.
    const auto zero = ByteBuilder().u32(0).u16(2).u32(999).u16(0).u16(9).u32(999).u16(9).u16(0).build();
    S16SpriteFile zeroSized(streamOf(zero), false);
    const auto zf = zeroSized.frames();
    EXPECT_EQ(zf->at(0).width(), 0);
    EXPECT_EQ(zf->at(0).height(), 9);
    // The 9 x 0 frame holds no pixels at all, so its size is 0 even though its width is not.
    EXPECT_EQ(zf->at(1).size(), 0u);

    // Two entries on one block decode the same pixels.
    const auto shared = ByteBuilder().u32(1).u16(2).u32(22).u16(2).u16(1).u32(22).u16(1).u16(2).u16(0x1234).u16(0xFFFF).build();
    S16SpriteFile twice(streamOf(shared), false);
    const auto tf = twice.frames();
    EXPECT_EQ(tf->at(0).data(), tf->at(1).data());
}

TEST(S16ReaderTest, CursorIsPutBackAndCountAnswers) {
    auto stream = streamOf(s16File(1, {{1, 1, {5}}, {1, 1, {6}}}));
    // The cursor is moved to 3 before the sprite is built, so the checks below show that the
    // count, the table read and decoding frame 1 all leave it there.
    stream->readAtCurrentPosition([](io::bytes::ByteStreamReaderEx& c) { c.setPosition(3); });
    S16SpriteFile sprite(stream, false);
    EXPECT_EQ(sprite.sizeInternal(), 2);
    auto frames = sprite.initFrames();
    frames[1].image();
    EXPECT_EQ(stream->position(), 3);
    // close() answers true and closes the stream; a second close still answers true.
    EXPECT_TRUE(sprite.close());
    EXPECT_TRUE(stream->closed());
    EXPECT_TRUE(sprite.close());
    // The count was taken before closing and is still answered afterwards, but building the table
    // now fails with its own message.
    EXPECT_EQ(sprite.sizeInternal(), 2);
    EXPECT_EQ(failureOf([&] { sprite.initFrames(); }),
              "SpriteParserException: Cannot init S16 sprite file with closed byte buffer");
}

}  // namespace
}  // namespace ziredoro::dededidid::sprite::parsers
