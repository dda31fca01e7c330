// PNG encoding speed: the parse command encodes every frame of every sprite,
// and whole world maps for the stitch commands.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "platform/Bitmap.h"
#include "platform/image/ImageCodec.h"

using namespace ziredoro::platform;

namespace {

// A sprite-like frame: a transparent surround, a shaded opaque body and a few
// pixels of noise, so the data compresses like real frames rather than like
// a flat fill or random bytes.
Bitmap spriteFrame(int width, int height) {
    Bitmap b(width, height);
    std::uint32_t seed = 7;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int dx = x - width / 2, dy = y - height / 2;
            if (dx * dx * 4 + dy * dy * 4 > width * height) continue;
            seed = seed * 1664525u + 1013904223u;
            const int noise = static_cast<int>((seed >> 28) & 7);
            b.set(x, y, packRgba(80 + x % 64 + noise, 40 + y % 96, 120 + noise * 4, 255));
        }
    }
    return b;
}

void encodeFrame(benchmark::State& state) {
    const Bitmap frame = spriteFrame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::size_t out = 0;
    for (auto _ : state) {
        auto png = image::encodePng(frame);
        out = png.size();
        benchmark::DoNotOptimize(png.data());
    }
    // Bytes of raw RGBA pixels consumed per second.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(frame.size()) * 4);
    state.counters["png_bytes"] = static_cast<double>(out);
}

}  // namespace

// A typical creature frame, a world-map tile and a large background.
BENCHMARK(encodeFrame)->Args({64, 96})->Args({144, 150})->Args({800, 600});
