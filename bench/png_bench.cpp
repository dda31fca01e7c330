// PNG encoding speed: the parse command encodes every frame of every sprite,
// and whole world maps for the stitch commands.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "BenchImages.h"
#include "platform/Bitmap.h"
#include "platform/image/ImageCodec.h"

using namespace ziredoro::platform;

namespace {

using ziredoro::bench::spriteFrame;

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
