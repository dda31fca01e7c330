#pragma once

// Small pictures for the writer and compile tests.

#include <vector>

#include "platform/Bitmap.h"

namespace ziredoro::test {

// A straight-alpha bitmap from row-major colours.
inline platform::Bitmap imageOf(int width, int height, const std::vector<platform::Rgba>& pixels) {
    platform::Bitmap image(width, height);
    for (std::size_t i = 0; i < pixels.size(); ++i) image.set(static_cast<int>(i), pixels[i]);
    return image;
}

// A bitmap of one colour.
inline platform::Bitmap filled(int width, int height, platform::Rgba color) {
    platform::Bitmap image(width, height);
    image.fill(color);
    return image;
}

}  // namespace ziredoro::test
