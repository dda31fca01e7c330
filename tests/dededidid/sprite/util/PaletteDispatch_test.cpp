/*
 * Tests how transform() chooses the kind of palette it returns, judged by pointer identity and
 * dynamic type. It returns the same palette when nothing changes, a rebuilt table, or a
 * 65536-entry translating palette computed per index. It checks the C1 path's index 0 and base
 * choice, and the snapping of C1 results onto the searchable C1 colours. It also checks 555/565
 * agreement for C2, per-value equality with createC2eSwapAndRotateFunction for later variants, and
 * sweeps extreme settings through every path and colour function.
 */
#include <gtest/gtest.h>

#include "dededidid/sprite/compilers/SprCompiler.h"
#include "dededidid/sprite/util/ColorPalette.h"
#include "dededidid/sprite/util/ColorPaletteTranslating.h"
#include "dededidid/sprite/util/PaletteTransform.h"
#include "dededidid/sprite/util/PaletteTransforms.h"

namespace {

using namespace ziredoro::dededidid::sprite::util;
using ziredoro::dededidid::common::structs::GameVariant;
using Opt = std::optional<std::int32_t>;
constexpr Opt none = std::nullopt;

Rgba rgb(int r, int g, int b) { return packRgba(r, g, b, 255); }

// The three outcomes transform() can produce, as told apart by kindOf.
enum class Kind { Same, Table, Translating };

// Pointer identity is checked first, so an unchanged palette counts as Same even if it were
// translating.
Kind kindOf(const ColorPalettePtr& result, const ColorPalettePtr& input) {
    if (result.get() == input.get()) return Kind::Same;
    return dynamic_cast<const ColorPaletteTranslating*>(result.get()) ? Kind::Translating : Kind::Table;
}

// Gives readable failure output, since Kind has no printer of its own.
const char* name(Kind kind) {
    return kind == Kind::Same ? "same" : kind == Kind::Table ? "table" : "translating";
}

TEST(PaletteDispatch, KindOfResultByVariantSizeAndEffect) {
    const ColorPalettePtr c1 = ColorPalette::C1TransparentBlack();
    const ColorPalettePtr table = ColorEncoding::X_565.toRgbWithTables(false);
    for (const GameVariant& variant : GameVariant::values()) {
        for (const bool effect : {false, true}) {
            // Red 90 with rotation 140 has an effect. Red and blue at 128 with the rest absent
            // have none, as 128 and absent both mean no change.
            const PaletteTransform transform = effect ? PaletteTransform(variant, 90, none, none, none, 140)
                                                      : PaletteTransform(variant, 128, none, 128);
            const bool isC1 = variant == GameVariant::C1;
            // On the 256-entry C1 palette, C1 keeps the same palette or rebuilds a table, while
            // other variants compute a translating palette. On the 65536 table the roles swap: C1
            // always translates, and others keep or rebuild.
            Kind on256 = isC1 ? (effect ? Kind::Table : Kind::Same) : Kind::Translating;
            Kind on65536 = isC1 ? Kind::Translating : (effect ? Kind::Table : Kind::Same);
            const ColorPalettePtr r256 = c1->transform(transform, ColorEncoding::X_565);
            const ColorPalettePtr r65536 = table->transform(transform, ColorEncoding::X_565, false);
            EXPECT_EQ(name(kindOf(r256, c1)), std::string(name(on256))) << transform;
            EXPECT_EQ(name(kindOf(r65536, table)), std::string(name(on65536))) << transform;
            // Only the translating result from the 256 input grows to 65536 entries.
            EXPECT_EQ(r256->size(), on256 == Kind::Translating ? 65536 : 256);
            EXPECT_EQ(r65536->size(), 65536);
        }
    }
}

TEST(PaletteDispatch, C1PathIndexZeroAndBaseChoice) {
    const PaletteTransform c1Tint(GameVariant::C1, 100);
    // Flag absent: the alpha of colour 0 chooses the base palette (index 0 of the result shows it).
    for (const auto& [alpha0, expected] : {std::pair{128, 0xFF000000u}, std::pair{127, 0x00000000u}}) {
        std::vector<Rgba> colors = ColorPalette::C1TransparentBlack()->colors();
        colors[0] = packRgba(0, 0, 0, alpha0);
        const ColorPalettePtr result = ColorPalette::create(colors)->transform(c1Tint, ColorEncoding::X_565);
        EXPECT_EQ(result->get(0), expected) << alpha0;
    }
    // The flag overrides colour 0; the SPR writer's call keeps its own index 0.
    EXPECT_EQ(ColorPalette::C1TransparentBlack()->transform(c1Tint, ColorEncoding::X_565, true)->get(0), 0xFF000000u);
    EXPECT_EQ(ColorPalette::C1OpaqueBlack()->transform(c1Tint, ColorEncoding::X_565)->get(0), 0xFF000000u);
    EXPECT_EQ(*ColorPalette::C1TransparentBlack()->transform(c1Tint, ColorEncoding::X_565)->begin(), 0u);
    // The recoloured 256 palette equals the direct recolouring.
    EXPECT_EQ(ColorPalette::C1OpaqueBlack()->transform(c1Tint, ColorEncoding::X_565)->colors(),
              swapAndRotateC1(*ColorPalette::C1OpaqueBlack(), 100, none, none, none, none)->colors());
}

TEST(PaletteDispatch, C1PathOnDecodeTablesSnapsToTheC1Colours) {
    for (const ColorEncoding encoding : ColorEncoding::values()) {
        for (const bool opaque : {false, true}) {
            // No effect, yet a C1 target still snaps every colour onto the C1 palette.
            const PaletteTransform transform(GameVariant::C1);  // no effect, still the C1 path
            const ColorPalettePtr result = transform.transform(encoding, opaque);
            ASSERT_TRUE(dynamic_cast<const ColorPaletteTranslating*>(result.get()));
            // The opaque flag alone decides index 0.
            EXPECT_EQ(result->get(0), opaque ? 0xFF000000u : 0u);
            const ColorPalette& c1 = *ColorPalette::C1OpaqueBlack();
            for (int v = 1; v < 65536; v += 97) {
                const Rgba c = result->get(v);
                bool inC1 = false;
                // A linear scan of the 235 searchable entries; finding one match is enough.
                for (int i = 1; i <= 235; ++i) inC1 |= c1.get(i) == c;
                ASSERT_TRUE(inC1) << encoding << " " << v;
            }
        }
    }
}

TEST(PaletteDispatch, TwoFiftySixPathMapsBlackToIndexEleven) {
    const ColorPalettePtr c1 = ColorPalette::C1OpaqueBlack();
    // A C2 transform on a 256-entry palette gives a 65536 translating palette, read as 555 here.
    const ColorPalettePtr result =
        c1->transform(PaletteTransform(GameVariant::C2), ColorEncoding::X_555, false);
    EXPECT_EQ(result->get(0), 0u);
    // 0x8000 decodes as black in 555: the mapper sends it to the colour of index 11.
    EXPECT_EQ(result->get(0x8000), c1->get(11));
    EXPECT_EQ(result->get(0x8000), rgb(16, 8, 8));
    // Near-white snaps to index 10.
    EXPECT_EQ(ColorPalette::toC1Color(*c1, rgb(250, 251, 255), 0), c1->get(10));
}

TEST(PaletteDispatch, TablesForC2AndLaterVariants) {
    const PaletteTransform c2(GameVariant::C2, 200);
    const ColorPalettePtr c2Result = c2.transform(ColorEncoding::X_565, true);
    EXPECT_EQ(c2Result->get(0), 0xFF000000u);
    // Values are checked against fixed expected colours after red 200.
    EXPECT_EQ(c2Result->get(0xFFFF), rgb(244, 249, 243));
    EXPECT_EQ(c2Result->get(0x0821), rgb(7, 3, 6));

    // Later variants all follow the C2e mapping. Each sampled value equals that function applied
    // to the decoded colour, and index 0 stays 0 because opaque is false.
    for (const GameVariant& variant : {GameVariant::CV, GameVariant::C3, GameVariant::DS, GameVariant::SM}) {
        for (const ColorEncoding encoding : ColorEncoding::values()) {
            const PaletteTransform t(variant, 200, 10, none, 0, 60);
            const ColorPalettePtr result = t.transform(encoding, false);
            const ColorMapper f = createC2eSwapAndRotateFunction(200, 10, none, 0, 60);
            EXPECT_EQ(result->get(0), 0u);
            for (int v = 1; v < 65536; v += 31) ASSERT_EQ(result->get(v), f(encoding.decode(v))) << v;
        }
    }
}

// The same picture stored as 555 and as 565 comes out in the same colours
// once recoloured for C2.
TEST(PaletteDispatch, C2RecoloursA555AndA565PictureAlike) {
    std::vector<std::array<int, 3>> picture;
    // 11 reds, 7 greens and 16 blues give 1232 sample colours.
    for (int r = 0; r < 256; r += 24)
        for (int g = 0; g < 256; g += 40)
            for (int b = 0; b < 256; b += 16) picture.push_back({r, g, b});
    // Settings with red only, three channels at 0, swap 0 alone, and all five set.
    const PaletteTransform settings[] = {
        PaletteTransform(GameVariant::C2, 200), PaletteTransform(GameVariant::C2, 0, 0, 0),
        PaletteTransform(GameVariant::C2, none, none, none, 0), PaletteTransform(GameVariant::C2, 10, 250, 77, 201, 3),
    };
    for (const PaletteTransform& t : settings) {
        const ColorPalettePtr p555 = t.transform(ColorEncoding::X_555, true);
        const ColorPalettePtr p565 = t.transform(ColorEncoding::X_565, true);
        for (const auto& [r, g, b] : picture) {
            // 555 keeps five bits of green: store the picture at that precision in both.
            const int g5 = g & 0xF8;
            const int v555 = ColorEncoding::X_555.encode(r, g5, b);
            const int v565 = ColorEncoding::X_565.encode(r, g5, b);
            // Skips the one colour that encodes to 0.
            if (v555 == 0) continue;  // index 0 is the transparent pixel in both
            ASSERT_EQ(p555->get(v555), p565->get(v565)) << t << " " << r << "," << g5 << "," << b;
        }
    }
}

// Every path with settings far outside 0..255 runs without undefined behaviour.
TEST(PaletteDispatch, ExtremeSettingsSweep) {
    const std::int32_t values[] = {INT32_MIN, -1, 0, 127, 128, 255, 256, 100000, INT32_MAX};
    std::vector<std::array<Opt, 5>> settings;
    for (std::int32_t v : values) {
        // Each value is tried in all five slots at once and in each slot alone: 9 times 6, or 54
        // settings.
        settings.push_back({v, v, v, v, v});
        for (int slot = 0; slot < 5; ++slot) {
            std::array<Opt, 5> one{};
            one[static_cast<std::size_t>(slot)] = v;
            settings.push_back(one);
        }
    }
    const std::vector<Rgba> probes = {rgb(255, 255, 255), rgb(1, 0, 1), rgb(200, 100, 50), rgb(0, 255, 0), rgb(7, 3, 250)};
    for (const auto& s : settings) {
        // C1, C2 and C3 reach the translating, table and C1-snapping paths.
        for (const GameVariant& variant : {GameVariant::C1, GameVariant::C2, GameVariant::C3}) {
            const PaletteTransform t(variant, s[0], s[1], s[2], s[3], s[4]);
            for (const ColorEncoding encoding : ColorEncoding::values()) {
                const ColorPalettePtr table = t.transform(encoding, false);
                // Stride 4099 reads 16 values across the range.
                for (int v = 0; v < 65536; v += 4099) (void)table->get(v);
                const ColorToInt toInt = table->toInt(false, encoding);
                for (Rgba c : probes) EXPECT_GE(toInt(red(c), green(c), blue(c)), 0);
            }
            const ColorPalettePtr fromC1 = ColorPalette::C1TransparentBlack()->transform(t, ColorEncoding::X_565);
            // The C1 result may hold 256 or 65536 entries, so the loop bound uses size().
            for (int v = 0; v < fromC1->size(); v += 4099) (void)fromC1->get(v);
            const ColorToInt toIndex = fromC1->toInt(true);
            for (Rgba c : probes) {
                const int index = toIndex(red(c), green(c), blue(c));
                EXPECT_TRUE(index >= 0 && index <= 0xFFFF);
            }
        }
    }
}

// The per-colour functions under every combination of extreme settings.
TEST(PaletteDispatch, ExtremeSettingsSweepOfColourFunctions) {
    // Nine values in five nested loops give 59049 combinations.
    const std::int32_t values[] = {INT32_MIN, -1, 0, 127, 128, 255, 256, 100000, INT32_MAX};
    const ColorPalette& c1 = *ColorPalette::C1OpaqueBlack();
    const std::vector<Rgba> probes = {rgb(255, 255, 255), rgb(1, 0, 1), rgb(200, 100, 50), rgb(0, 255, 0)};
    for (std::int32_t r : values)
        for (std::int32_t g : values)
            for (std::int32_t b : values)
                for (std::int32_t swap : values)
                    for (std::int32_t rot : values) {
                        const ColorMapper mix = createC2eSwapAndRotateFunction(r, g, b, swap, rot);
                        const ColorToInt to555 = swapAndRotateToIntC2e(ColorEncoding::X_555, r, g, b, swap, rot);
                        for (Rgba c : probes) {
                            (void)mix(c);
                            // The 555 function never returns 0, the value index 0 keeps.
                            ASSERT_NE(to555(red(c), green(c), blue(c)), 0);
                        }
                        if (g == b) {  // the C1 function costs a search per colour: a slice suffices
                            const ColorToInt toIndex = swapAndRotateToIntC1(c1, r, g, b, swap, rot);
                            for (Rgba c : probes) {
                                const int index = toIndex(red(c), green(c), blue(c));
                                // The same range as the plain search: 1..235, or 243 for black.
                                ASSERT_TRUE((index >= 1 && index <= 235) || index == 243);
                            }
                        }
                    }
    // The remap helpers are run on each extreme value alone.
    for (std::int32_t v : values) {
        (void)detail::remapC1(v);
        (void)detail::remapC2(v);
    }
}

}  // namespace
