#include "dededidid/sprite/compilers/TransparencyDitherUtil.h"

#include "dededidid/sprite/compilers/DitheringUtils.h"
#include "dededidid/sprite/util/ColorTypes.h"

namespace ziredoro::dededidid::sprite::compilers {

using platform::Bitmap;
using platform::Rgba;

Bitmap TransparencyDitherUtil::applyTransparencyDitherMask(const Bitmap& source, Rgba transparentColor, bool flip) {
    const int width = source.width();
    const int height = source.height();
    // The result holds straight colours (transparentColor as given, or opaque
    // source colours), so it is not flagged premultiplied.
    Bitmap result(width, height);
    if (width == 0 || height == 0) return result;

    // The mask is the dither of the alpha for every source, whatever its
    // number of colours: a mask taken from the colour channels would make
    // dark opaque sprites vanish.
    Bitmap grey(width, height, true);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int a = platform::alpha(source.getStraight(x, y));
            grey.set(x, y, platform::packRgba(a, a, a, 255));
        }
    }
    const Bitmap mask = DitheringUtils::dither(grey, flip);

    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            Rgba c = source.getStraight(x, y);
            if (util::isPureBlack(c)) c = platform::packRgba(1, 1, 1, platform::alpha(c));
            result.set(x, y, platform::red(mask.get(x, y)) < 128 ? transparentColor : platform::withAlpha(c, 255));
        }
    }
    return result;
}

}  // namespace ziredoro::dededidid::sprite::compilers
