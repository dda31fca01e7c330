/*
 * Checks the S16 writer through its shared instance. The tests cover the exact layout of flag
 * word, frame count, frame table and pixel values; the flag chosen by the encoding; empty lists
 * and zero-width frames; progress reports with cancellation; and palette transforms applied to the
 * written colours. Each test compiles in-memory bitmaps and inspects the bytes with the offset
 * readers from WriterTestUtil.
 */
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dededidid/sprite/compilers/S16Compiler.h"
#include "dededidid/sprite/util/ColorPalette.h"
#include "dededidid/sprite/util/PaletteTransform.h"
#include "support/ByteBuilder.h"
#include "WriterTestUtil.h"

namespace ziredoro::test::writers {
namespace {

using dededidid::common::structs::GameVariant;
using dededidid::sprite::compilers::S16Compiler;
using dededidid::sprite::compilers::SpriteCompilerCancelledException;
using dededidid::sprite::util::ColorEncoding;
using dededidid::sprite::util::PaletteTransform;

const S16Compiler& s16() { return S16Compiler::instance(); }

TEST(S16Compiler, TwoFramesExactBytes) {
    const Rgba red = packRgba(255, 0, 0, 255);
    const Rgba blue = packRgba(0, 0, 255, 255);
    const Rgba clear = packRgba(255, 255, 255, 0);
    // Red and blue encode to 0xF800 and 0x001F. The clear pixel is written as 0 and, with
    // keep-black on, opaque black is written as 1.
    const Bytes bytes = s16().compileSpriteFromLoadedImages(
        frames({imageOf(2, 1, {red, blue}), imageOf(1, 3, {clear, packRgba(0, 0, 0, 255), red})}), true,
        ColorEncoding::X_565);
    // The layout is a u32 flag word (1 for X_565), a u16 count, then for each frame a u32 offset,
    // u16 width and u16 height. The table ends at 6 + 2 × 8 = 22. Frame 0 has 2 pixels of 2 bytes,
    // so frame 1 starts at 26, and the file ends at 26 + 3 × 2 = 32.
    const Bytes expected = ByteBuilder()
                               .u32(1)
                               .u16(2)
                               .u32(22).u16(2).u16(1)
                               .u32(26).u16(1).u16(3)
                               .u16s({0xF800, 0x001F})
                               .u16s({0, 1, 0xF800})
                               .build();
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(bytes.size(), 32u);
}

TEST(S16Compiler, FlagsFollowTheEncoding) {
    const std::vector<Bitmap> one = {filled(1, 1, packRgba(255, 0, 0, 255))};
    EXPECT_EQ(u32At(s16().compileSpriteFromLoadedImages(one, false, ColorEncoding::X_555), 0), 0u);
    EXPECT_EQ(u32At(s16().compileSpriteFromLoadedImages(one, false, ColorEncoding::X_565), 0), 1u);
    // With no encoding given, the writer uses X_565 and flag 1.
    EXPECT_EQ(u32At(s16().compileSpriteFromLoadedImages(one, false, std::nullopt), 0), 1u);
    // Offset 14 is the first pixel (6 header bytes plus one 8-byte table entry), and red in X_555
    // is 0x7C00.
    EXPECT_EQ(u16At(s16().compileSpriteFromLoadedImages(one, false, ColorEncoding::X_555), 14), 0x7C00u);
}

TEST(S16Compiler, EmptyListAndEmptyFrames) {
    // An empty list is just the flag word 1 followed by a zero count.
    EXPECT_EQ(s16().compileSpriteFromLoadedImages(std::vector<Bitmap>{}), (Bytes{1, 0, 0, 0, 0, 0}));
    // A frame of width 0 has no pixels: the next frame starts at the same offset.
    const Bytes bytes = s16().compileSpriteFromLoadedImages(frames({Bitmap(0, 5), filled(1, 1, packRgba(9, 9, 9, 255))}));
    // Offsets 6 and 14 hold the two frames' pixel offsets. The file ends after one 2-byte pixel at
    // 22.
    EXPECT_EQ(u32At(bytes, 6), 22u);
    EXPECT_EQ(u32At(bytes, 14), 22u);
    EXPECT_EQ(bytes.size(), 24u);
}

TEST(S16Compiler, ProgressReportsAndCancels) {
    const std::vector<Bitmap> two = {filled(1, 1, 0), filled(1, 1, 0)};
    std::vector<std::pair<int, int>> calls;
    // The callback gets (done, total) before each frame and once more at the end, which is three
    // calls for two frames. An empty answer does not stop the write.
    s16().compileSpriteFromLoadedImages(two, false, std::nullopt, [&](std::int32_t i, std::int32_t n) {
        calls.emplace_back(i, n);
        return std::optional<bool>();
    });
    EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{0, 2}, {1, 2}, {2, 2}}));

    for (int stopAt : {0, 1, 2}) {
        calls.clear();
        const auto stop = [&](std::int32_t i, std::int32_t n) -> std::optional<bool> {
            calls.emplace_back(i, n);
            // A false answer cancels at once, even on the final report at 2, so the number of
            // calls is stopAt + 1.
            return i != stopAt;
        };
        EXPECT_EQ(messageOf<SpriteCompilerCancelledException>(
                      [&] { s16().compileSpriteFromLoadedImages(two, false, std::nullopt, stop); }),
                  "S16 compilation cancelled during compile phase");
        EXPECT_EQ(calls.size(), static_cast<std::size_t>(stopAt + 1));
    }
}

