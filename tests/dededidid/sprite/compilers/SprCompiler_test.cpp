/*
 * Checks the SPR writer. It stores a u16 frame count, an 8-byte table entry for each frame (u32
 * offset, u16 width, u16 height), and then one C1 palette index per pixel. The tests pin exact
 * bytes, the rules that map a colour and its alpha to an index, recolouring by transforms, and
 * progress reports whose false answers do not stop the write.
 */
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dededidid/sprite/compilers/SprCompiler.h"
#include "dededidid/sprite/util/ColorPalette.h"
#include "dededidid/sprite/util/NearestColor.h"
#include "dededidid/sprite/util/PaletteTransform.h"
#include "support/ByteBuilder.h"
#include "WriterTestUtil.h"

namespace ziredoro::test::writers {
namespace {

using dededidid::common::structs::GameVariant;
using dededidid::sprite::compilers::SprCompiler;
using dededidid::sprite::util::ColorEncoding;
using dededidid::sprite::util::ColorPalette;
using dededidid::sprite::util::PaletteTransform;

const SprCompiler& spr() { return SprCompiler::instance(); }

// Returns the index of the C1 palette entry closest to the given channels, so expected bytes can
// be named without listing palette values.
int nearest(int r, int g, int b) {
    return dededidid::sprite::util::nearestColorIndex(*ColorPalette::C1TransparentBlack(), r, g, b, false);
}

TEST(SprCompiler, OneWhitePixelIsElevenBytes) {
    // The file is 2 count bytes, one 8-byte entry with offset 10, and the pixel: opaque white is
    // index 10. With no frames, only the count remains.
    EXPECT_EQ(spr().compileSpriteFromLoadedImages(frames({filled(1, 1, packRgba(255, 255, 255, 255))})),
              (Bytes{1, 0, 10, 0, 0, 0, 1, 0, 1, 0, 10}));
    EXPECT_EQ(spr().compileSpriteFromLoadedImages(std::vector<Bitmap>{}), (Bytes{0, 0}));
}

TEST(SprCompiler, FramesFollowTheTableBackToBack) {
    const Rgba white = packRgba(255, 255, 255, 255);
    const Rgba black = packRgba(0, 0, 0, 255);
    const Bytes bytes = spr().compileSpriteFromLoadedImages(
        frames({imageOf(2, 1, {white, 0}), imageOf(1, 3, {black, white, black})}), true);
    // Pixels start at 2 + 2 × 8 = 18. Frame 0 has 2 pixels, so frame 1 starts at 20. The clear
    // pixel is 0 and, with keep-black, black is 243.
    const Bytes expected = ByteBuilder()
                               .u16(2)
                               .u32(18).u16(2).u16(1)
                               .u32(20).u16(1).u16(3)
                               .bytes({10, 0, 243, 10, 243})
                               .build();
    EXPECT_EQ(bytes, expected);
}

TEST(SprCompiler, PixelRuleTable) {
    ASSERT_EQ(dededidid::sprite::util::c1SolidBlackIndex(), 243);
    EXPECT_EQ(&SprCompiler::instance(), &SprCompiler::instance());
    struct Case {
        const char* name;
        Rgba color;
        bool keepBlack;
        int expected;
    };
    // These cases show that alpha below 100 is clear; otherwise the colour is darkened by 255 −
    // alpha, so white at 200 loses 55. Darkening stops when the darkest channel reaches 2, so
    // (100, 50, 30) loses only 28, and a channel already below 2 prevents any darkening.
    const Case cases[] = {
        {"black, keep-black off", packRgba(0, 0, 0, 255), false, 0},
        {"black, keep-black on", packRgba(0, 0, 0, 255), true, 243},
        {"transparent black, keep-black on", packRgba(0, 0, 0, 99), true, 0},
        {"alpha at the cut-off is opaque", packRgba(255, 255, 255, 100), false, nearest(100, 100, 100)},
        {"opaque white is near-white", packRgba(255, 255, 255, 255), false, 10},
        {"white at alpha 200 darkens by 55", packRgba(255, 255, 255, 200), false, nearest(200, 200, 200)},
        {"darkening stops at 2 in the darkest channel", packRgba(100, 50, 30, 200), true, nearest(72, 22, 2)},
        {"a channel below 2 stops darkening", packRgba(1, 200, 200, 128), false, nearest(1, 200, 200)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = spr().compileSpriteFromLoadedImages(frames({filled(1, 1, c.color)}), c.keepBlack);
        ASSERT_EQ(bytes.size(), 11u);
        // Byte 10 is the only pixel.
        EXPECT_EQ(bytes[10], c.expected);
    }
}

TEST(SprCompiler, TransformsRecolourByTheC1RulesAndEncodingIsIgnored) {
    const Bitmap image = imageOf(4, 1, {packRgba(200, 40, 10, 255), packRgba(16, 128, 240, 255),
                                        packRgba(90, 90, 200, 255), packRgba(250, 200, 20, 255)});
    const std::vector<Bitmap> one = {image};
    const Bytes plain = spr().compileSpriteFromLoadedImages(one, false, ColorEncoding::X_565, std::nullopt);
    EXPECT_EQ(spr().compileSpriteFromLoadedImages(one, false, ColorEncoding::X_555, std::nullopt), plain);
    EXPECT_EQ(spr().compileSpriteFromLoadedImages(one, false, std::nullopt, std::nullopt), plain);

    const PaletteTransform c1(GameVariant::C1, 30, std::nullopt, 220, 0);
    const PaletteTransform c2(GameVariant::C2, 30, std::nullopt, 220, 0);
    const Bytes recoloured = spr().compileSpriteFromLoadedImages(one, false, std::nullopt, c1);
    EXPECT_NE(recoloured, plain);
    EXPECT_EQ(spr().compileSpriteFromLoadedImages(one, false, ColorEncoding::X_555, c2), recoloured);
}

TEST(SprCompiler, ProgressAnswersAreIgnored) {
    std::vector<std::pair<int, int>> calls;
    // A false answer, which cancels the S16 writer, is ignored here: all three reports arrive and
    // the file is complete.
    const Bytes bytes = spr().compileSpriteFromLoadedImages(frames({filled(1, 1, 0), filled(2, 1, 0)}), false,
                                                            std::nullopt, [&](std::int32_t i, std::int32_t n) {
                                                                calls.emplace_back(i, n);
                                                                return std::optional<bool>(false);
                                                            });
    EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{0, 2}, {1, 2}, {2, 2}}));
    // The size is 2 count bytes, two 8-byte entries, and 1 + 2 pixel bytes.
    EXPECT_EQ(bytes.size(), 2u + 16u + 3u);
}

}  // namespace
}  // namespace ziredoro::test::writers
