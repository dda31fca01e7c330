/*
 * Tests the table-backed ColorPalette: plain lookup and its error messages, and the two built-in
 * C1 palettes, which differ only at index 0. It covers the nearest-colour search, which returns
 * indices 1..235 or 243 for solid black, and toInt chosen by palette size. It also checks that
 * returned functions outlive their palette's scope, toC1Color snapping, and the cause carried by
 * SpriteParserException. Palettes are shared pointers from create() or the C1 accessors, and
 * colorIndex simply forwards to nearestColorIndex.
 */
#include "dededidid/sprite/util/ColorPalette.h"

#include <gtest/gtest.h>

#include <set>
#include <type_traits>

#include "dededidid/sprite/util/ColorPaletteTranslating.h"
#include "dededidid/sprite/util/PaletteExceptions.h"
#include "dededidid/sprite/util/PaletteTransforms.h"
#include "dededidid/sprite/util/NearestColor.h"
#include "dededidid/sprite/util/SpriteExceptions.h"

namespace {

using namespace ziredoro::dededidid::sprite::util;
using ziredoro::dededidid::sprite::util::IndexOutOfBoundsException;
using ziredoro::dededidid::sprite::parsers::SpriteParserException;

Rgba rgb(int r, int g, int b) { return packRgba(r, g, b, 255); }

int colorIndex(const ColorPalette& palette, int r, int g, int b, bool keepBlack) {
    return nearestColorIndex(palette, r, g, b, keepBlack);
}

std::string messageOf(const ziredoro::Exception& e) { return e.message().value_or("<none>"); }

TEST(ColorPalette, PlainTableLookupAndErrors) {
    std::vector<Rgba> colors(256);
    // Alpha varies with the index, so the comparisons also prove that alpha is stored unchanged.
    for (int i = 0; i < 256; ++i) colors[static_cast<std::size_t>(i)] = packRgba(i, 255 - i, i / 2, i);
    colors[0] = 0x12345678u;
    const ColorPalettePtr palette = ColorPalette::create(colors);
    EXPECT_EQ(palette->size(), 256);
    EXPECT_EQ(palette->lastIndex(), 255);
    EXPECT_EQ(palette->get(0), 0x12345678u);
    EXPECT_EQ(palette->get(255), colors[255]);
    // Unlike the translating palette, colors() and iteration both cover the whole table.
    EXPECT_EQ(palette->colors(), colors);
    EXPECT_EQ(std::vector<Rgba>(palette->begin(), palette->end()), colors);
    EXPECT_EQ(palette->table().size(), 256u);
    EXPECT_EQ(*palette->indices().begin(), 0);
    EXPECT_EQ(std::ranges::distance(palette->indices()), 256);

    struct Case {
        int index;
        const char* message;
    };
    // The message names lastIndex as the range end, and INT32_MIN is printed in full.
    for (const Case& c : {Case{256, "Invalid color index: 256. Range: 0..255"},
                          Case{-1, "Invalid color index: -1. Range: 0..255"},
                          Case{300, "Invalid color index: 300. Range: 0..255"},
                          Case{INT32_MIN, "Invalid color index: -2147483648. Range: 0..255"}}) {
        try {
            palette->get(c.index);
            ADD_FAILURE() << c.index;
        } catch (const IndexOutOfBoundsException& e) {
            EXPECT_EQ(messageOf(e), c.message);
            EXPECT_STREQ(e.className(), "IndexOutOfBoundsException");
        }
    }
    // With no entries, every index is out of range, even 0.
    EXPECT_THROW(ColorPalette::create({})->get(0), IndexOutOfBoundsException);
}

TEST(C1Palette, IndexZeroFormsAndFixedColours) {
    const ColorPalette& transparent = *ColorPalette::C1TransparentBlack();
    const ColorPalette& opaque = *ColorPalette::C1OpaqueBlack();
    // The accessor hands back one shared object on every call.
    EXPECT_EQ(&transparent, ColorPalette::C1TransparentBlack().get());
    ASSERT_EQ(transparent.size(), 256);
    ASSERT_EQ(opaque.size(), 256);
    EXPECT_EQ(transparent.get(0), 0x00000000u);
    EXPECT_EQ(opaque.get(0), 0xFF000000u);
    // Indices 1..255 match between the two palettes and are all opaque, so index 0 is the only
    // difference.
    for (int i = 1; i < 256; ++i) {
        ASSERT_EQ(transparent.get(i), opaque.get(i)) << i;
        ASSERT_EQ(alpha(transparent.get(i)), 255) << i;
    }
    EXPECT_EQ(transparent.get(1), 0xFF08037Eu);
    EXPECT_EQ(transparent.get(255), 0xFFFFFFFFu);
    // Indices 10 and 242 hold the same colour, which is one reason the distinct count below is
    // under 255.
    EXPECT_EQ(transparent.get(10), rgb(0xFC, 0xFC, 0xFC));
    EXPECT_EQ(transparent.get(242), rgb(0xFC, 0xFC, 0xFC));
    EXPECT_EQ(transparent.get(11), rgb(0x10, 0x08, 0x08));
}

TEST(C1Palette, TellingFeaturesOfTheTable) {
    const ColorPalette& palette = *ColorPalette::C1TransparentBlack();
    std::set<Rgba> distinct;
    std::vector<int> notMultiplesOf4;
    std::vector<int> blacks;
    for (int i = 1; i < 256; ++i) {
        const Rgba c = palette.get(i);
        distinct.insert(c);
        // Counts entries whose channels are multiples of 4 no higher than 252; the exceptions are
        // listed below.
        const bool multiples = red(c) % 4 == 0 && green(c) % 4 == 0 && blue(c) % 4 == 0 && red(c) <= 252 &&
                               green(c) <= 252 && blue(c) <= 252;
        if (!multiples) notMultiplesOf4.push_back(i);
        if ((c & 0xFFFFFF) == 0) blacks.push_back(i);
    }
    // 255 entries minus one for the duplicate at 10/242, minus two for the three identical opaque
    // blacks at 243..245, gives 252.
    EXPECT_EQ(distinct.size(), 252u);
    EXPECT_EQ(notMultiplesOf4, (std::vector<int>{1, 2, 3, 4, 5, 6, 8, 9, 246, 249, 250, 251, 252, 253, 254, 255}));
    // Pure black appears only at 243..245, and 243 is the index the search returns for solid
    // black.
    EXPECT_EQ(blacks, (std::vector<int>{243, 244, 245}));
    EXPECT_EQ(c1SolidBlackIndex(), 243);
}

TEST(GetColorIndex, SearchableColoursMapToThemselves) {
    for (const auto& palette : {ColorPalette::C1TransparentBlack(), ColorPalette::C1OpaqueBlack()}) {
        for (int i = 1; i <= 235; ++i) {
            const Rgba c = palette->get(i);
            // Searching an entry's own colour returns its own index, which also shows that no two
            // of indices 1..235 share a colour.
            ASSERT_EQ(colorIndex(*palette, red(c), green(c), blue(c), false), i);
        }
    }
}

TEST(GetColorIndex, Examples) {
    const ColorPalette& c1 = *ColorPalette::C1TransparentBlack();
    // A palette too small to search: the cases that return before any lookup work anyway.
    const ColorPalettePtr tiny = ColorPalette::create({0u});
    struct Case {
        const ColorPalette* palette;
        int r, g, b;
        bool keepBlack;
        int expected;
    };
    // White and near-white give 10 even on the tiny palette. Black gives 243 with keepBlack and 0
    // without. The darkest non-black inputs give 11.
    const Case cases[] = {
        {&c1, 255, 255, 255, false, 10},  {&c1, 255, 255, 255, true, 10},  {tiny.get(), 255, 255, 255, true, 10},
        {tiny.get(), 249, 249, 249, false, 10}, {&c1, 248, 255, 255, false, 10}, {&c1, 0, 0, 0, true, 243},
        {&c1, 0, 0, 0, false, 0},         {tiny.get(), 0, 0, 0, true, 243}, {&c1, 1, 0, 0, false, 11},
        {&c1, 1, 0, 0, true, 11},         {&c1, 1, 1, 1, false, 11},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(colorIndex(*c.palette, c.r, c.g, c.b, c.keepBlack), c.expected)
            << c.r << "," << c.g << "," << c.b << " keep=" << c.keepBlack;
    }
    // Searched colours need indices 1..235.
    EXPECT_THROW(colorIndex(*tiny, 1, 0, 0, false), IndexOutOfBoundsException);
}

TEST(GetColorIndex, NeverReturnsReservedIndicesButSolidBlack) {
    const ColorPalette& c1 = *ColorPalette::C1OpaqueBlack();
    for (int r = 0; r < 256; r += 5) {
        for (int g = 0; g < 256; g += 5) {
            for (int b = 0; b < 256; b += 5) {
                // A grid of 52 steps per channel, 140608 colours, all with keepBlack set.
                const int index = colorIndex(c1, r, g, b, true);
                ASSERT_TRUE((index >= 1 && index <= 235) || index == 243) << r << "," << g << "," << b;
            }
        }
    }
}

TEST(GetColorIndex, ExtremeChannelsDoNotOverflow) {
    const ColorPalette& c1 = *ColorPalette::C1OpaqueBlack();
    for (int v : {INT32_MIN, -100000, -1, 256, 100000, INT32_MAX}) {
        // Channels far outside 0..255 must still give an index in 0..235.
        const int index = colorIndex(c1, v, 0, v, true);
        EXPECT_TRUE(index >= 0 && index <= 235) << v;
    }
}

TEST(ColorPaletteToInt, BySize) {
    const ColorPalette& c1 = *ColorPalette::C1TransparentBlack();
    // keepBlack picks 243 for black; without it black gives 0.
    EXPECT_EQ(c1.toInt(true)(0, 0, 0), 243);
    EXPECT_EQ(c1.toInt(false)(0, 0, 0), 0);
    // For a 256-entry palette the encoding argument does not change the index found.
    EXPECT_EQ(c1.toInt(false, ColorEncoding::X_555)(1, 0, 0), 11);
    // A 255-colour palette is served like a 256-colour one.
    std::vector<Rgba> first255(c1.begin(), c1.begin() + 255);
    EXPECT_EQ(ColorPalette::create(first255)->toInt(true)(0, 0, 0), 243);

    const ColorPalette& table = *ColorEncoding::X_565.toRgbWithTables(false);
    EXPECT_EQ(table.toInt(false)(255, 255, 255), 0xFFFF);
    EXPECT_EQ(table.toInt(true, ColorEncoding::X_555)(255, 255, 255), 0x7FFF);
    // Even with every entry zero, white gives 0xFFFF, so for this size the result comes from
    // encoding the input, not from the stored colours.
    EXPECT_EQ(ColorPalette::create(std::vector<Rgba>(65535))->toInt(false)(255, 255, 255), 0xFFFF);

    // Sizes other than 255, 256, 65535 and 65536 throw, including an empty palette.
    for (int size : {0, 100, 257, 65537}) {
        try {
            ColorPalette::create(std::vector<Rgba>(static_cast<std::size_t>(size)))->toInt(false);
            ADD_FAILURE() << size;
        } catch (const SpriteParserException& e) {
            EXPECT_EQ(messageOf(e), "Invalid palette size. Expected 255 or 65535. Found: " + std::to_string(size));
            EXPECT_STREQ(e.className(), "SpriteParserException");
        }
    }
}

// Palettes are made only through create(), so no function a palette hands
// out can point into a palette that is gone.
static_assert(!std::is_constructible_v<ColorPalette, std::vector<Rgba>>);
static_assert(!std::is_constructible_v<ColorPaletteTranslating, std::int32_t, Rgba, std::optional<PaletteTransform>,
                                       IntToColor, ColorMapper>);

TEST(ColorPaletteToInt, FunctionKeepsSharedPaletteAlive) {
    const auto translatingPalette = [] {
        // A 256-entry translating palette with no mapper and no transform.
        return ColorPaletteTranslating::create(256, 0xFF000000u, std::nullopt, ColorEncoding::X_565.toRgb(), nullptr);
    };
    ColorToInt toIndex;
    ColorToInt recoloured;
    ColorToInt translating;
    {
        // This copy and the palettes made inside the block are released when the block ends,
        // unless the returned functions hold them.
        ColorPalettePtr copy = ColorPalette::create(ColorPalette::C1OpaqueBlack()->colors());
        toIndex = copy->toInt(false);
        // All five settings at 128 change nothing, so (1,0,0) still finds index 11.
        recoloured = swapAndRotateToIntC1(*copy, 128, 128, 128, 128, 128);
        translating = translatingPalette()->toInt(false);
    }
    EXPECT_EQ(toIndex(1, 0, 0), 11);
    EXPECT_EQ(recoloured(1, 0, 0), 11);
    // Compared with a fresh, identical palette, because the first one is no longer reachable
    // except through the function.
    EXPECT_EQ(translating(255, 255, 255), translatingPalette()->toInt(false)(255, 255, 255));
}

TEST(ToC1Color, SnapsOrFallsBack) {
    const ColorPalette& c1 = *ColorPalette::C1TransparentBlack();
    for (Rgba fallback : {0x00000000u, 0xFF123456u, 0x7F0000FFu}) {
        // Pure black, opaque or transparent, returns the fallback unchanged.
        EXPECT_EQ(ColorPalette::toC1Color(c1, 0xFF000000u, fallback), fallback);
        EXPECT_EQ(ColorPalette::toC1Color(c1, 0x00000000u, fallback), fallback);
    }
    // Other colours snap to their nearest C1 entry regardless of input alpha, here index 10 for
    // (252,252,252) with alpha 0.
    EXPECT_EQ(ColorPalette::toC1Color(c1, packRgba(252, 252, 252, 0), 0), c1.get(10));
    EXPECT_EQ(ColorPalette::toC1Color(c1, packRgba(1, 0, 0, 0), 0), rgb(0x10, 0x08, 0x08));
}

TEST(SpriteParserException, CarriesOptionalCause) {
    const SpriteParserException plain("bad sprite");
    EXPECT_EQ(messageOf(plain), "bad sprite");
    // Without a cause argument, cause() is null.
    EXPECT_EQ(plain.cause(), nullptr);
    std::exception_ptr inner;
    try {
        throw IndexOutOfBoundsException("inner");
    } catch (...) {
        inner = std::current_exception();
    }
    const SpriteParserException wrapped("outer", inner);
    // The wrapped cause is the very exception_ptr passed in.
    EXPECT_EQ(wrapped.cause(), inner);
}

}  // namespace
