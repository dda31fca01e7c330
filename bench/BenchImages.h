#pragma once

// Pictures the benchmarks encode and write.

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/Bitmap.h"

namespace ziredoro::bench {

// Noise of up to `texture` either way, a new value at each call, the same
// sequence for the same seed; always 0 when `texture` is 0.
class Grain {
public:
    Grain(std::uint32_t seed, int texture) : state_(seed), texture_(texture) {}
    int operator()() {
        if (texture_ == 0) return 0;
        state_ = state_ * 22695477u + 1u;
        return static_cast<int>((state_ >> 16) % static_cast<std::uint32_t>(2 * texture_ + 1)) - texture_;
    }

private:
    std::uint32_t state_;
    int texture_;
};

// A sprite-like frame: a transparent surround, a shaded opaque body and a few
// pixels of noise, so the data compresses and runs like real frames rather
// than like a flat fill or random bytes. A `texture` above 0 adds noise of up
// to that much to every channel of every body pixel, like painted art.
inline ziredoro::platform::Bitmap spriteFrame(int width, int height, std::uint32_t seed = 7, int texture = 0) {
    ziredoro::platform::Bitmap b(width, height);
    Grain jitter(seed ^ 0x9E3779B9u, texture);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int dx = x - width / 2, dy = y - height / 2;
            if (dx * dx * 4 + dy * dy * 4 > width * height) continue;
            seed = seed * 1664525u + 1013904223u;
            const int noise = static_cast<int>((seed >> 28) & 7);
            const int r = 80 + x % 64 + noise + jitter();
            const int g = 40 + y % 96 + jitter();
            const int bl = 120 + noise * 4 + jitter();
            b.set(x, y, ziredoro::platform::packRgba(r, g, bl, 255));
        }
    }
    return b;
}

// The frames a parse run typically encodes: sprite frames of several sizes
// and a world-map tile, smooth (texture 0) or textured.
inline std::vector<ziredoro::platform::Bitmap> spriteFrameSet(int texture) {
    static const std::pair<int, int> SIZES[] = {{32, 32},   {48, 64},   {64, 96},   {96, 96},
                                                {96, 128},  {128, 128}, {144, 150}, {200, 160}};
    std::vector<ziredoro::platform::Bitmap> frames;
    std::uint32_t seed = 7;
    for (auto [width, height] : SIZES) frames.push_back(spriteFrame(width, height, seed++, texture));
    return frames;
}

}  // namespace ziredoro::bench