TEST(S16Compiler, PaletteTransformRecoloursEveryVariant) {
    const Bitmap image = imageOf(4, 1, {packRgba(200, 40, 10, 255), packRgba(16, 128, 240, 255),
                                        packRgba(0, 0, 0, 255), packRgba(255, 255, 255, 10)});
    const std::vector<Bitmap> one = {image};
    // Keep-black is on, so opaque black becomes 1 and the alpha-10 pixel is written as clear 0.
    const Bytes plain = s16().compileSpriteFromLoadedImages(one, true, ColorEncoding::X_565, std::nullopt);

    // A red/blue swap for C2 must reach the file.
    const PaletteTransform swapC2(GameVariant::C2, std::nullopt, std::nullopt, std::nullopt, 0);
    const Bytes swapped = s16().compileSpriteFromLoadedImages(one, true, ColorEncoding::X_565, swapC2);
    EXPECT_NE(swapped, plain);
    // Each colour is the recoloured palette's entry at its plain value.
    const auto palette = swapC2.transform(ColorEncoding::X_565, true);
    for (std::size_t i = 0; i < 2; ++i) {
        // Bytes 14 and 16 are the first two pixels. Their plain X_565 values index the recoloured
        // palette.
        const Rgba c = palette->get(static_cast<std::int32_t>(u16At(plain, 14 + 2 * i)));
        EXPECT_EQ(u16At(swapped, 14 + 2 * i),
                  static_cast<std::uint32_t>(ColorEncoding::X_565.encode(platform::red(c), platform::green(c),
                                                                         platform::blue(c))));
    }
    EXPECT_EQ(u16At(swapped, 18), 1u);  // pure black stays K
    EXPECT_EQ(u16At(swapped, 20), 0u);  // transparent stays 0

    // A transform without effect leaves the plain encoder in place.
    const PaletteTransform neutral(GameVariant::C3, 128, 128, 128, 128, 128);
    EXPECT_EQ(s16().compileSpriteFromLoadedImages(one, true, ColorEncoding::X_565, neutral), plain);

    // For C1 the recoloured palette's own converter gives the same values.
    const PaletteTransform tintC1(GameVariant::C1, 40, 200, 90);
    const Bytes tinted = s16().compileSpriteFromLoadedImages(one, true, ColorEncoding::X_555, tintC1);
    const auto toInt = tintC1.transform(ColorEncoding::X_555, true)->toInt(true, ColorEncoding::X_555);
    for (std::size_t i = 0; i < 2; ++i) {
        const Rgba c = image.get(static_cast<int>(i));
        EXPECT_EQ(u16At(tinted, 14 + 2 * i),
                  static_cast<std::uint32_t>(toInt(platform::red(c), platform::green(c), platform::blue(c))));
    }
}

}  // namespace
}  // namespace ziredoro::test::writers
