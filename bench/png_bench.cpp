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
//
// The Large/ benchmarks encode single backgrounds on both sides of the size
// from which the encoder works in strips (STRIP_THRESHOLD_BYTES): whole (one
// libdeflate call, a second buffer as large as the picture), and in strips
// (zlib) on one thread and on all. Times are wall times; png_bytes is the
// file's size and mib_per_s the picture's bytes encoded per second.
//
//   build/bench/png_bench --benchmark_filter='^Large/'
//       --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <oneapi/tbb/task_arena.h>

#include <cstdint>
#include <functional>
#include <limits>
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

namespace {

// A background: sky shading into hills, every pixel opaque; `texture` adds
// noise of up to that much per channel, like a painted scene.
Bitmap background(int width, int height, int texture) {
    Bitmap b(width, height);
    ziredoro::bench::Grain jitter(0x2545F491u, texture);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int hill = height / 2 + static_cast<int>((x * 7 + y) % 97) - 48;
            const bool sky = y < hill;
            const int r = (sky ? 60 + y * 80 / height : 40 + (x ^ y) % 24) + jitter();
            const int g = (sky ? 110 + y * 60 / height : 90 + y % 40) + jitter();
            const int bl = (sky ? 200 : 30 + x % 16) + jitter();
            b.set(x, y, packRgba(r, g, bl, 255));
        }
    }
    return b;
}

enum class Way { Whole, StripsOneThread, Strips };

// The kinds of large picture: a smooth background, the same with painted
// texture (noisy to the encoder), and one large sprite-like figure on a
// transparent surround, shaded with a little per-pixel noise.
enum class Kind { Smooth, Textured, Figure };

Bitmap largePicture(Kind kind, int width, int height) {
    switch (kind) {
        case Kind::Smooth: return background(width, height, 0);
        case Kind::Textured: return background(width, height, 24);
        case Kind::Figure: return ziredoro::bench::spriteFrame(width, height);
    }
    return {};
}

void encodeLarge(benchmark::State& state, int width, int height, Kind kind, Way way) {
    const Bitmap picture = largePicture(kind, width, height);
    PngEncoding encoding = image::DEFAULT_PNG_ENCODING;
    encoding.stripsAbove = way == Way::Whole ? std::numeric_limits<std::size_t>::max() : 0;
    tbb::task_arena arena(way == Way::StripsOneThread ? 1 : tbb::task_arena::automatic);
    std::size_t bytes = 0;
    for (auto _ : state) {
        arena.execute([&] {
            const std::vector<std::uint8_t> png = image::encodePng(picture, encoding);
            benchmark::DoNotOptimize(png.data());
            bytes = png.size();
        });
    }
    const double pictureBytes = static_cast<double>(picture.size()) * 4;
    state.counters["png_bytes"] = static_cast<double>(bytes);
    state.counters["mib_per_s"] = benchmark::Counter(pictureBytes / (1 << 20) * static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate);
}

const bool largeRegistered = [] {
    struct Size {
        const char* name;
        int width;
        int height;
    };
    // 2896 x 2896 is the largest square at or below the threshold, 2897 x
    // 2897 the smallest above it; 8352 x 2400 is a stitched world map.
    static constexpr Size SIZES[] = {{"2896x2896", 2896, 2896}, {"2897x2897", 2897, 2897}, {"8352x2400", 8352, 2400}};
    for (const Size& size : SIZES) {
        for (auto [kindName, kind] :
             {std::pair{"smooth", Kind::Smooth}, std::pair{"textured", Kind::Textured}, std::pair{"figure", Kind::Figure}}) {
            for (auto [wayName, way] : {std::pair{"whole", Way::Whole}, std::pair{"strips-1-thread", Way::StripsOneThread},
                                        std::pair{"strips", Way::Strips}}) {
                const std::string name = std::string("Large/") + kindName + "/" + size.name + "/" + wayName;
                benchmark::RegisterBenchmark(name.c_str(), encodeLarge, size.width, size.height, kind, way)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
            }
        }
    }
    return true;
}();

}  // namespace
