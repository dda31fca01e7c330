// ColorPalette::transform: applies a palette transform to a palette, choosing
// the method by target game variant and palette size.
#include <memory>
#include <span>
#include <vector>

#include "dededidid/common/structs/GameVariant.h"
#include "dededidid/sprite/util/NearestColor.h"
#include "dededidid/sprite/util/ColorPalette.h"
#include "dededidid/sprite/util/ColorPaletteTranslating.h"
#include "dededidid/sprite/util/PaletteTransform.h"
#include "dededidid/sprite/util/PaletteTransforms.h"

namespace ziredoro::dededidid::sprite::util {

using ::ziredoro::dededidid::common::structs::GameVariant;

namespace {

// Snaps every colour to the nearest colour of `palette`; pure black becomes
// `fallback`.
ColorMapper c1Mapper(ColorPalettePtr palette, Rgba fallback) {
    // The lambda owns the shared palette pointer, so the palette lives as long as the mapper that
    // snaps to it.
    return [palette = std::move(palette), fallback](Rgba c) { return ColorPalette::toC1Color(*palette, c, fallback); };
}

// The colour of `palette` nearest to (1, 1, 1): what pure black maps to.
Rgba nearBlack(const ColorPalette& palette) {
    return palette.get(nearestColorIndex(palette, 1, 1, 1, false));
}

}  // namespace

// Cases are tried in order: a C1 target recolours a fixed C1 base palette, and wraps it in a
// 65,536-value translating palette unless this palette has 256 colours; any other target with 256
// colours snaps to this palette; otherwise no change returns this palette, C2 builds its table and
// any other variant mixes the encoding's decode table.
ColorPalettePtr ColorPalette::transform(const PaletteTransform& transform, ColorEncoding encoding,
                                        std::optional<bool> opaqueBlack) const {
    // An explicit opaqueBlack picks the constant black; absent keeps this palette's own entry 0.
    const Rgba black = opaqueBlack ? (*opaqueBlack ? OPAQUE_BLACK : TRANSPARENT_BLACK) : get(0);
    const bool hasTransform = transform.hasTransform();
    const std::int32_t n = size();
    const bool toC1 = transform.gameVariant() == GameVariant::C1;

    // shared_from_this needs this palette to be owned by a shared_ptr; the call runs only in the
    // branches that return this palette.
    const auto self = [this] { return shared_from_this(); };

    if (!hasTransform && toC1 && n == 256) return self();

    if (toC1) {
        // Without an explicit choice, entry 0 with alpha above 127 (for example 255) selects the
        // opaque C1 base.
        const bool opaqueBase = opaqueBlack ? *opaqueBlack : alpha(get(0)) > 127;
        const ColorPalette& base = *(opaqueBase ? C1OpaqueBlack() : C1TransparentBlack());
        ColorPalettePtr recoloured = swapAndRotateC1(base, transform.red(), transform.green(), transform.blue(),
                                                     transform.swap(), transform.rotation());
        if (n == 256) return recoloured;
        // Found once here rather than by the mapper for each colour.
        const Rgba fallback = nearBlack(*recoloured);
        return ColorPaletteTranslating::create(65536, black, transform, encoding.toRgb(),
                                                               c1Mapper(std::move(recoloured), fallback));
    }

    if (n == 256) {
        ColorPalettePtr target = self();
        const Rgba fallback = nearBlack(*target);
        return ColorPaletteTranslating::create(65536, black, transform, encoding.toRgb(),
                                                               c1Mapper(std::move(target), fallback));
    }

    // A target that changes nothing leaves a palette of any size other than 256 as it is.
    if (!hasTransform) return self();

    if (transform.gameVariant() == GameVariant::C2) {
        return c2Table(encoding, black, transform.red(), transform.green(), transform.blue(), transform.swap(),
                       transform.rotation());
    }

    // The encoding's shared decode table, copied, with this black at 0.
    const std::span<const Rgba> table = encoding.toRgbWithTables(false)->table();
    std::vector<Rgba> decoded(table.begin(), table.end());
    // swapAndRotateC2e keeps entry 0 untouched, so this black becomes entry 0 of the result.
    decoded[0] = black;
    return swapAndRotateC2e(decoded, transform.red(), transform.green(), transform.blue(), transform.swap(),
                            transform.rotation());
}

}  // namespace ziredoro::dededidid::sprite::util
