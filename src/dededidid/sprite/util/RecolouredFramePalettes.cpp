/*
 * shared() returns one function-local static instance built on first use; get asks the recent
 * cache for (transform, encoding, keepBlack) and only on a miss builds a 65,536-value FramePalette
 * through PaletteTransform::transform.
 */
#include "dededidid/sprite/util/RecolouredFramePalettes.h"

#include <memory>

namespace ziredoro::dededidid::sprite::util {

RecolouredFramePalettes& RecolouredFramePalettes::shared() {
    static RecolouredFramePalettes palettes;
    return palettes;
}

FramePalettePtr RecolouredFramePalettes::get(const PaletteTransform& transform, ColorEncoding encoding,
                                             bool keepBlack) {
    return cache_.get({transform, encoding, keepBlack}, [&] {
        return std::make_shared<const FramePalette>(transform.transform(encoding, keepBlack), 65536);
    });
}

}  // namespace ziredoro::dededidid::sprite::util
