/*
 * Tests three pieces of sprite colour reduction: Color3i integer arithmetic,
 * DitheringUtils::dither, which diffuses truncated errors to turn grey into black and white in
 * either scan direction, and TransparencyDitherUtil::applyTransparencyDitherMask. The mask makes
 * each pixel either its source colour at full alpha or the given transparent colour, in a pattern
 * set by alpha and the flip flag. The helpers build an 8 x 4 source with one alpha value, draw a
 * result as rows of 'o' and '.', and check that kept pixels keep their colour.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "dededidid/sprite/compilers/Color3i.h"
#include "dededidid/sprite/compilers/DitheringUtils.h"
#include "dededidid/sprite/compilers/TransparencyDitherUtil.h"

using namespace ziredoro::dededidid::sprite::compilers;
using namespace ziredoro::platform;

namespace {

// Opaque black is used as the transparent colour. Kept pure black is raised to (1, 1, 1), so a
// kept pixel never equals this value and pattern() can tell the two apart.
constexpr Rgba kTransparent = packRgba(0, 0, 0, 255);

// An 8 x 4 source of several colours (pure black among them) with one alpha.
Bitmap manyColours(int alphaValue) {
    Bitmap b(8, 4);
    for (int y = 0; y < 4; ++y) {
        // Channels stay in range: red is at most 210, green at most 180, blue at least 60. No
        // other pixel is pure black.
        for (int x = 0; x < 8; ++x) b.set(x, y, packRgba(x * 30, y * 60, 200 - x * 20, alphaValue));
    }
    // One pure black pixel exercises the raise to (1, 1, 1).
    b.set(3, 2, packRgba(0, 0, 0, alphaValue));
    return b;
}

// The result as rows of 'o' (opaque source colour) and '.' (transparentColor).
std::vector<std::string> pattern(const Bitmap& result, Rgba transparentColor) {
    std::vector<std::string> rows;
    for (int y = 0; y < result.height(); ++y) {
        std::string row;
        // Any value other than exactly transparentColor counts as kept.
        for (int x = 0; x < result.width(); ++x) row += result.get(x, y) == transparentColor ? '.' : 'o';
        rows.push_back(row);
    }
    return rows;
}

// Opaque pixels must be the source colour with alpha 255, pure black raised to (1, 1, 1).
void expectOpaquePixelsKeepTheirColour(const Bitmap& source, const Bitmap& result, Rgba transparentColor) {
    for (int y = 0; y < source.height(); ++y) {
        for (int x = 0; x < source.width(); ++x) {
            if (result.get(x, y) == transparentColor) continue;
            // The expectation is the source colour at alpha 255. Mask pixels are not blended.
            Rgba c = withAlpha(source.get(x, y), 255);
            if (c == packRgba(0, 0, 0, 255)) c = packRgba(1, 1, 1, 255);
            EXPECT_EQ(result.get(x, y), c) << x << "," << y;
        }
    }
}

}  // namespace

TEST(Color3iTest, MulTruncatesTowardZeroAndDiffSumsSquares) {
    const Color3i c(-127, 100, 51);
    const Color3i m = c.mul(0.4375);  // -55.5625, 43.75, 22.3125
    EXPECT_EQ(m.r(), -55);
    EXPECT_EQ(m.g(), 43);
    EXPECT_EQ(m.b(), 22);
    // A NaN factor gives 0 instead of undefined conversion.
    const Color3i nan = c.mul(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(nan.r(), 0);
    // 2e9 times 4 is 8e9, which saturates at the int32 limits instead of wrapping.
    const Color3i big = Color3i(2'000'000'000, -2'000'000'000, 1).mul(4.0);
    EXPECT_EQ(big.r(), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(big.g(), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(c.add(Color3i(1, 2, 3)).g(), 102);
    // (1-4)^2 + (2-6)^2 + 0 = 9 + 16.
    EXPECT_EQ(Color3i(1, 2, 3).diff(Color3i(4, 6, 3)), 9 + 16);
}

TEST(DitheringUtilsTest, SpreadsTruncatedErrorsAlongTheScan) {
    // 100 -> black, +43 -> 143 white, -49 -> 51 black, +22 -> 122 black.
    Bitmap grey(4, 1);
    grey.fill(packRgba(100, 100, 100, 255));
    const Rgba B = packRgba(0, 0, 0, 255), W = packRgba(255, 255, 255, 255);
    const Bitmap forward = DitheringUtils::dither(grey, false);
    // The dithered output is flagged premultiplied.
    EXPECT_TRUE(forward.premultiplied());
    EXPECT_EQ(forward.data(), (std::vector<Rgba>{B, W, B, B}));
    // Scanning right to left mirrors the forward result: the white lands at index 2 instead of 1.
    EXPECT_EQ(DitheringUtils::dither(grey, true).data(), (std::vector<Rgba>{B, B, W, B}));
}

TEST(DitheringUtilsTest, ReverseMirrorsAUniformImage) {
    // The levels include both extremes and both sides of 128. Each must give an exact left-right
    // mirror.
    for (int level : {1, 64, 100, 127, 128, 200, 254}) {
        Bitmap grey(13, 7);
        grey.fill(packRgba(level, level, level, 255));
        const Bitmap forward = DitheringUtils::dither(grey, false);
        const Bitmap reverse = DitheringUtils::dither(grey, true);
        for (int y = 0; y < 7; ++y) {
            for (int x = 0; x < 13; ++x) ASSERT_EQ(reverse.get(x, y), forward.get(12 - x, y)) << level;
        }
    }
}

TEST(TransparencyDitherTest, PatternsFollowTheAlpha) {
    struct Case {
        int alpha;
        bool flip;
        std::vector<std::string> rows;
    };
    // At alpha 128 the pattern is a checkerboard opaque at (0, 0), and 127 gives its inverse. At
    // 64 only odd rows keep every other pixel, and flip moves those kept pixels one column left.
    const std::vector<Case> cases = {
        {255, false, {"oooooooo", "oooooooo", "oooooooo", "oooooooo"}},
        {0, false, {"........", "........", "........", "........"}},
        {128, false, {"o.o.o.o.", ".o.o.o.o", "o.o.o.o.", ".o.o.o.o"}},
        {127, false, {".o.o.o.o", "o.o.o.o.", ".o.o.o.o", "o.o.o.o."}},
        {64, false, {"........", ".o.o.o.o", "........", ".o.o.o.o"}},
        {64, true, {"........", "o.o.o.o.", "........", "o.o.o.o."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("alpha " + std::to_string(c.alpha) + (c.flip ? " flipped" : ""));
        const Bitmap source = manyColours(c.alpha);
        // The copy lets the last check prove that the mask leaves its input unchanged.
        const Bitmap before = source;
        const Bitmap result = TransparencyDitherUtil::applyTransparencyDitherMask(source, kTransparent, c.flip);
        EXPECT_EQ(pattern(result, kTransparent), c.rows);
        expectOpaquePixelsKeepTheirColour(source, result, kTransparent);
        EXPECT_EQ(source, before);
    }
}

TEST(TransparencyDitherTest, TwoColourSourcesAreMaskedByAlphaToo) {
    // Transparent background and opaque pure blue: the blue stays, opaque.
    Bitmap sprite(5, 3);
    // Only x = 1..3 of row 1 are set. The untouched pixels keep the Bitmap's default value, which
    // the mask turns transparent.
    for (int x = 1; x < 4; ++x) sprite.set(x, 1, packRgba(0, 0, 255, 255));
    const Bitmap result = TransparencyDitherUtil::applyTransparencyDitherMask(sprite, kTransparent, false);
    EXPECT_EQ(pattern(result, kTransparent), (std::vector<std::string>{".....", ".ooo.", "....."}));
    EXPECT_EQ(result.get(2, 1), packRgba(0, 0, 255, 255));

    // One colour at partial alpha dithers like a many-coloured image.
    Bitmap half(8, 4);
    half.fill(packRgba(0, 0, 0, 128));
    const Bitmap halfResult = TransparencyDitherUtil::applyTransparencyDitherMask(half, kTransparent, false);
    EXPECT_EQ(pattern(halfResult, kTransparent),
              (std::vector<std::string>{"o.o.o.o.", ".o.o.o.o", "o.o.o.o.", ".o.o.o.o"}));
    // Black at alpha 128 is kept as (1, 1, 1), so it stays distinct from the transparent colour.
    EXPECT_EQ(halfResult.get(0, 0), packRgba(1, 1, 1, 255));
}

TEST(TransparencyDitherTest, TransparentColourIsUsedAsGivenAndSourceIsReadStraight) {
    const Rgba magenta = packRgba(255, 0, 255, 255);
    // The third constructor argument makes the bitmap premultiplied, so stored channels are half
    // the straight ones.
    Bitmap pre(2, 1, true);
    pre.set(0, packRgba(50, 25, 0, 128));  // straight (100, 50, 0, 128)
    pre.set(1, packRgba(0, 0, 0, 0));
    const Bitmap result = TransparencyDitherUtil::applyTransparencyDitherMask(pre, magenta, false);
    EXPECT_FALSE(result.premultiplied());
    // The result is straight: the kept pixel is the un-premultiplied colour at alpha 255.
    EXPECT_EQ(result.get(0), withAlpha(pre.getStraight(0, 0), 255));
    EXPECT_EQ(result.get(1), magenta);

    // A zero-width source gives an empty result even with flip set.
    EXPECT_EQ(TransparencyDitherUtil::applyTransparencyDitherMask(Bitmap(0, 5), magenta, true).size(), 0u);
    // The default transparent colour equals kTransparent.
    EXPECT_EQ(TransparencyDitherUtil::color(), packRgba(0, 0, 0, 255));
}
