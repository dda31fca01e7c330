#pragma once

#include "platform/Bitmap.h"

namespace ziredoro::dededidid::sprite::compilers {

// Floyd-Steinberg error diffusion to black and white.
class DitheringUtils {
public:
    // A new bitmap of the source's size, flagged premultiplied, every pixel
    // opaque black or opaque white. Only red, green and blue of the source
    // (read as straight alpha) count. Rows run top to bottom; columns left
    // to right, or right to left for every row when `reverse` is true.
    static platform::Bitmap dither(const platform::Bitmap& source, bool reverse);
};

}  // namespace ziredoro::dededidid::sprite::compilers
