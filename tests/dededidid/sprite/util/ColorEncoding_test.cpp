/*
 * Tests ColorEncoding's two 16-bit colour formats, 555 and 565: their names and ids, encoding from
 * RGB channels, decoding to opaque RGBA, the branch-free encodeRgba template, shared function
 * objects, the per-encoding 65536-entry decode tables, and fromString parsing. The worked values
 * pin the bit layout: each channel keeps only its low 8 bits and then its top 5 or 6 bits, and
 * decoding shifts those bits back up with zeros below.
 */
#include "dededidid/sprite/util/ColorEncoding.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "dededidid/sprite/util/ColorPalette.h"

namespace {

using namespace ziredoro::dededidid::sprite::util;

// Opaque colour, the form every decode result takes.
Rgba rgb(int r, int g, int b) { return packRgba(r, g, b, 255); }

TEST(ColorEncoding, EntriesAndNames) {
    const auto& values = ColorEncoding::values();
    // The order of values() matches the ids: X_555 is 0 and X_565 is 1.
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0], ColorEncoding::X_555);
    EXPECT_EQ(values[1], ColorEncoding::X_565);
    EXPECT_EQ(ColorEncoding::DEFAULT, ColorEncoding::X_565);
    EXPECT_EQ(ColorEncoding::X_555.toString(), "X_555");
    EXPECT_EQ(ColorEncoding::X_565.shortName(), "565");
    EXPECT_EQ(ColorEncoding::X_555.id(), 0);
    EXPECT_EQ(ColorEncoding::X_565.id(), 1);
}

TEST(ColorEncoding, EncodeExamples) {
    struct Case {
        ColorEncoding encoding;
        int r, g, b;
        int expected;
    };
    // Red 0x80 keeps its top 5 bits, 16, at bit 11 in 565 (0x8000) and at bit 10 in 555 (0x4000);
    // 256 and -1 show that only the low byte counts. INT32_MIN, INT32_MAX, 8 in 565 become red 0,
    // green 0xFF >> 2 = 63 at bit 5 (0x07E0) and blue 8 >> 3 = 1, giving 0x07E1.
    const Case cases[] = {
        {ColorEncoding::X_555, 255, 255, 255, 0x7FFF}, {ColorEncoding::X_565, 255, 255, 255, 0xFFFF},
        {ColorEncoding::X_555, 7, 7, 7, 0},            {ColorEncoding::X_565, 3, 3, 3, 0},
        {ColorEncoding::X_565, 7, 4, 7, 0x0020},       {ColorEncoding::X_555, 256, 0, 0, 0},
        {ColorEncoding::X_565, 256, 0, 0, 0},          {ColorEncoding::X_555, -1, -1, -1, 0x7FFF},
        {ColorEncoding::X_565, -1, -1, -1, 0xFFFF},    {ColorEncoding::X_565, 0x80, 0, 0, 0x8000},
        {ColorEncoding::X_555, 0x80, 0, 0, 0x4000},    {ColorEncoding::X_565, INT32_MIN, INT32_MAX, 8, 0x07E1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.encoding.encode(c.r, c.g, c.b), c.expected) << c.encoding << " " << c.r << "," << c.g << "," << c.b;
        EXPECT_EQ(c.encoding.toInt()(c.r, c.g, c.b), c.expected);
    }
}

// The writers' branch-free form gives encode()'s value for every level of
// each channel, the others held at levels that show a stray bit, whatever
// the alpha.
TEST(ColorEncoding, WholeColourFormAgreesWithTheEncoder) {
    for (int level = 0; level < 256; ++level) {
        // 0x07 lies below the smallest 5-bit step, so a stray bit taken from it shows as a
        // mismatch, and alpha must never reach the result.
        for (const int other : {0, 0x07, 0xFF}) {
            for (const int a : {0, 0x80, 0xFF}) {
                const Rgba colours[] = {packRgba(level, other, other, a), packRgba(other, level, other, a),
                                        packRgba(other, other, level, a)};
                for (const Rgba c : colours) {
                    ASSERT_EQ(encodeRgba<ColorEncoding::Id::X_555>(c),
                              static_cast<std::uint32_t>(ColorEncoding::X_555.encode(red(c), green(c), blue(c))))
                        << std::hex << c;
                    ASSERT_EQ(encodeRgba<ColorEncoding::Id::X_565>(c),
                              static_cast<std::uint32_t>(ColorEncoding::X_565.encode(red(c), green(c), blue(c))))
                        << std::hex << c;
                }
            }
        }
    }
}

TEST(ColorEncoding, DecodeExamples) {
    // 31 shifted up by 3 is 248 and 565 green 63 shifted by 2 is 252; bit 15 means nothing in 555,
    // so 0x8000 decodes to black there but to red 128 in 565.
    EXPECT_EQ(ColorEncoding::X_555.decode(0x7FFF), rgb(248, 248, 248));
    EXPECT_EQ(ColorEncoding::X_565.decode(0xFFFF), rgb(248, 252, 248));
    EXPECT_EQ(ColorEncoding::X_555.decode(0x8000), 0xFF000000u);
    EXPECT_EQ(ColorEncoding::X_565.decode(0x8000), rgb(128, 0, 0));
    // Zero decodes to opaque black, with alpha in the top byte.
    EXPECT_EQ(ColorEncoding::X_555.decode(0), 0xFF000000u);
    EXPECT_EQ(ColorEncoding::X_565.decode(0), 0xFF000000u);
    // Bits above 15 are ignored.
    EXPECT_EQ(ColorEncoding::X_565.decode(0x1FFFF), rgb(248, 252, 248));
    EXPECT_EQ(ColorEncoding::X_565.toRgb()(0x0020), rgb(0, 4, 0));
}

