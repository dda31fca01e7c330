/*
 * Checks the palette recolouring functions: the two tint-curve copies sampled at control inputs 0,
 * 64, 128 and 192, the C1 swap and rotation applied to a palette and matched back to its entries,
 * the C2e per-colour mixing in its colour and 16-bit encoded forms, and the 65536-entry C2 tables
 * for the 565 and 555 encodings. Each test builds its inputs inline, calls the function directly
 * and compares against hand-computed colours. show() prints colours as channel tuples, so a
 * failure names the channel that differs. The helpers keep no state, and no test depends on
 * another.
 */
#include "dededidid/sprite/util/PaletteTransforms.h"

#include <gtest/gtest.h>

#include "dededidid/sprite/compilers/SprCompiler.h"
#include "dededidid/sprite/util/ColorPalette.h"
#include "dededidid/sprite/util/PaletteExceptions.h"

namespace {

using namespace ziredoro::dededidid::sprite::util;
using Opt = std::optional<std::int32_t>;
// An absent setting; the rotation cases show it acts like the neutral value 128.
constexpr Opt none = std::nullopt;

// Alpha is always 255, so results compare equal to packed opaque constants such as 0xFF000000u
// only when the alpha also matches.
Rgba rgb(int r, int g, int b) { return packRgba(r, g, b, 255); }

// Channels print in red, green, blue, alpha order.
std::string show(Rgba c) {
    return "(" + std::to_string(red(c)) + ", " + std::to_string(green(c)) + ", " + std::to_string(blue(c)) + ", " +
           std::to_string(alpha(c)) + ")";
}

// ---------------------------------------------------------------- tint curves

TEST(TintCurve, ControlPointsOfBothCopies) {
    // Each case gives both copies at the four control inputs; tint 128 is neutral, while tint 127
    // leaves the first copy neutral and lowers the second by one.
    struct Case {
        int tint;
        std::array<int, 4> c1;  // curve at 0, 64, 128, 192
        std::array<int, 4> c2;
    };
    const Case cases[] = {
        {0, {0, 44, 96, 172}, {0, 44, 96, 172}},     {1, {0, 45, 97, 173}, {0, 44, 96, 172}},
        {127, {0, 64, 128, 192}, {0, 63, 127, 191}}, {128, {0, 64, 128, 192}, {0, 64, 128, 192}},
        {255, {0, 83, 159, 211}, {0, 83, 159, 211}},
    };
    for (const Case& c : cases) {
        const auto curve1 = detail::remapC1(c.tint);
        const auto curve2 = detail::remapC2(c.tint);
        for (int k = 0; k < 4; ++k) {
            // Index 64 * k samples the curve at 0, 64, 128 and 192.
            EXPECT_EQ(curve1[static_cast<std::size_t>(64 * k)], c.c1[static_cast<std::size_t>(k)]) << c.tint << " " << k;
            EXPECT_EQ(curve2[static_cast<std::size_t>(64 * k)], c.c2[static_cast<std::size_t>(k)]) << c.tint << " " << k;
        }
        // The last segment runs toward 255 in 64 steps and never reaches it.
        const int p3 = c.c1[3];
        // For tint 128, p3 is 192, so the entry for 255 is 192 + (63 * 63) / 64 = 192 + 62 = 254;
        // for tint 255, 211 + (63 * 44) / 64 = 211 + 43 = 254.
        EXPECT_EQ(curve1[255], p3 + (63 * (255 - p3)) / 64);
    }
}

// Tint 128 gives the identity up to 192, but above it each step adds 63/64, truncated, so 193 maps
// to 192 + 0 and every later value comes out one low.
TEST(TintCurve, NeutralCurveLowersTheTopSegment) {
    const auto curve = detail::remapC1(128);
    for (int v = 0; v <= 192; ++v) EXPECT_EQ(curve[static_cast<std::size_t>(v)], v);
    for (int v = 193; v <= 255; ++v) EXPECT_EQ(curve[static_cast<std::size_t>(v)], v - 1) << v;
    EXPECT_EQ(curve[193], 192);
    EXPECT_EQ(curve[255], 254);
}

// For every tint, both copies start at 0, end at 253 or 254, and never decrease from one input to
// the next.
TEST(TintCurve, ShapeForEveryTint) {
    for (int tint = 0; tint < 256; ++tint) {
        const auto c1 = detail::remapC1(tint);
        const auto c2 = detail::remapC2(tint);
        for (const auto* curve : {&c1, &c2}) {
            ASSERT_EQ((*curve)[0], 0) << tint;
            ASSERT_TRUE((*curve)[255] == 253 || (*curve)[255] == 254) << tint;
            for (int v = 1; v < 256; ++v) ASSERT_LE((*curve)[static_cast<std::size_t>(v - 1)], (*curve)[static_cast<std::size_t>(v)]) << tint;
        }
        // The copies differ only where a division of a negative offset is inexact.
        EXPECT_EQ(c1 == c2, tint >= 128 || tint % 32 == 0) << tint;
    }
    // A low tint can flatten the first segment so far that input 1 already maps to 0.
    EXPECT_EQ(detail::remapC1(121)[1], 0);
}

// ---------------------------------------------------------------- C1 recolouring

TEST(C1Rotation, Forms) {
    struct Case {
        Opt rotation;
        std::array<int, 3> expected;
    };
    // Absent, 128 and 127 leave the channels alone; 0 and 255 shift them cyclically in opposite
    // directions; 191 gives a partial blend.
    const Case cases[] = {
        {none, {10, 20, 30}}, {128, {10, 20, 30}}, {127, {10, 20, 30}},
        {0, {30, 10, 20}},    {255, {20, 30, 10}}, {191, {14, 24, 20}},  // m = 63/127
    };
    for (const Case& c : cases) {
        // value_or(-999) only labels the absent case in the failure text.
        EXPECT_EQ(detail::rotateC1(c.rotation, 10, 20, 30), c.expected) << c.rotation.value_or(-999);
    }
}

// A 256-colour palette where recolouring moves colours onto known entries:
// index 1 (100, 50, 0), its swap at 2, its rotations at 4 and 5, black at 3,
// and at 6 the colour a slight swap truncates it to.
ColorPalettePtr fixturePalette(Rgba blackAt3 = 0xFF000000u) {
    // Unused entries are a mid grey well away from the test colours; index 0 is fully transparent.
    std::vector<Rgba> colors(256, rgb(200, 200, 200));
    colors[0] = 0;
    colors[1] = rgb(100, 50, 0);
    colors[2] = rgb(0, 50, 100);
    colors[3] = blackAt3;
    colors[4] = rgb(0, 100, 50);
    colors[5] = rgb(50, 0, 100);
    colors[6] = rgb(99, 50, 0);
    return ColorPalette::create(colors);
}

// The recoloured entry 1 must equal one of the fixture's colours exactly, so each case names the
// entry it moves onto.
TEST(SwapAndRotateC1, SwapAndRotationMoveColours) {
    const ColorPalettePtr palette = fixturePalette();
    struct Case {
        Opt swap, rotation;
        Rgba at1;
    };
    const Case cases[] = {
        {none, none, rgb(100, 50, 0)}, {128, 128, rgb(100, 50, 0)}, {0, none, rgb(0, 50, 100)},
        {255, none, rgb(0, 50, 100)},  {none, 0, rgb(0, 100, 50)},  {none, 255, rgb(50, 0, 100)},
        {none, 127, rgb(100, 50, 0)},
        // Swap 127 mixes with weight 1/255: red 99.6 is cut to 99, blue 0.4 to 0.
        {127, none, rgb(99, 50, 0)},
    };
    for (const Case& c : cases) {
        // The three tints stay absent, so only swap and rotation act.
        const ColorPalettePtr result = swapAndRotateC1(*palette, none, none, none, c.swap, c.rotation);
        EXPECT_EQ(show(result->get(1)), show(c.at1)) << c.swap.value_or(-1) << " " << c.rotation.value_or(-1);
        // The result always keeps all 256 entries.
        EXPECT_EQ(result->size(), 256);
    }
    // Swap exchanges both ways.
    EXPECT_EQ(swapAndRotateC1(*palette, none, none, none, 0, none)->get(2), rgb(100, 50, 0));
}

// With every setting absent, entry 0 and entries 243 to 255 come out unchanged; 236 to 242 are
// replaced by colours found among entries 1 to 235, and 242 by entry 10 in particular.
TEST(SwapAndRotateC1, NeutralSettingsOnTheBuiltInPalette) {
    for (const auto& base : {ColorPalette::C1TransparentBlack(), ColorPalette::C1OpaqueBlack()}) {
        const ColorPalettePtr result = swapAndRotateC1(*base, none, none, none, none, none);
        EXPECT_EQ(result->get(0), base->get(0));
        for (int k = 236; k <= 242; ++k) {
            bool fromSearchable = false;
            // A linear scan, since only membership is checked, not which entry matched.
            for (int i = 1; i <= 235; ++i) fromSearchable |= result->get(k) == base->get(i);
            EXPECT_TRUE(fromSearchable) << k;
        }
        EXPECT_EQ(result->get(242), base->get(10));
        for (int k = 243; k <= 255; ++k) EXPECT_EQ(result->get(k), base->get(k)) << k;
        // The input is untouched.
        EXPECT_EQ(base->get(242), rgb(0xFC, 0xFC, 0xFC));
    }
}

// Tints of 0 still leave the fully transparent black at index 3 with alpha 0.
TEST(SwapAndRotateC1, BlacksKeepTheirAlphaAndTinyColoursBecomeSolidBlack) {
    const ColorPalettePtr palette = fixturePalette(0x00000000u);
    const ColorPalettePtr result = swapAndRotateC1(*palette, 0, 0, 0, none, none);
    EXPECT_EQ(result->get(3), 0x00000000u);
    // With low tints (1, 1, 1) becomes pure black, which the search answers with the solid-black index.
    const ColorToInt toIndex = swapAndRotateToIntC1(*ColorPalette::C1OpaqueBlack(), 0, 0, 0, none, none);
    EXPECT_EQ(toIndex(1, 1, 1), 243);
}

// Only index 0 is black and it is not searched, so the black lookup finds nothing and throws
// NoSuchElementException with the collection-search message.
TEST(SwapAndRotateC1, PaletteWithoutBlackFails) {
    std::vector<Rgba> colors(256, rgb(1, 2, 3));
    colors[0] = 0;  // index 0 does not count
    const ColorPalettePtr palette = ColorPalette::create(colors);
    try {
        swapAndRotateC1(*palette, none, none, none, none, none);
        // Reaching this line means the call did not throw.
        ADD_FAILURE();
    } catch (const NoSuchElementException& e) {
        EXPECT_EQ(*e.message(), "Collection contains no element matching the predicate.");
    }
}

// ---------------------------------------------------------------- C2e mixing

struct Settings {
    // Every field defaults to absent; the designated initialisers in the cases set only the fields
    // they name.
    Opt red = none, green = none, blue = none, swap = none, rotation = none;
};

// Neutral settings still lower white to (253, 255, 253). Near-black colours turn into the opaque
// blackish (0, 4, 0) even from alpha 0. Exact blacks keep their alpha, 0x7F included.
TEST(C2eMixing, ColourFunctionExamples) {
    struct Case {
        Settings s;
        Rgba in;
        Rgba out;
    };
    const Case cases[] = {
        {{}, rgb(255, 255, 255), rgb(253, 255, 253)},
        {{}, rgb(1, 0, 1), rgb(0, 4, 0)},
        {{}, packRgba(1, 0, 1, 0), rgb(0, 4, 0)},
        {{}, rgb(2, 5, 2), rgb(1, 5, 1)},
        {{}, 0xFF000000u, 0xFF000000u},
        {{}, 0x00000000u, 0x00000000u},
        {{.red = 0, .green = 0, .blue = 0}, 0x7F000000u, 0x7F000000u},
        {{.rotation = 127}, rgb(255, 255, 255), rgb(251, 253, 251)},
        {{.rotation = 0}, rgb(255, 0, 0), rgb(0, 255, 0)},
        {{.rotation = 255}, rgb(255, 0, 0), rgb(0, 0, 251)},
        {{.swap = 0}, rgb(200, 100, 50), rgb(48, 100, 199)},
        {{.swap = 255}, rgb(200, 100, 50), rgb(49, 100, 198)},
        {{.red = 200}, rgb(100, 100, 100), rgb(170, 100, 99)},
        {{.red = 0, .green = 0, .blue = 0}, rgb(200, 100, 50), rgb(71, 0, 0)},
        // Rotation 0 drives green negative: clamped when packed, and not "zero" for the blackish test.
        {{.rotation = 0}, rgb(0, 5, 0), rgb(0, 0, 4)},
    };
    for (const Case& c : cases) {
        const ColorMapper f = createC2eSwapAndRotateFunction(c.s.red, c.s.green, c.s.blue, c.s.swap, c.s.rotation);
        EXPECT_EQ(show(f(c.in)), show(c.out)) << show(c.in);
    }
}

// rotateC2e returns signed channels before clamping; 128 is the identity, and both 127 and 129
// pull white down to 253.
TEST(C2eMixing, RotationFunction) {
    EXPECT_EQ(detail::rotateC2e(128, 255, 0, 7), (std::array<std::int32_t, 3>{255, 0, 7}));
    EXPECT_EQ(detail::rotateC2e(129, 255, 255, 255), (std::array<std::int32_t, 3>{253, 253, 253}));
    EXPECT_EQ(detail::rotateC2e(127, 255, 255, 255), (std::array<std::int32_t, 3>{253, 253, 253}));
    // Rotation 0: (128 * partner - own) >> 7, floored.
    EXPECT_EQ(detail::rotateC2e(0, 1, 0, 0), (std::array<std::int32_t, 3>{-1, 1, 0}));
    // Worked: red is (128 * 0 - 200) >> 7 = -200 / 128 floored = -2, and green is (128 * 200 - 0)
    // >> 7 = 200.
    EXPECT_EQ(detail::rotateC2e(0, 200, 0, 0), (std::array<std::int32_t, 3>{-2, 200, 0}));
    EXPECT_EQ(detail::rotateC2e(255, 255, 0, 0), (std::array<std::int32_t, 3>{0, 0, 253}));
}

// Where a case mixes, its expected value is written as encode() of the colour the ColorMapper
// cases expect, which ties the 16-bit form to the colour form.
TEST(C2eMixing, SixteenBitFunction) {
    struct Case {
        ColorEncoding encoding;
        Settings s;
        int r, g, b;
        int expected;
    };
    const Case cases[] = {
        {ColorEncoding::X_565, {}, 0, 0, 0, 0},
        {ColorEncoding::X_555, {}, 0, 0, 0, 0},
        {ColorEncoding::X_565, {}, 1, 0, 1, 0x0020},
        {ColorEncoding::X_565, {}, 7, 3, 7, 0x0020},
        {ColorEncoding::X_565, {}, 7, 8, 7, 0x0040},
        {ColorEncoding::X_555, {}, 7, 7, 7, 0x0421},
        {ColorEncoding::X_555, {}, 8, 7, 8, 0x0421},
        {ColorEncoding::X_555, {}, 9, 7, 9, 0x0401},
        {ColorEncoding::X_565, {}, 255, 255, 255, ColorEncoding::X_565.encode(253, 255, 253)},
        {ColorEncoding::X_555, {.swap = 0}, 200, 100, 50, ColorEncoding::X_555.encode(48, 100, 199)},
        {ColorEncoding::X_565, {.rotation = 0}, 255, 0, 0, ColorEncoding::X_565.encode(0, 255, 0)},
        {ColorEncoding::X_565, {.rotation = 0}, 0, 5, 0, 0x0020},
    };
    for (const Case& c : cases) {
        const ColorToInt f = swapAndRotateToIntC2e(c.encoding, c.s.red, c.s.green, c.s.blue, c.s.swap, c.s.rotation);
        EXPECT_EQ(f(c.r, c.g, c.b), c.expected) << c.encoding << " " << c.r << "," << c.g << "," << c.b;
    }
}

// Entry 0 is copied as given; later entries go through the same mixing as the colour function, so
// entry 1 becomes the swap-0 result and black stays black. An empty list throws.
TEST(C2eMixing, PaletteKeepsItsFirstColour) {
    const std::vector<Rgba> colors = {rgb(200, 100, 50), rgb(200, 100, 50), 0xFF000000u, rgb(255, 255, 255)};
    const ColorPalettePtr result = swapAndRotateC2e(colors, none, none, none, 0, none);
    ASSERT_EQ(result->size(), 4);
    EXPECT_EQ(result->get(0), rgb(200, 100, 50));
    EXPECT_EQ(result->get(1), rgb(48, 100, 199));
    EXPECT_EQ(result->get(2), 0xFF000000u);
    EXPECT_THROW(swapAndRotateC2e({}, none, none, none, none, none), IndexOutOfBoundsException);
}

// ---------------------------------------------------------------- C2 table

TEST(C2Table, Examples565) {
    struct Case {
        Settings s;
        int index;
        Rgba expected;
    };
    const Case cases[] = {
        {{.red = 200}, 0xFFFF, rgb(244, 249, 243)},
        {{.red = 200}, 0x0020, rgb(0, 3, 0)},
        {{.red = 200}, 0x0821, rgb(7, 3, 6)},
        {{.red = 0, .green = 0, .blue = 0}, 0xFFFF, rgb(240, 247, 240)},
        {{.red = 0, .green = 0, .blue = 0}, 0x0821, rgb(3, 1, 3)},
        {{.rotation = 127}, 0xFFFF, rgb(243, 249, 243)},
        {{.swap = 0}, 0xFFFF, rgb(243, 249, 243)},
        {{.swap = 0}, 0x0001, rgb(7, 0, 0)},
        {{.swap = 0}, 0x4000, rgb(0, 0, 63)},
        // An all-zero result takes the 565 blackish colour.
        {{.red = -200}, 0x0800, rgb(0, 4, 0)},
        {{.swap = 0}, 0x0800, rgb(0, 0, 7)},
    };
    for (const Case& c : cases) {
        // Both blacks are tried: entry 0 must be the given black, and the other expected entries
        // must not depend on it.
        for (Rgba black : {0x00000000u, 0xFF000000u}) {
            const ColorPalettePtr table =
                c2Table(ColorEncoding::X_565, black, c.s.red, c.s.green, c.s.blue, c.s.swap, c.s.rotation);
            // One entry per 16-bit value.
            ASSERT_EQ(table->size(), 65536);
            EXPECT_EQ(table->get(0), black);
            EXPECT_EQ(show(table->get(c.index)), show(c.expected)) << std::hex << c.index;
        }
    }
}

// For each setting, a 555 value other than 0 and 0x8000 must hold the colour of the 565 value that
// encodes the same decoded channels; 0x8000 holds the 565 blackish colour.
TEST(C2Table, Layout555MatchesThe565Colours) {
    const Settings settings[] = {
        {}, {.red = 200}, {.red = 0, .green = 0, .blue = 0}, {.rotation = 127}, {.swap = 0},
        {.red = 30, .green = 220, .blue = 90, .swap = 40, .rotation = 10},
        {.red = 255, .green = 1, .blue = 128, .swap = 200, .rotation = 250},
    };
    for (const Settings& s : settings) {
        const ColorPalettePtr t565 = c2Table(ColorEncoding::X_565, 0, s.red, s.green, s.blue, s.swap, s.rotation);
        const ColorPalettePtr t555 = c2Table(ColorEncoding::X_555, 0, s.red, s.green, s.blue, s.swap, s.rotation);
        ASSERT_EQ(t555->size(), 65536);
        EXPECT_EQ(t555->get(0), 0u);
        EXPECT_EQ(t555->get(0x8000), ColorEncoding::X_565.blackishRGBA());
        for (int v = 1; v < 0x10000; ++v) {
            if (v == 0x8000) continue;
            const Rgba c = ColorEncoding::X_555.decode(v);
            // Re-encodes the decoded 555 channels in 565 to find the matching entry of the 565
            // table.
            const int same565 = ColorEncoding::X_565.encode(red(c), green(c), blue(c));
            ASSERT_EQ(t555->get(v), t565->get(same565)) << std::hex << v;
        }
    }
}

}  // namespace
