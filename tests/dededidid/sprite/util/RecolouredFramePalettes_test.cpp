/*
 * Checks that RecolouredFramePalettes caches frame palettes keyed by transform, encoding and
 * keep-black flag. get hands back the same pointer for a repeated key and a new palette when any
 * of the three differs. Each palette agrees with PaletteTransform::transform for the same
 * arguments. After eight further distinct keys the first is no longer returned. clear empties the
 * cache, but a palette already handed out stays usable.
 */
#include "dededidid/sprite/util/RecolouredFramePalettes.h"

#include <gtest/gtest.h>

#include "dededidid/common/structs/GameVariant.h"

namespace ziredoro::dededidid::sprite::util {
namespace {

using common::structs::GameVariant;

TEST(RecolouredFramePalettes, OnePalettePerTransformEncodingAndBlack) {
    RecolouredFramePalettes palettes;
    const PaletteTransform c1(GameVariant::C1, 77, 151, 33, 200, 12);
    const PaletteTransform c2(GameVariant::C2, 60, 200, 128, 30, 100);
    const FramePalettePtr first = palettes.get(c1, ColorEncoding::X_565, false);
    // Pointer equality shows the palette was reused rather than rebuilt.
    EXPECT_EQ(palettes.get(c1, ColorEncoding::X_565, false), first);
    EXPECT_EQ(palettes.size(), 1u);

    struct Case {
        const char* name;
        const PaletteTransform& transform;
        ColorEncoding encoding;
        bool keepBlack;
    };
    const Case others[] = {
        {"other transform", c2, ColorEncoding::X_565, false},
        {"other encoding", c1, ColorEncoding::X_555, false},
        {"other black", c1, ColorEncoding::X_565, true},
    };
    for (const Case& c : others) {
        const FramePalettePtr palette = palettes.get(c.transform, c.encoding, c.keepBlack);
        EXPECT_NE(palette, first) << c.name;
        const ColorPalettePtr expected = c.transform.transform(c.encoding, c.keepBlack);
        for (std::uint32_t v : {0u, 1u, 0x1234u, 0xFFFFu}) {
            // colorOf on the cached palette must agree with get on a freshly transformed one, for
            // a few values across the 16-bit range.
            EXPECT_EQ(palette->colorOf(v), expected->get(static_cast<std::int32_t>(v))) << c.name << " " << v;
        }
    }
    EXPECT_EQ(palettes.size(), 4u);

    // Only recent palettes are kept: enough new ones push the first out.
    for (int red = 0; red < 8; ++red) {
        palettes.get(PaletteTransform(GameVariant::C1, red, 128, 128, 0, 0), ColorEncoding::X_565, false);
    }
    EXPECT_NE(palettes.get(c1, ColorEncoding::X_565, false), first);

    palettes.clear();
    EXPECT_EQ(palettes.size(), 0u);
    // The pointer taken before clear still resolves colours after the cache has dropped it.
    EXPECT_EQ(first->colorOf(0x1234), c1.transform(ColorEncoding::X_565, false)->get(0x1234));
}

}  // namespace
}  // namespace ziredoro::dededidid::sprite::util