TEST(ColorEncoding, EveryValueRoundTrips) {
    for (const ColorEncoding e : ColorEncoding::values()) {
        // 555 values stop at 0x7FFF because bit 15 is not decoded.
        const int last = e == ColorEncoding::X_555 ? 0x7FFF : 0xFFFF;
        for (int v = 0; v <= last; ++v) {
            const Rgba c = e.decode(v);
            ASSERT_EQ(alpha(c), 255);
            // Decode then encode gives back the same value, so no two values in the range share a
            // colour.
            ASSERT_EQ(e.encode(red(c), green(c), blue(c)), v) << e << " " << v;
        }
    }
    // In 555, bit 15 is not part of the colour: a value decodes as its low 15 bits.
    for (int v = 0; v <= 0x7FFF; ++v) {
        ASSERT_EQ(ColorEncoding::X_555.decode(v | 0x8000), ColorEncoding::X_555.decode(v)) << v;
    }
}

TEST(ColorEncoding, Blackish) {
    // The smallest non-black value: one step in each 555 channel (0x0421), and one step of 565
    // green (0x0020), the only 6-bit channel; decoded, these steps are 8 and 4.
    EXPECT_EQ(ColorEncoding::X_555.blackish(), 0x0421);
    EXPECT_EQ(ColorEncoding::X_565.blackish(), 0x0020);
    EXPECT_EQ(ColorEncoding::X_555.blackishRGBA(), rgb(8, 8, 8));
    EXPECT_EQ(ColorEncoding::X_565.blackishRGBA(), rgb(0, 4, 0));
}

TEST(ColorEncoding, FunctionObjectsAreShared) {
    // Repeated calls return the same object, and each encoding has its own.
    EXPECT_EQ(&ColorEncoding::X_555.toInt(), &ColorEncoding::X_555.toInt());
    EXPECT_NE(&ColorEncoding::X_555.toInt(), &ColorEncoding::X_565.toInt());
    EXPECT_EQ(&ColorEncoding::X_565.toRgb(), &ColorEncoding::X_565.toRgb());
}

TEST(ColorEncoding, DecodeTables) {
    for (const ColorEncoding e : ColorEncoding::values()) {
        for (const bool opaque : {false, true}) {
            // One table per encoding and opaque flag, built once and returned by reference on
            // every call.
            const ColorPalettePtr& table = e.toRgbWithTables(opaque);
            ASSERT_TRUE(table);
            EXPECT_EQ(table.get(), e.toRgbWithTables(opaque).get());
            ASSERT_EQ(table->size(), 65536);
            ASSERT_TRUE(table->isTable());
            // Only entry 0 depends on the flag, giving transparent or opaque black; every other
            // entry matches decode.
            EXPECT_EQ(table->get(0), opaque ? 0xFF000000u : 0x00000000u);
            for (int v = 1; v < 65536; ++v) ASSERT_EQ(table->get(v), e.decode(v)) << e << " " << v;
        }
        EXPECT_NE(e.toRgbWithTables(true).get(), e.toRgbWithTables(false).get());
    }
    // 555: the upper half repeats the lower half, but 0x8000 is opaque black
    // in both tables (only index 0 is the chosen black).
    for (const bool opaque : {false, true}) {
        const auto& table = *ColorEncoding::X_555.toRgbWithTables(opaque);
        EXPECT_EQ(table.get(0x8000), 0xFF000000u);
        for (int v = 1; v < 0x8000; ++v) ASSERT_EQ(table.get(v | 0x8000), table.get(v));
    }
}

TEST(ColorEncoding, DecodeTablesBuiltOnceAcrossThreads) {
    // Each thread asks for the tables at the same time; all see the same objects.
    std::vector<std::thread> threads;
    // Each thread writes only its own slot, so the vector needs no lock; even threads ask for the
    // opaque table, odd threads for the other.
    std::vector<const ColorPalette*> seen(16);
    for (int t = 0; t < 16; ++t) {
        threads.emplace_back([t, &seen] {
            seen[static_cast<std::size_t>(t)] = ColorEncoding::X_565.toRgbWithTables(t % 2 == 0).get();
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 16; ++t) {
        // Every thread saw the same table a later call returns, so concurrent first calls built
        // each table once.
        EXPECT_EQ(seen[static_cast<std::size_t>(t)], ColorEncoding::X_565.toRgbWithTables(t % 2 == 0).get());
    }
}

TEST(ColorEncoding, FromString) {
    struct Case {
        const char* text;
        ColorEncoding expected;
    };
    // Every accepted text ends in 555 or 565 and that ending decides, as 565555 and 555565 show.
    const Case accepted[] = {
        {"555", ColorEncoding::X_555},   {"565", ColorEncoding::X_565},   {"X_565", ColorEncoding::X_565},
        {"X_555", ColorEncoding::X_555}, {"1555", ColorEncoding::X_555},  {"565555", ColorEncoding::X_555},
        {"555565", ColorEncoding::X_565}, {"rgb565", ColorEncoding::X_565},
    };
    for (const Case& c : accepted) EXPECT_EQ(ColorEncoding::fromString(c.text), c.expected) << c.text;

    // None of these ends in 555 or 565; each must throw, carrying the text and the message below.
    for (const char* text : {"5650", "555 ", " 55", "55", "", "x_56", "abc", "5 5 5"}) {
        try {
            ColorEncoding::fromString(text);
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const InvalidSpriteEncodingString& e) {
            EXPECT_EQ(e.value(), text);
            EXPECT_EQ(*e.message(), std::string("Invalid sprite encoding value '") + text +
                                        "'. Expected value of '555' or '565'");
            EXPECT_STREQ(e.className(), "InvalidSpriteEncodingString");
        }
    }
}

}  // namespace
