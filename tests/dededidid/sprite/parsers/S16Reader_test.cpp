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

const std::vector<std::uint32_t> kValues = {0x0000, 0x0001, 0x7C00, 0x03E0, 0x8000, 0xFFFF, 0x1234, 0xF800};

TEST(S16ReaderTest, FlagsChooseTheEncodingOrAreRefused) {
    struct Case {
        std::uint32_t flags;
        std::optional<ColorEncoding> encoding;
    };
    const std::vector<Case> cases = {
        {0, ColorEncoding::X_555}, {1, ColorEncoding::X_565}, {2, std::nullopt},
        {3, std::nullopt},         {4, std::nullopt},         {0xFFFFFFFFu, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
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
            EXPECT_EQ(b.get(static_cast<int>(i)), c.encoding->decode(static_cast<std::int32_t>(kValues[i]))) << i;
        }
    }
    // Value 1 in 555 is blue 8, opaque.
    S16SpriteFile blue(streamOf(s16File(0, {{1, 1, {1}}})), false);
    EXPECT_EQ(blue.frames()->at(0).get(0), 0xFF080000u);
}

TEST(S16ReaderTest, KeepBlackMakesValueZeroOpaque) {
    S16SpriteFile sprite(streamOf(s16File(1, {{2, 1, {0, 0x0020}}})), true);
    const Bitmap& b = sprite.frames()->at(0);
    EXPECT_EQ(b.get(0), 0xFF000000u);
    EXPECT_EQ(b.get(1), ColorEncoding::X_565.decode(0x0020));
}

TEST(S16ReaderTest, TransformRecoloursThroughTheFramePalette) {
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
                const auto palette = t.transform(encoding, keepBlack);
                bool changed = false;
                for (std::size_t i = 0; i < kValues.size(); ++i) {
                    const auto v = static_cast<std::int32_t>(kValues[i]);
                    EXPECT_EQ(b.get(static_cast<int>(i)), palette->get(v)) << i;
                    if (v != 0 && b.get(static_cast<int>(i)) != encoding.decode(v)) changed = true;
                }
                EXPECT_TRUE(changed);
            }
        }
    }
}

TEST(S16ReaderTest, FramesOutsideTheDataFailOnlyWhenDecoded) {
    // Frame 1 claims 2 x 2 pixels at offset 20 of a 26-byte file: the table
    // is accepted, the frame fails at the first missing byte.
    const auto bytes = ByteBuilder().u32(1).u16(2).u32(22).u16(1).u16(1).u32(20).u16(2).u16(2).u16(0x1111).u16(0x2222).build();
    ASSERT_EQ(bytes.size(), 26u);
    S16SpriteFile sprite(streamOf(bytes), false);
    EXPECT_EQ(sprite.initFrames().size(), 2u);
    EXPECT_EQ(failureOf([&] { sprite.frames(); }),
              "NotEnoughBytesException: Cannot read past end of stream; Requested index: 26");

    // An offset past the end fails at that offset.
    ByteBuilder far(bytes);
    far.patchU32(14, 100);
    S16SpriteFile farSprite(streamOf(far.build()), false);
    EXPECT_EQ(failureOf([&] { farSprite.frames(); }),
              "NotEnoughBytesException: Cannot read past end of stream; Requested index: 100");
}

TEST(S16ReaderTest, TableEdges) {
    S16SpriteFile empty(streamOf(s16File(1, {})), false);
    EXPECT_TRUE(empty.frames()->empty());

    // Zero-sized frames read nothing, even with an offset past the data.
    const auto zero = ByteBuilder().u32(0).u16(2).u32(999).u16(0).u16(9).u32(999).u16(9).u16(0).build();
    S16SpriteFile zeroSized(streamOf(zero), false);
    const auto zf = zeroSized.frames();
    EXPECT_EQ(zf->at(0).width(), 0);
    EXPECT_EQ(zf->at(0).height(), 9);
    EXPECT_EQ(zf->at(1).size(), 0u);

    // Two entries on one block decode the same pixels.
    const auto shared = ByteBuilder().u32(1).u16(2).u32(22).u16(2).u16(1).u32(22).u16(1).u16(2).u16(0x1234).u16(0xFFFF).build();
    S16SpriteFile twice(streamOf(shared), false);
    const auto tf = twice.frames();
    EXPECT_EQ(tf->at(0).data(), tf->at(1).data());
}

TEST(S16ReaderTest, CursorIsPutBackAndCountAnswers) {
    auto stream = streamOf(s16File(1, {{1, 1, {5}}, {1, 1, {6}}}));
    stream->readAtCurrentPosition([](io::bytes::ByteStreamReaderEx& c) { c.setPosition(3); });
    S16SpriteFile sprite(stream, false);
    EXPECT_EQ(sprite.sizeInternal(), 2);
    auto frames = sprite.initFrames();
    frames[1].image();
    EXPECT_EQ(stream->position(), 3);
    EXPECT_TRUE(sprite.close());
    EXPECT_TRUE(stream->closed());
    EXPECT_TRUE(sprite.close());
    EXPECT_EQ(sprite.sizeInternal(), 2);
    EXPECT_EQ(failureOf([&] { sprite.initFrames(); }),
              "SpriteParserException: Cannot init S16 sprite file with closed byte buffer");
}

}  // namespace
}  // namespace ziredoro::dededidid::sprite::parsers
