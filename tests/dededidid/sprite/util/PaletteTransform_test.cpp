/*
 * Tests PaletteTransform as a value type. Its text form shows absent settings as null. Its hash
 * folds the variant hash and five settings with multiplier 31 in wrapping 32-bit arithmetic. Its
 * equality tells absent from any number. hasTransform and nullIfDefault treat absent and 128 alike
 * as no change.
 */
#include "dededidid/sprite/util/PaletteTransform.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace {

using namespace ziredoro::dededidid::sprite::util;
using ziredoro::dededidid::common::structs::GameVariant;
using Opt = std::optional<std::int32_t>;

// Keeps the low 32 bits as a signed value, matching the overflow of 32-bit hash arithmetic.
std::int32_t wrap(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v & 0xFFFFFFFF)); }

TEST(PaletteTransform, PrintAndHash) {
    // Powers of 31 from 31^0 to 31^5.
    const std::int64_t p31[6] = {1, 31, 961, 29791, 923521, 28629151};
    struct Case {
        PaletteTransform transform;
        const char* text;
    };
    const Case cases[] = {
        {PaletteTransform(GameVariant::C1), "PaletteTransform(gameVariant=C1, red=null, green=null, blue=null, swap=null, rotation=null)"},
        {PaletteTransform(GameVariant::CV, 0, 255, 128, -1, -5), "PaletteTransform(gameVariant=CV, red=0, green=255, blue=128, swap=-1, rotation=-5)"},
        {PaletteTransform(GameVariant::SM, std::nullopt, 200), "PaletteTransform(gameVariant=SM, red=null, green=200, blue=null, swap=null, rotation=null)"},
        {PaletteTransform(GameVariant::C2, INT32_MIN, INT32_MAX, std::nullopt, 100000, 7), "PaletteTransform(gameVariant=C2, red=-2147483648, green=2147483647, blue=null, swap=100000, rotation=7)"},
    };
    for (const Case& c : cases) {
        const PaletteTransform& t = c.transform;
        EXPECT_EQ(t.toString(), c.text);
        // The variant hash is weighted by 31^5, then red by 31^4 down to rotation by 31^0, with
        // absent counted as 0. For the C2 case, INT32_MIN times 31^4 overflows, so the sum is
        // formed in 64 bits and wrapped.
        std::int64_t expected = static_cast<std::int64_t>(t.gameVariant().hashCode()) * p31[5];
        const Opt settings[5] = {t.red(), t.green(), t.blue(), t.swap(), t.rotation()};
        for (int i = 0; i < 5; ++i) expected += static_cast<std::int64_t>(settings[i].value_or(0)) * p31[4 - i];
        EXPECT_EQ(t.hashCode(), wrap(expected)) << c.text;
    }
    // The stated examples: all absent is 31^5 times the variant hash; green 200 adds 200 * 31^3.
    const PaletteTransform none(GameVariant::C3);
    EXPECT_EQ(none.hashCode(), wrap(static_cast<std::int64_t>(GameVariant::C3.hashCode()) * p31[5]));
    EXPECT_EQ(PaletteTransform(GameVariant::C3, std::nullopt, 200).hashCode(), wrap(none.hashCode() + 200 * p31[3]));
    // std::hash gives hashCode reinterpreted as unsigned.
    EXPECT_EQ(std::hash<PaletteTransform>{}(none), static_cast<std::uint32_t>(none.hashCode()));
}

TEST(PaletteTransform, Equality) {
    const PaletteTransform base(GameVariant::C2, 1, 2, 3, 4, 5);
    EXPECT_EQ(base, PaletteTransform(GameVariant::C2, 1, 2, 3, 4, 5));
    EXPECT_NE(base, PaletteTransform(GameVariant::C3, 1, 2, 3, 4, 5));
    EXPECT_NE(base, PaletteTransform(GameVariant::C2, 1, 2, 3, 4, 6));
    EXPECT_NE(base, PaletteTransform(GameVariant::C2, 1, 2, 3, 4, std::nullopt));
    // Absent and 0 differ, yet hash alike.
    const PaletteTransform absentRed(GameVariant::C1, std::nullopt, 9);
    const PaletteTransform zeroRed(GameVariant::C1, 0, 9);
    EXPECT_NE(absentRed, zeroRed);
    EXPECT_EQ(absentRed.hashCode(), zeroRed.hashCode());
    // Absent and 128 change nothing alike, but are different records.
    EXPECT_NE(PaletteTransform(GameVariant::C1), PaletteTransform(GameVariant::C1, 128, 128, 128, 128, 128));
    // Four inserts with one exact duplicate leave 3; absentRed and zeroRed share a hash but stay
    // separate entries.
    std::unordered_set<PaletteTransform> set{base, base, absentRed, zeroRed};
    EXPECT_EQ(set.size(), 3u);
}

TEST(PaletteTransform, HasTransformAndNullIfDefault) {
    struct Case {
        PaletteTransform transform;
        bool has;
    };
    // Absent or 128 in every slot means no effect. Any other value in any slot, such as swap 0 or
    // rotation 129, is an effect.
    const Case cases[] = {
        {PaletteTransform(GameVariant::C1), false},
        {PaletteTransform(GameVariant::C2, 128, 128, 128, 128, 128), false},
        {PaletteTransform(GameVariant::C2, 128, std::nullopt, 128), false},
        {PaletteTransform(GameVariant::C1, 127), true},
        {PaletteTransform(GameVariant::C1, std::nullopt, std::nullopt, std::nullopt, 0), true},
        {PaletteTransform(GameVariant::C1, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 255), true},
        {PaletteTransform(GameVariant::DS, 128, 128, 128, 128, 129), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.transform.hasTransform(), c.has) << c.transform;
        // The optional overload keeps only transforms with an effect, unchanged.
        const std::optional<PaletteTransform> kept = nullIfDefault(std::optional<PaletteTransform>(c.transform));
        EXPECT_EQ(kept.has_value(), c.has);
        if (kept) {
            EXPECT_EQ(*kept, c.transform);
        }
        // The pointer overload returns the same pointer or null, never a copy.
        EXPECT_EQ(nullIfDefault(&c.transform), c.has ? &c.transform : nullptr);
    }
    EXPECT_EQ(nullIfDefault(std::optional<PaletteTransform>()), std::nullopt);
    // Empty input comes back empty from both overloads.
    EXPECT_EQ(nullIfDefault(static_cast<const PaletteTransform*>(nullptr)), nullptr);
}

}  // namespace
