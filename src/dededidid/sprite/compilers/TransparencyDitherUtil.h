#pragma once

#include "platform/Bitmap.h"

namespace ziredoro::dededidid::sprite::compilers {

// Replaces partial transparency by a dither pattern before an image goes to
// a sprite writer, which knows only transparent and opaque pixels.
class TransparencyDitherUtil {
public:
    // The transparency colour the compile command passes: opaque black.
    static constexpr platform::Rgba color() { return platform::packRgba(0, 0, 0, 255); }

    // A new straight-alpha bitmap of the source's size in which every pixel is
    // either `transparentColor` or the source colour made opaque. The mask is
    // the black-and-white dither (DitheringUtils::dither with `flip`) of the
    // source's alpha as a grey image: fully opaque pixels stay opaque, fully
    // transparent ones become `transparentColor`, partial alpha becomes a
    // pattern whose density follows the alpha. Source pixels whose red, green
    // and blue are all 0 become (1, 1, 1) so they are not taken for
    // `transparentColor`. The source is not changed.
    static platform::Bitmap applyTransparencyDitherMask(const platform::Bitmap& source,
                                                        platform::Rgba transparentColor, bool flip);
};

}  // namespace ziredoro::dededidid::sprite::compilers
