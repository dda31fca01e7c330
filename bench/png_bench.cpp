// PNG encoding speed and size: the parse command encodes every frame of every
// sprite, and whole world maps for the stitch commands.
//
// Old (libpng at zlib level 7, the program's former encoder) against the
// current encoder, on two frame sets of the same shapes: smooth shaded frames
// and textured ones (per-pixel noise of up to 24 per channel). Counters:
// frames_per_s (per core: one thread, CPU time) and png_bytes (the whole set
// once); size_vs_old is png_bytes over the old encoder's.
//
//   build/bench/png_bench --benchmark_filter='^Set/'
//       --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//
// The Choice/ benchmarks run the current encoder with one fixed deflate level
// (no switch for noisy pictures) and each row filter rule: the grid its
// defaults were chosen from (README, "Performance").

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "BenchImages.h"
#include "ReferencePngEncoder.h"
#include "platform/Bitmap.h"
#include "platform/image/ImageCodec.h"
#include "platform/image/PngEncoding.h"

using namespace ziredoro::platform;
using image::PngEncoding;
using image::PngRowFilter;

namespace {

using Encoder = std::function<std::vector<std::uint8_t>(const Bitmap&)>;

constexpr int TEXTURE = 24;

const std::vector<Bitmap>& frameSet(bool textured) {
    static const std::vector<Bitmap> smooth = ziredoro::bench::spriteFrameSet(0);
    static const std::vector<Bitmap> painted = ziredoro::bench::spriteFrameSet(TEXTURE);
    return textured ? painted : smooth;
}

std::size_t setBytes(const std::vector<Bitmap>& frames, const Encoder& encode) {
    std::size_t total = 0;
    for (const Bitmap& frame : frames) total += encode(frame).size();
    return total;
}

void encodeSet(benchmark::State& state, bool textured, const Encoder& encode) {
    const std::vector<Bitmap>& frames = frameSet(textured);
    static const std::size_t oldSmooth = setBytes(frameSet(false), ziredoro::bench::referenceEncodePng);
    static const std::size_t oldTextured = setBytes(frameSet(true), ziredoro::bench::referenceEncodePng);
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (const Bitmap& frame : frames) {
            const std::vector<std::uint8_t> png = encode(frame);
            benchmark::DoNotOptimize(png.data());
            bytes += png.size();
        }
    }
    state.counters["frames_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(frames.size()), benchmark::Counter::kIsRate);
    state.counters["png_bytes"] = static_cast<double>(bytes);
    state.counters["size_vs_old"] = static_cast<double>(bytes) / static_cast<double>(textured ? oldTextured : oldSmooth);
}

const char* filterName(PngRowFilter filter) {
    switch (filter) {
        case PngRowFilter::None: return "None";
        case PngRowFilter::Sub: return "Sub";
        case PngRowFilter::Up: return "Up";
        case PngRowFilter::Average: return "Average";
        case PngRowFilter::Paeth: return "Paeth";
        case PngRowFilter::Adaptive: return "Adaptive";
    }
    return "?";
}

Encoder withSettings(PngEncoding settings) {
    return [settings](const Bitmap& frame) { return image::encodePng(frame, settings); };
}

const bool registered = [] {
    for (bool textured : {false, true}) {
        const std::string set = textured ? "textured" : "smooth";
        benchmark::RegisterBenchmark(("Set/" + set + "/old").c_str(), encodeSet, textured,
                                     Encoder(ziredoro::bench::referenceEncodePng));
        benchmark::RegisterBenchmark(("Set/" + set + "/new").c_str(), encodeSet, textured,
                                     Encoder([](const Bitmap& frame) { return image::encodePng(frame); }));
        for (int level : {1, 2, 3, 4, 5, 6, 7, 8, 9}) {
            for (PngRowFilter filter : {PngRowFilter::None, PngRowFilter::Sub, PngRowFilter::Up, PngRowFilter::Average,
                                        PngRowFilter::Paeth, PngRowFilter::Adaptive}) {
                benchmark::RegisterBenchmark(
                    ("Choice/" + set + "/level" + std::to_string(level) + "/" + filterName(filter)).c_str(), encodeSet,
                    textured, withSettings({filter, level, level}));
            }
        }
    }
    return true;
}();

// One frame of each kind on its own, old and new: a sprite frame, a
// world-map tile and a large background.
void encodeFrame(benchmark::State& state, const Encoder& encode) {
    const Bitmap frame = ziredoro::bench::spriteFrame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::size_t out = 0;
    for (auto _ : state) {
        auto png = encode(frame);
        out = png.size();
        benchmark::DoNotOptimize(png.data());
    }
    // Bytes of raw RGBA pixels consumed per second.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(frame.size()) * 4);
    state.counters["png_bytes"] = static_cast<double>(out);
}

}  // namespace

BENCHMARK_CAPTURE(encodeFrame, old, Encoder(ziredoro::bench::referenceEncodePng))
    ->Args({64, 96})->Args({144, 150})->Args({800, 600});
BENCHMARK_CAPTURE(encodeFrame, new, Encoder([](const Bitmap& frame) { return image::encodePng(frame); }))
    ->Args({64, 96})->Args({144, 150})->Args({800, 600});
