#pragma once

// Pictures the benchmarks encode and write.

#include <cstdint>

#include "platform/Bitmap.h"

namespace ziredoro::bench {

// A sprite-like frame: a transparent surround, a shaded opaque body and a few
// pixels of noise, so the data compresses and runs like real frames rather
// than like a flat fill or random bytes.
inline ziredoro::platform::Bitmap spriteFrame(int width, int height, std::uint32_t seed = 7) {
    ziredoro::platform::Bitmap b(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int dx = x - width / 2, dy = y - height / 2;
            if (dx * dx * 4 + dy * dy * 4 > width * height) continue;
            seed = seed * 1664525u + 1013904223u;
            const int noise = static_cast<int>((seed >> 28) & 7);
            b.set(x, y, ziredoro::platform::packRgba(80 + x % 64 + noise, 40 + y % 96, 120 + noise * 4, 255));
        }
    }
    return b;
}

}  // namespace ziredoro::bench
