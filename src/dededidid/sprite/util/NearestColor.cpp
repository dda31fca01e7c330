#include "dededidid/sprite/util/NearestColor.h"

#include <span>

#include "dededidid/sprite/util/ColorMath.h"
#include "dededidid/sprite/util/PaletteExceptions.h"

namespace ziredoro::dededidid::sprite::util {

using namespace colormath;

namespace {

constexpr std::int32_t NEAR_WHITE_INDEX = 10;
// The search never returns the colours above this index (the game's own
// reserved entries); they come back only as near-white or solid black.
constexpr std::int32_t LAST_SEARCHED_INDEX = 235;

std::int32_t computeSolidBlack() {
    const ColorPalette& palette = *ColorPalette::C1TransparentBlack();
    for (std::int32_t i = 1; i <= 255; ++i) {
        const Rgba c = palette.get(i);
        if (red(c) == 0 && green(c) == 0 && blue(c) == 0) return i;
    }
    throw NoSuchElementException(
        "Collection contains no element matching the predicate.");
}

}  // namespace

std::int32_t c1SolidBlackIndex() {
    static const std::int32_t index = computeSolidBlack();
    return index;
}

std::int32_t nearestColorIndex(const ColorPalette& palette, std::int32_t r, std::int32_t g, std::int32_t b,
                               bool keepBlack) {
    if (r >= 249 && g >= 249 && b >= 249) return NEAR_WHITE_INDEX;
    if (r == 0 && g == 0 && b == 0) return keepBlack ? c1SolidBlackIndex() : 0;
    // Channels outside 0..255 can reach here from extreme transform settings;
    // the distance then wraps in 32 bits rather than overflowing.
    std::int32_t bestIndex = 0;
    std::int32_t bestDistance = 0x7FFFFFFF;
    const std::span<const Rgba> table = palette.table();
    const bool direct = table.size() > static_cast<std::size_t>(LAST_SEARCHED_INDEX);
    for (std::int32_t i = 1; i <= LAST_SEARCHED_INDEX; ++i) {
        const Rgba c = direct ? table[static_cast<std::size_t>(i)] : palette.get(i);
        const std::int32_t dr = wrapSub(r, red(c));
        const std::int32_t dg = wrapSub(g, green(c));
        const std::int32_t db = wrapSub(b, blue(c));
        const std::int32_t distance = wrapAdd(wrapAdd(wrapMul(dr, dr), wrapMul(dg, dg)), wrapMul(db, db));
        if (distance < bestDistance) {
            bestDistance = distance;
            bestIndex = i;
        }
    }
    return bestIndex;
}

}  // namespace ziredoro::dededidid::sprite::util
