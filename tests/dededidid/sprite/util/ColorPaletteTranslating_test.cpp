/*
 * Tests a palette that computes colours on demand rather than storing them. An index is decoded by
 * the supplied IntToColor, passed through the transform's swap-and-rotate mapping when that
 * transform has an effect, and then through the ColorMapper. Index 0 always returns the given
 * black, and any other result whose RGB is zero becomes a blackish colour. The tests check shape,
 * bounds errors, and get() against decode plus mapper. They also check that colors() builds a full
 * list which get() then answers from, the toInt reverse lookup for 256 and 65536 sizes, and
 * agreement between threads reading at once.
 */
#include "dededidid/sprite/util/ColorPaletteTranslating.h"

#include <gtest/gtest.h>

#include <thread>

#include "dededidid/sprite/util/SpriteExceptions.h"
#include "dededidid/sprite/util/PaletteExceptions.h"
#include "dededidid/sprite/util/PaletteTransforms.h"

namespace {

using namespace ziredoro::dededidid::sprite::util;
using ziredoro::dededidid::common::structs::GameVariant;
using ziredoro::dededidid::sprite::parsers::SpriteParserException;
using Opt = std::optional<std::int32_t>;
// Shorthand for an absent setting in PaletteTransform constructor arguments.
constexpr Opt none = std::nullopt;

// Packs with alpha 255, so every helper colour is opaque.
Rgba rgb(int r, int g, int b) { return packRgba(r, g, b, 255); }
// The colour get() is expected to return for any non-zero index whose computed RGB is all zero;
// index 0 keeps the palette's own black instead.
const Rgba BLACKISH = rgb(8, 8, 8);

// Builds instances only through the factory, since the constructor is not public
// (ColorPalette_test asserts this). The size defaults to the 16-bit 65536 form and the decoder to
// 565.
std::shared_ptr<const ColorPaletteTranslating> make(Rgba black, std::optional<PaletteTransform> transform,
                                                    ColorMapper mapper, std::int32_t size = 65536,
                                                    IntToColor toRgb = ColorEncoding::X_565.toRgb()) {
    return ColorPaletteTranslating::create(size, black, std::move(transform), std::move(toRgb),
                                                           std::move(mapper));
}

// With an identity mapper, get() shows the raw decoded colour.
const ColorMapper identity = [](Rgba c) { return c; };

TEST(ColorPaletteTranslating, ShapeAndIndexZero) {
    const auto palette = make(0x00000000u, std::nullopt, identity);
    EXPECT_EQ(palette->size(), 65536);
    EXPECT_EQ(palette->lastIndex(), 65535);
    EXPECT_EQ(*palette->indices().begin(), 0);
    EXPECT_EQ(std::ranges::distance(palette->indices()), 65536);
    // Nothing is stored, so there is no table to hand out.
    EXPECT_FALSE(palette->isTable());
    EXPECT_TRUE(palette->table().empty());
    EXPECT_EQ(palette->get(0), 0x00000000u);
    // Index 0 returns the black argument verbatim, alpha bits included, without passing through
    // the mapper.
    EXPECT_EQ(make(0x12345678u, std::nullopt, identity)->get(0), 0x12345678u);
    // Iteration does not walk the 65536 computed colours: begin..end yields a single element, 0
    // here.
    EXPECT_EQ(std::vector<Rgba>(palette->begin(), palette->end()), std::vector<Rgba>{0u});
    EXPECT_EQ(palette->blackish(), BLACKISH);
}

TEST(ColorPaletteTranslating, OutOfRangeIndices) {
    const auto palette = make(0u, std::nullopt, identity);
    // 0xFFFF decoded as 565 gives channel bits shifted left with zero low bits, so white comes out
    // as (248, 252, 248), not 255s.
    EXPECT_EQ(palette->get(65535), rgb(248, 252, 248));
    // Both sides of the range must throw, and the message quotes lastIndex and ends with a space.
    for (int index : {65536, -1}) {
        try {
            palette->get(index);
            ADD_FAILURE() << index;
        } catch (const IndexOutOfBoundsException& e) {
            EXPECT_EQ(*e.message(), "Color index " + std::to_string(index) +
                                        " is out of bounds. Expected integer in range 0..65535 ");
        }
    }
}

TEST(ColorPaletteTranslating, GetWithoutEffectiveTransform) {
    const ColorMapper halve = [](Rgba c) { return packRgba(red(c) / 2, green(c) / 2, blue(c) / 2, 255); };
    // An absent transform and a C3 transform of 128 both have no effect, so both palettes must
    // equal decode followed by the mapper.
    for (const std::optional<PaletteTransform>& t :
         {std::optional<PaletteTransform>(), std::optional<PaletteTransform>(PaletteTransform(GameVariant::C3, 128))}) {
        const auto palette = make(0u, t, halve);
        // A stride of 7 samples about 9362 of the values.
        for (int v = 1; v < 65536; v += 7) {
            const Rgba expected = halve(ColorEncoding::X_565.decode(v));
            // The expected value repeats the palette's rule: decode, map, then replace an all-zero
            // RGB by BLACKISH.
            ASSERT_EQ(palette->get(v), (expected & 0xFFFFFF) == 0 ? BLACKISH : expected) << v;
        }
    }
    // A mapper that always gives black (any alpha) makes every index but 0 blackish.
    const auto black = make(0xFF000000u, std::nullopt, [](Rgba) { return 0x00000000u; });
    // Index 0 skips the mapper, so it keeps the black argument even though the mapper returns zero
    // for everything.
    EXPECT_EQ(black->get(0), 0xFF000000u);
    for (int v : {1, 2, 0x8000, 0xFFFF}) EXPECT_EQ(black->get(v), BLACKISH);
}

TEST(ColorPaletteTranslating, GetAppliesTheC2eTranslationBeforeTheMapper) {
    // Swap 0 alone counts as an effect (see PaletteTransform_test), so the translation runs even
    // for variant C1.
    const PaletteTransform t(GameVariant::C1, none, none, none, 0);
    const auto palette = make(0u, t, identity);
    // The reference mapping is built from the same five settings, so the palette must match it
    // value for value.
    const ColorMapper mix = createC2eSwapAndRotateFunction(none, none, none, 0, none);
    for (int v = 1; v < 65536; v += 13) {
        const Rgba expected = mix(ColorEncoding::X_565.decode(v));
        ASSERT_EQ(palette->get(v), (expected & 0xFFFFFF) == 0 ? BLACKISH : expected);
    }
}

TEST(ColorPaletteTranslating, ColorsKeepsPureBlackAndFeedsGet) {
    // Even indices map to pure black, odd ones to their decoded colour.
    const ColorMapper mapper = [](Rgba c) { return (red(c) / 8) % 2 == 0 ? 0xFF000000u : c; };
    const auto palette = make(0x00000000u, std::nullopt, mapper);
    // 0x1000 has red field 2, which decodes to red 16; 16/8 is even, so the mapper returns pure
    // black. Before colors() is built, get() turns that into BLACKISH.
    EXPECT_EQ(palette->get(0x0800 * 2), BLACKISH);
    // colors() keeps the raw mapped values, so pure black is stored as 0xFF000000 and index 0 as
    // the black argument.
    const std::vector<Rgba> colors = palette->colors();
    ASSERT_EQ(colors.size(), 65536u);
    EXPECT_EQ(colors[0], 0x00000000u);
    EXPECT_EQ(colors[0x0800 * 2], 0xFF000000u);
    // 0x0800 has red field 1, an odd value, so it keeps its decoded colour.
    EXPECT_EQ(colors[0x0800], ColorEncoding::X_565.decode(0x0800));
    // Once built, get() answers from the list, pure black included.
    EXPECT_EQ(palette->get(0x0800 * 2), 0xFF000000u);
    EXPECT_EQ(palette->get(0), 0x00000000u);
    // A second call returns an equal list.
    EXPECT_EQ(palette->colors(), colors);
}

TEST(ColorPaletteTranslating, ToIntSixteenBitForm) {
    for (const bool keepBlack : {false, true}) {
        const auto plain = make(0u, std::nullopt, identity);
        // Black encodes to 0 whether or not keepBlack is set.
        EXPECT_EQ(plain->toInt(keepBlack)(0, 0, 0), 0);
        EXPECT_EQ(plain->toInt(keepBlack)(255, 255, 255), 0xFFFF);
        const auto plain555 = make(0u, std::nullopt, identity, 65536, ColorEncoding::X_555.toRgb());
        // A 555 palette read with the 555 encoding tops out at 0x7FFF, because the top bit is not
        // used.
        EXPECT_EQ(plain555->toInt(keepBlack, ColorEncoding::X_555)(255, 255, 255), 0x7FFF);
        // The value is looked up with the palette's own decoder: 0x7FFF read as 565.
        EXPECT_EQ(plain->toInt(keepBlack, ColorEncoding::X_555)(255, 255, 255),
                  ColorEncoding::X_555.encode(120, 252, 248));
        // A looked-up colour that encodes to 0 gives the encoding's blackish.
        const auto dim = make(0u, std::nullopt, [](Rgba) { return rgb(1, 1, 1); });
        // Every lookup here yields (1,1,1), which encodes to 0 in 565 because the low bits are
        // dropped. The result is therefore 0x0020, the lowest green bit; in 555 it is 0x0421, the
        // lowest bit of each channel.
        EXPECT_EQ(dim->toInt(keepBlack)(200, 10, 10), 0x0020);
        EXPECT_EQ(dim->toInt(keepBlack, ColorEncoding::X_555)(200, 10, 10), 0x0421);
    }
}

TEST(ColorPaletteTranslating, ToIntC1FormAndBadSizes) {
    // Masks the value to its low byte and reads the built-in C1 table, giving a 256-entry palette.
    const IntToColor fromC1 = [](std::int32_t v) { return ColorPalette::C1OpaqueBlack()->get(v & 0xFF); };
    const auto transparent = make(0x00000000u, std::nullopt, identity, 256, fromC1);
    const auto opaque = make(0xFF000000u, std::nullopt, identity, 256, fromC1);
    EXPECT_EQ(transparent->toInt(false)(0, 0, 0), 0);
    EXPECT_EQ(opaque->toInt(false)(0, 0, 0), 0);  // index 0 is the opaque black
    // (1,0,0) maps to index 11, the C1 entry (16,8,8) nearest to that colour.
    EXPECT_EQ(transparent->toInt(false)(1, 0, 0), 11);
    // White maps to index 10, whose colour is (252,252,252).
    EXPECT_EQ(opaque->toInt(true)(255, 255, 255), 10);
    // Any other size fails, and only when toInt is called, not at create(). The message wording
    // differs from ColorPalette's own size error.
    for (int size : {100, 257, 65537}) {
        try {
            make(0u, std::nullopt, identity, size)->toInt(false);
            ADD_FAILURE() << size;
        } catch (const SpriteParserException& e) {
            EXPECT_EQ(*e.message(), "Invalid palette color count. Expected 255 or 65535; Found: " + std::to_string(size));
        }
    }
}

TEST(ColorPaletteTranslating, ToIntOfARecolouredC1Palette) {
    const ColorPalettePtr palette = PaletteTransform(GameVariant::C1, 200).transform(ColorEncoding::X_565, false);
    const ColorToInt toInt = palette->toInt(false, ColorEncoding::X_565);
    for (const auto& [r, g, b] : {std::array{255, 255, 255}, std::array{3, 0, 0}, std::array{100, 150, 200}}) {
        // The expected value is built by encoding the input, looking it up in the palette, and
        // re-encoding the result; a zero falls back to 0x0020.
        const Rgba looked = palette->get(ColorEncoding::X_565.encode(r, g, b));
        const int w = ColorEncoding::X_565.encode(red(looked), green(looked), blue(looked));
        EXPECT_EQ(toInt(r, g, b), w != 0 ? w : 0x0020);
    }
}

// Many threads reading one palette at once, one of them building colors()
// meanwhile, all see the colours a single thread computes.
TEST(ColorPaletteTranslating, ConcurrentReadersAgree) {
    const PaletteTransform t(GameVariant::C1, 90, 170, none, 30, 200);
    const ColorPalettePtr palette = t.transform(ColorEncoding::X_555, true);
    // Asserts the lazy, computed palette kind, so the concurrent reads below exercise the
    // on-demand path and not a prebuilt table.
    ASSERT_TRUE(dynamic_cast<const ColorPaletteTranslating*>(palette.get()));
    // Reference from a separate, identical palette read by this thread alone.
    const ColorPalettePtr reference = t.transform(ColorEncoding::X_555, true);
    std::vector<int> indices;
    // Stride 37 gives 1772 indices spread over the whole range.
    for (int v = 0; v < 65536; v += 37) indices.push_back(v);
    std::vector<Rgba> expected;
    for (int v : indices) expected.push_back(reference->get(v));
    const ColorToInt referenceToInt = reference->toInt(false, ColorEncoding::X_555);
    // A single probe colour for toInt, computed once without threads.
    const int expectedToInt = referenceToInt(120, 60, 30);

    constexpr int THREADS = 8;
    // Each thread increments only its own slot, so the counters need no locking.
    std::vector<int> mismatches(THREADS, 0);
    std::vector<std::thread> threads;
    for (int n = 0; n < THREADS; ++n) {
        threads.emplace_back([&, n] {
            // Only the last thread builds colors(), so the other threads' get() calls can run both
            // before and after the list exists.
            if (n == THREADS - 1) (void)palette->colors();
            const ColorToInt toInt = palette->toInt(false, ColorEncoding::X_555);
            // A second pass makes each thread read again after the list may have been built.
            for (int pass = 0; pass < 2; ++pass) {
                for (std::size_t i = 0; i < indices.size(); ++i) {
                    if (palette->get(indices[i]) != expected[i]) ++mismatches[static_cast<std::size_t>(n)];
                }
                if (toInt(120, 60, 30) != expectedToInt) ++mismatches[static_cast<std::size_t>(n)];
            }
        });
    }
    // Joins before reading mismatches, so every count is final.
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches, std::vector<int>(THREADS, 0));
}

}  // namespace
