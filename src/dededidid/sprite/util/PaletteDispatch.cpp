// ColorPalette::transform: applies a palette transform to a palette, choosing
// the method by target game variant and palette size.
#include <memory>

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
    return [palette = std::move(palette), fallback](Rgba c) { return ColorPalette::toC1Color(*palette, c, fallback); };
}

// The colour of `palette` nearest to (1, 1, 1): what pure black maps to.
Rgba nearBlack(const ColorPalette& palette) {
    return palette.get(nearestColorIndex(palette, 1, 1, 1, false));
}

}  // namespace

ColorPalettePtr ColorPalette::transform(const PaletteTransform& transform, ColorEncoding encoding,
                                        std::optional<bool> opaqueBlack) const {
    const Rgba black = opaqueBlack ? (*opaqueBlack ? OPAQUE_BLACK : TRANSPARENT_BLACK) : get(0);
    const bool hasTransform = transform.hasTransform();
    const std::int32_t n = size();
    const bool toC1 = transform.gameVariant() == GameVariant::C1;

    // This palette itself; a copy when it is not shared (results are always
    // shared pointers).
    const auto self = [this]() -> ColorPalettePtr {
        if (ColorPalettePtr shared = selfPtr()) return shared;
        return create(colors());
    };

    if (!hasTransform && toC1 && n == 256) return self();

    if (toC1) {
        const bool opaqueBase = opaqueBlack ? *opaqueBlack : alpha(get(0)) > 127;
        const ColorPalette& base = *(opaqueBase ? C1OpaqueBlack() : C1TransparentBlack());
        ColorPalettePtr recoloured = swapAndRotateC1(base, transform.red(), transform.green(), transform.blue(),
                                                     transform.swap(), transform.rotation());
        if (n == 256) return recoloured;
        const Rgba fallback = nearBlack(*recoloured);
        return std::make_shared<const ColorPaletteTranslating>(65536, black, transform, encoding.toRgb(),
                                                               c1Mapper(std::move(recoloured), fallback));
    }

    if (n == 256) {
        ColorPalettePtr target = self();
        const Rgba fallback = nearBlack(*target);
        return std::make_shared<const ColorPaletteTranslating>(65536, black, transform, encoding.toRgb(),
                                                               c1Mapper(std::move(target), fallback));
    }

    if (!hasTransform) return self();

    if (transform.gameVariant() == GameVariant::C2) {
        return c2Table(encoding, black, transform.red(), transform.green(), transform.blue(), transform.swap(),
                       transform.rotation());
    }

    std::vector<Rgba> decoded(65536);
    decoded[0] = black;
    for (std::int32_t i = 1; i < 65536; ++i) decoded[static_cast<std::size_t>(i)] = encoding.decode(i);
    return swapAndRotateC2e(decoded, transform.red(), transform.green(), transform.blue(), transform.swap(),
                            transform.rotation());
}

}  // namespace ziredoro::dededidid::sprite::util
