/*
 * Exercises convertSprite, which decodes a stream with the reader for the input type, optionally
 * recoloured by a palette transform, and writes the frames with the writer for the output type.
 * The tests cover every readable-to-writable pair, the refusal of set and album outputs and of BLK
 * input with a transform, byte-exact S16 through C16 round trips, keep-black acting at decode
 * time, and progress reports reaching both phases. Small inputs come from the sprite and set
 * builders, and decode() reads any output back for comparison.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "dededidid/sprite/converter/SpriteConverter.h"
#include "dededidid/sprite/sets/SetTestUtil.h"
#include "dededidid/sprite/util/PaletteTransforms.h"
#include "dededidid/sprite/parsers/SpriteParserUtil.h"

using namespace ziredoro::test::sets;
using ziredoro::dededidid::common::structs::GameVariant;
using ziredoro::dededidid::sprite::converter::compilerFor;
using ziredoro::dededidid::sprite::converter::convertSprite;
using ziredoro::dededidid::sprite::util::ColorEncoding;
using ziredoro::dededidid::sprite::util::PaletteTransform;
using ziredoro::dededidid::sprite::util::parser;
using ziredoro::dededidid::sprite::util::parserWithPalette;
using ziredoro::dededidid::sprite::util::SpriteType;
using ziredoro::platform::Bitmap;
using ziredoro::platform::Rgba;
using ziredoro::test::ByteBuilder;
namespace sprites = ziredoro::test::sprites;
namespace platform = ziredoro::platform;

namespace {

// One small frame of each readable type. The colours of the 8-bit inputs are
// C1 palette indices an SPR writer finds again exactly.
Bytes inputOf(SpriteType type) {
    switch (type) {
        // Index 0 decodes as clear without keep-black.
        case SpriteType::SPR: return sprites::sprFile({{2, 2, {0, 10, 50, 200}}});
        // Listed bottom row first, this holds the same 2 × 2 picture as the SPR input.
        case SpriteType::SPR_SET: return setFile({{{2, 2, 2, {50, 200, 0, 10}}}});  // rows bottom-up
        // Flag 1 means X_565. The first value, 0, is the value the writers use for clear; the rest
        // are pure red, green and blue.
        case SpriteType::S16: return sprites::s16File(1, {{2, 2, {0, 0xF800, 0x07E0, 0x001F}}});
        case SpriteType::C16:
            // Flag 3. Row 0 is one clear pixel then one colour, and row 1 is two colours.
            return sprites::c16File(3, {{2,
                                         {{sprites::C16Run::transparent(1), sprites::C16Run::of({0xF800})},
                                          {sprites::C16Run::of({0x07E0, 0x001F})}}}});
        case SpriteType::BLK:
            return sprites::blkFile(1, 1, 1, [](std::uint32_t, std::uint32_t x, std::uint32_t y) {
                // Values 1 to 31 are shifted into the top five bits, so none is 0: pixel (0, 0)
                // gets 1 << 11 = 0x0800, and pixel (1, 0) gets 8 << 11.
                return ((x * 7 + y * 13) % 31 + 1) << 11;
            });
        case SpriteType::PHOTO_ALBUM: return albumFile({{"12:00", 2, 2, 2, {50, 200, 0, 10}, {}}});
    }
    // This is reached only for a type the switch does not list, and it gives an empty input.
    return {};
}

std::vector<Bitmap> decode(SpriteType type, const Bytes& bytes, bool keepBlack = false) {
    return *parser(type)(streamOf(bytes), keepBlack, {});
}

Bytes convert(SpriteType in, SpriteType out, const Bytes& bytes, bool keepBlack = false,
              std::optional<ColorEncoding> encoding = std::nullopt,
              const std::optional<PaletteTransform>& transform = std::nullopt) {
    return convertSprite(streamOf(bytes), in, out, encoding, keepBlack, transform);
}

int channelDistance(Rgba a, Rgba b) {
    // Takes the largest per-channel difference and ignores alpha: (10, 20, 30) against (12, 15,
    // 30) gives 5.
    return std::max({std::abs(platform::red(a) - platform::red(b)), std::abs(platform::green(a) - platform::green(b)),
                     std::abs(platform::blue(a) - platform::blue(b))});
}

const std::vector<SpriteType> READABLE = {SpriteType::SPR, SpriteType::SPR_SET, SpriteType::S16,
                                          SpriteType::C16, SpriteType::BLK, SpriteType::PHOTO_ALBUM};

// A C1 transform with three settings given, used wherever a recolouring is needed.
PaletteTransform tint() { return PaletteTransform(GameVariant::C1, 220, 60, 128); }

}  // namespace

// Every readable input to every writable output: the written file reads
// back as the input's frame, within the output's colour precision.
TEST(ConvertSprite, EveryReadableTypeToEveryWritableType) {
    for (SpriteType in : READABLE) {
        const Bytes input = inputOf(in);
        // The source frame is the input decoded directly, without keep-black.
        const Bitmap source = decode(in, input).at(0);
        for (SpriteType out : {SpriteType::SPR, SpriteType::S16, SpriteType::C16, SpriteType::BLK}) {
            SCOPED_TRACE(in.name() + " -> " + out.name());
            const std::vector<Bitmap> result = decode(out, convert(in, out, input));
            ASSERT_EQ(result.size(), 1u);
            const Bitmap& frame = result[0];
            // A BLK output comes back as whole 128-pixel cells, so only the source area is
            // compared.
            if (out != SpriteType::BLK) {
                ASSERT_EQ(frame.width(), source.width());
                ASSERT_EQ(frame.height(), source.height());
            }
            // Palette colours come back exactly from an SPR output; 16-bit
            // colours snap to the nearest palette colour there, which is the
            // writer's own matter. The 16-bit outputs keep 5 or 6 bits per
            // channel, and opaque pure black becomes their keep-black value 1
            // (blue 8).
            const bool paletteInput = in == SpriteType::SPR || in == SpriteType::SPR_SET || in == SpriteType::PHOTO_ALBUM;
            // A tolerance of 0 demands exact colours, 255 waives the colour check for 16-bit input
            // written as SPR, and 8 allows for the lost low bits.
            const int tolerance = out == SpriteType::SPR ? (paletteInput ? 0 : 255) : 8;
            for (int y = 0; y < source.height(); ++y) {
                for (int x = 0; x < source.width(); ++x) {
                    const Rgba want = source.get(x, y);
                    const Rgba got = frame.get(x, y);
                    if (platform::alpha(want) == 0) {
                        // Transparent stays transparent; BLK has no transparency.
                        if (out != SpriteType::BLK) {
                            EXPECT_EQ(platform::alpha(got), 0) << x << "," << y;
                        }
                        continue;
                    }
                    // Every visible pixel must come back fully opaque.
                    EXPECT_EQ(platform::alpha(got), 255) << x << "," << y;
                    EXPECT_LE(channelDistance(want, got), tolerance) << x << "," << y;
                }
            }
        }
    }
}

TEST(ConvertSprite, SetAndAlbumOutputsAreRefusedAfterTheInputIsDecoded) {
    for (SpriteType in : READABLE) {
        SCOPED_TRACE(in.name());
        auto stream = streamOf(inputOf(in));
        EXPECT_EQ(failureOf([&] { convertSprite(stream, in, SpriteType::SPR_SET, std::nullopt, false, {}); }),
                  "SpriteCompileException: Cannot compile multi-SPR files");
        // The readers that close their stream at the end of a decode did so.
        if (in != SpriteType::PHOTO_ALBUM) {
            // A closed stream shows the reader ran to the end before the refusal.
            EXPECT_TRUE(stream->closed());
        }
        // A fresh stream is needed here, since the first one was consumed.
        EXPECT_EQ(failureOf(
                      [&] { convert(in, SpriteType::PHOTO_ALBUM, inputOf(in)); }),
                  "SpriteCompileException: Cannot compile photo album generically");
    }
    // A damaged input fails in its reader first.
    EXPECT_EQ(failureOf([] { convert(SpriteType::SPR_SET, SpriteType::SPR_SET, {}); }),
              "SpriteParserException: Failed to parse multi-SPR sprite set file");
    EXPECT_EQ(failureOf([] { convert(SpriteType::PHOTO_ALBUM, SpriteType::PHOTO_ALBUM, {1}); }),
              "NotEnoughBytesException: Cannot read past end of stream; Requested index: 1");
    // compilerFor refuses the set type on its own, without any input.
    EXPECT_EQ(failureOf([] { compilerFor(SpriteType::SPR_SET); }),
              "SpriteCompileException: Cannot compile multi-SPR files");
}

TEST(ConvertSprite, BlkWithATransformIsRefusedBeforeReading) {
    auto stream = streamOf(inputOf(SpriteType::BLK));
    EXPECT_EQ(failureOf([&] {
                  convertSprite(stream, SpriteType::BLK, SpriteType::S16, std::nullopt, false, tint());
              }),
              "SpriteParserException: Cannot parse BLK generically");
    // The stream is unclosed and still at position 0, so it was left untouched.
    EXPECT_FALSE(stream->closed());
    EXPECT_EQ(stream->position(), 0);
    // Asking for a transforming BLK reader throws at once.
    EXPECT_THROW(parserWithPalette(SpriteType::BLK, tint()), ziredoro::dededidid::sprite::parsers::SpriteParserException);
}

TEST(ConvertSprite, S16ToC16ToS16KeepsEvery555Value) {
    std::mt19937 random(5u);
    // Seven fixed edge values come first, then random values below 0x8000 fill the list to 35. A 5
    // × 3 frame takes the first 15 and a 4 × 5 frame takes the other 20.
    std::vector<std::uint32_t> values = {0, 1, 0x7FFF, 0x0421, 0x7C00, 0x03E0, 0x001F};
    while (values.size() < 5 * 7) values.push_back(random() % 0x8000);
    const Bytes original = sprites::s16File(0, {{5, 3, {values.begin(), values.begin() + 15}},
                                                {4, 5, {values.begin() + 15, values.begin() + 35}}});
    // X_555 is given in both directions, so the S16 flag word comes back as 0, as in the original.
    const Bytes c16 = convert(SpriteType::S16, SpriteType::C16, original, false, ColorEncoding::X_555);
    const Bytes back = convert(SpriteType::C16, SpriteType::S16, c16, false, ColorEncoding::X_555);
    EXPECT_EQ(decode(SpriteType::S16, back), decode(SpriteType::S16, original));
    // The frame table and pixel values come out as they went in.
    EXPECT_EQ(back, original);
}

TEST(ConvertSprite, ATintRecoloursAnSpr) {
    const Bytes input = sprites::sprFile({{3, 1, {10, 50, 200}}});
    for (SpriteType out : {SpriteType::SPR, SpriteType::S16}) {
        SCOPED_TRACE(out.name());
        const Bytes plain = convert(SpriteType::SPR, out, input);
        const Bytes tinted = convert(SpriteType::SPR, out, input, false, std::nullopt, tint());
        // The tint changes both the palette-index output and the 16-bit output.
        EXPECT_NE(plain, tinted);
        // A transform that changes nothing is the caller's to drop; given,
        // it still goes through the recolouring and keeps the colours.
        EXPECT_EQ(convert(SpriteType::SPR, out, input, false, std::nullopt, PaletteTransform(GameVariant::C1)), plain);
    }
}

TEST(ConvertSprite, TransformsReachSetsAlbumsAndSixteenBitInputs) {
    for (SpriteType in : {SpriteType::SPR_SET, SpriteType::PHOTO_ALBUM, SpriteType::S16, SpriteType::C16}) {
        SCOPED_TRACE(in.name());
        const Bytes input = inputOf(in);
        const auto plain = *parser(in)(streamOf(input), false, {});
        const auto tinted = *parserWithPalette(in, tint())(streamOf(input), false, {});
        ASSERT_EQ(plain.size(), tinted.size());
        // Each of these readers, not only the palette-based ones, must apply the transform.
        EXPECT_NE(plain, tinted);
    }
}

// The 8-bit inputs decode through the C1 palette that keep-black chooses (an
// album always through the opaque-black one), recoloured by the transform's
// five settings; index 0 stays the black that keep-black chose.
TEST(ConvertSprite, TransformRecoloursTheKeepBlackPaletteOfEightBitInputs) {
    using ziredoro::dededidid::sprite::util::ColorPalette;
    // Index 0 is the keep-black case. The other five are spread-out palette entries, including
    // 243, the solid black index.
    const std::vector<std::uint8_t> indices = {0, 10, 50, 200, 243, 255};
    const std::uint8_t n = static_cast<std::uint8_t>(indices.size());
    struct Case {
        SpriteType type;
        Bytes bytes;
    };
    const std::vector<Case> cases = {
        {SpriteType::SPR, sprites::sprFile({{n, 1, {indices.begin(), indices.end()}}})},
        {SpriteType::SPR_SET, setFile({{{n, 1, n, indices}}})},
        {SpriteType::PHOTO_ALBUM, albumFile({{"12:00", n, 1, n, indices, {}}})},
    };
    const PaletteTransform transform(GameVariant::C1, 220, 60, 128, 30, 200);
    for (const Case& c : cases) {
        for (bool keepBlack : {false, true}) {
            SCOPED_TRACE(c.type.name() + (keepBlack ? " keep-black" : ""));
            const bool opaque = keepBlack || c.type == SpriteType::PHOTO_ALBUM;
            const auto base = opaque ? ColorPalette::C1OpaqueBlack() : ColorPalette::C1TransparentBlack();
            // The expected palette is the chosen base recoloured with the transform's five
            // settings by the library's own C1 routine.
            const auto expected = ziredoro::dededidid::sprite::util::swapAndRotateC1(
                *base, transform.red(), transform.green(), transform.blue(), transform.swap(), transform.rotation());
            const auto frames = parserWithPalette(c.type, transform)(streamOf(c.bytes), keepBlack, {});
            ASSERT_EQ(frames->size(), 1u);
            const Bitmap& frame = frames->at(0);
            ASSERT_EQ(frame.width(), n);
            bool recoloured = false;
            for (int x = 0; x < n; ++x) {
                const std::int32_t index = indices[static_cast<std::size_t>(x)];
                EXPECT_EQ(frame.get(x, 0), expected->get(index)) << x;
                // At least one pixel must differ from the base palette, or the test would pass
                // with no recolouring at all.
                recoloured = recoloured || frame.get(x, 0) != base->get(index);
            }
            EXPECT_TRUE(recoloured);
            EXPECT_EQ(frame.get(0, 0), opaque ? ColorPalette::OPAQUE_BLACK : ColorPalette::TRANSPARENT_BLACK);
        }
    }
}

TEST(ConvertSprite, SetSpritesAndAlbumPhotosBecomeFramesInOrder) {
    // Two groups, of three and two one-pixel sprites with indices 1 to 5, must flatten into five
    // frames in that order.
    const Bytes set = setFile({{{1, 1, 1, {1}}, {1, 1, 1, {2}}, {1, 1, 1, {3}}}, {{1, 1, 1, {4}}, {1, 1, 1, {5}}}});
    const std::vector<Bitmap> fromSet = decode(SpriteType::SPR, convert(SpriteType::SPR_SET, SpriteType::SPR, set));
    ASSERT_EQ(fromSet.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(fromSet[static_cast<std::size_t>(i)].get(0, 0), c1(i + 1)) << i;

    // Three photos read back as three frames in album order, each with its own width.
    const Bytes album = albumFile({{"a", 1, 1, 1, {}, {}}, {"b", 3, 2, 2, {7, 8, 9, 5}, {}}, {"c", 2, 2, 1, {6, 0}, {}}});
    const std::vector<Bitmap> fromAlbum =
        decode(SpriteType::SPR, convert(SpriteType::PHOTO_ALBUM, SpriteType::SPR, album));
    ASSERT_EQ(fromAlbum.size(), 3u);
    EXPECT_EQ(fromAlbum[0].width(), 1);
    EXPECT_EQ(fromAlbum[1].width(), 2);
    EXPECT_EQ(fromAlbum[1].get(0, 1), c1(7));
    EXPECT_EQ(fromAlbum[2].width(), 1);
    EXPECT_EQ(fromAlbum[2].get(0, 1), c1(6));
}

TEST(ConvertSprite, SameTypeIsReencoded) {
    // Pixel blocks in reverse order with a gap: the output is laid out anew.
    ByteBuilder b;
    // Count 2; frame 0 is 1 × 1 at offset 21, and frame 1 is 2 × 1 at offset 19. Byte 18 is an
    // unused 0xEE, bytes 19 and 20 hold 11 and 12, and byte 21 holds 10. The writer lays frame 0
    // out first, straight after the table.
    b.u16(2).u32(21).u16(1).u16(1).u32(19).u16(2).u16(1).bytes({0xEE, 0x0B, 0x0C, 0x0A});
    const Bytes input = b.build();
    const Bytes output = convert(SpriteType::SPR, SpriteType::SPR, input);
    EXPECT_NE(output, input);
    EXPECT_EQ(output, sprites::sprFile({{1, 1, {10}}, {2, 1, {11, 12}}}));
}

TEST(ConvertSprite, KeepBlackActsOnDecodingOnly) {
    const Bytes input = sprites::sprFile({{1, 1, {0}}});
    // Index 0 read as transparent is written as transparent (0) ...
    const Bytes dropped = convert(SpriteType::SPR, SpriteType::S16, input, false);
    // The last two bytes are the single pixel.
    EXPECT_EQ(Bytes(dropped.end() - 2, dropped.end()), (Bytes{0, 0}));
    // ... read as opaque black it is kept visible as the writers' keep-black value.
    const Bytes kept = convert(SpriteType::SPR, SpriteType::S16, input, true);
    // Opaque black becomes 1, stored as the bytes 1, 0.
    EXPECT_EQ(Bytes(kept.end() - 2, kept.end()), (Bytes{1, 0}));
    // Written as SPR, the kept black becomes the solid black index 243.
    EXPECT_EQ(convert(SpriteType::SPR, SpriteType::SPR, input, true).back(), 243);
}

TEST(ConvertSprite, ProgressIsForwardedAndCanStopTheDecode) {
    int calls = 0;
    const Bytes input = sprites::sprFile({{1, 1, {1}}, {1, 1, {2}}});
    convertSprite(streamOf(input), SpriteType::SPR, SpriteType::S16, std::nullopt, false, std::nullopt,
                  [&](int, int) -> std::optional<bool> {
                      ++calls;
                      return std::nullopt;
                  });
    EXPECT_GT(calls, 4);  // the reader's reports and the writer's
    // A false answer stops the decode, so the reader's cancellation is what surfaces.
    EXPECT_EQ(failureOf([&] {
                  convertSprite(streamOf(input), SpriteType::SPR, SpriteType::S16, std::nullopt, false, std::nullopt,
                                [](int, int) -> std::optional<bool> { return false; });
              }),
              "SpriteParserCancelledException: Parse sprite was cancelled during compile");
}
