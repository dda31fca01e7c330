// PNG decoding speed: `compile` decodes every frame it is given. The
// program's decoder against the candidates it was chosen from: stb_image (the
// former decoder), libspng (when installed) and libpng itself.
//
// Inputs: 96 x 128 RGBA frames written by our encoder and by libpng (the
// former encoder, level 7, Sub filter), smooth and textured, and one large
// picture (a 1600 x 1200 background). Counters: frames_per_s (one thread) and
// MB_per_s of decoded RGBA.
//
//   build/bench/decode_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//
// Before the timings, the program prints how many of the tests' PNG kinds
// (every colour type and bit depth, interlaced or not, with tRNS) each
// candidate decodes to other pixels than libpng, or refuses.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "BenchImages.h"
#include "ReferencePngEncoder.h"
#include "platform/Bitmap.h"
#include "platform/image/ImageCodec.h"
#include "platform/image/ImageFixtures.h"
#include "support/LibpngReference.h"

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb_image.h>

#ifdef RODODIRU_BENCH_SPNG
#include <spng.h>
#endif

using namespace ziredoro::platform;
namespace images = ziredoro::test::images;

namespace {

using Bytes = std::vector<std::uint8_t>;
// Decodes a PNG to RGBA bytes (empty when refused).
using Decoder = std::function<Bytes(const Bytes&)>;

Bytes decodeOurs(const Bytes& png) {
    try {
        const Bitmap b = image::decodeImage(png, image::ImageFormat::PNG);
        Bytes out(b.size() * 4);
        for (std::size_t i = 0; i < b.size(); ++i) {
            const Rgba c = b.get(static_cast<int>(i));
            out[4 * i] = static_cast<std::uint8_t>(red(c));
            out[4 * i + 1] = static_cast<std::uint8_t>(green(c));
            out[4 * i + 2] = static_cast<std::uint8_t>(blue(c));
            out[4 * i + 3] = static_cast<std::uint8_t>(alpha(c));
        }
        return out;
    } catch (const ziredoro::Exception&) {
        return {};
    }
}

// The timed form of ours: the bitmap as the program gets it.
std::size_t timeOurs(const Bytes& png) {
    const Bitmap b = image::decodeImage(png, image::ImageFormat::PNG);
    benchmark::DoNotOptimize(b.pixels().data());
    return b.size();
}

Bytes decodeStb(const Bytes& png) {
    int w = 0, h = 0, n = 0;
    stbi_uc* pixels = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &n, 4);
    if (!pixels) return {};
    Bytes out(pixels, pixels + std::size_t(w) * std::size_t(h) * 4);
    stbi_image_free(pixels);
    return out;
}

#ifdef RODODIRU_BENCH_SPNG
Bytes decodeSpng(const Bytes& png) {
    spng_ctx* ctx = spng_ctx_new(0);
    Bytes out;
    std::size_t size = 0;
    if (spng_set_png_buffer(ctx, png.data(), png.size()) == 0 &&
        spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0) {
        out.resize(size);
        if (spng_decode_image(ctx, out.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) != 0) out.clear();
    }
    spng_ctx_free(ctx);
    return out;
}
#endif

Bytes decodeLibpng(const Bytes& png) {
    std::string error;
    auto picture = ziredoro::test::decodeWithLibpngRows(png, error);
    return picture ? std::move(picture->rgba) : Bytes{};
}

struct Candidate {
    const char* name;
    Decoder decode;
};

std::vector<Candidate> candidates() {
    return {
        {"ours", decodeOurs},
        {"stb", decodeStb},
#ifdef RODODIRU_BENCH_SPNG
        {"spng", decodeSpng},
#endif
        {"libpng", decodeLibpng},
    };
}

// The frame sets: 24 frames of 96 x 128 each.
std::vector<Bitmap> frames(int texture) {
    std::vector<Bitmap> out;
    for (std::uint32_t seed = 1; seed <= 24; ++seed) out.push_back(ziredoro::bench::spriteFrame(96, 128, seed, texture));
    return out;
}

const std::vector<Bytes>& pngSet(const std::string& name) {
    static const auto make = [](const std::vector<Bitmap>& bitmaps, bool libpngWritten) {
        std::vector<Bytes> pngs;
        for (const Bitmap& b : bitmaps) {
            pngs.push_back(libpngWritten ? ziredoro::bench::referenceEncodePng(b) : image::encodePng(b));
        }
        return pngs;
    };
    static const std::vector<Bytes> ourSmooth = make(frames(0), false);
    static const std::vector<Bytes> ourTextured = make(frames(24), false);
    static const std::vector<Bytes> libpngSmooth = make(frames(0), true);
    static const std::vector<Bytes> libpngTextured = make(frames(24), true);
    static const std::vector<Bytes> background = make({ziredoro::bench::spriteFrame(1600, 1200, 3, 8)}, false);
    if (name == "frames-ours-smooth") return ourSmooth;
    if (name == "frames-ours-textured") return ourTextured;
    if (name == "frames-libpng-smooth") return libpngSmooth;
    if (name == "frames-libpng-textured") return libpngTextured;
    return background;
}

void decodeSet(benchmark::State& state, const std::string& set, const Candidate& candidate) {
    const std::vector<Bytes>& pngs = pngSet(set);
    std::size_t pixels = 0;
    for (auto _ : state) {
        pixels = 0;
        for (const Bytes& png : pngs) {
            if (std::string(candidate.name) == "ours") {
                pixels += timeOurs(png);
            } else {
                const Bytes rgba = candidate.decode(png);
                benchmark::DoNotOptimize(rgba.data());
                pixels += rgba.size() / 4;
            }
        }
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["frames_per_s"] = benchmark::Counter(runs * static_cast<double>(pngs.size()), benchmark::Counter::kIsRate);
    state.counters["MB_per_s"] = benchmark::Counter(runs * static_cast<double>(pixels) * 4 / 1e6, benchmark::Counter::kIsRate);
}

// How each candidate decodes the tests' PNG kinds, against libpng.
void printExactness() {
    std::vector<Bytes> files;
    std::uint32_t seed = 1;
    const auto palette = [](int n) {
        Bytes p;
        for (int i = 0; i < n; ++i) p.insert(p.end(), {std::uint8_t(i * 7), std::uint8_t(255 - i), std::uint8_t(i * 3)});
        return p;
    };
    for (bool interlaced : {false, true}) {
        for (std::uint8_t depth : {1, 2, 4, 8, 16}) {
            files.push_back(images::pngFile({13, 11, depth, 0, interlaced, {}, {}, 1 << 20, seed++}));
            files.push_back(images::pngFile({13, 11, depth, 0, interlaced, {}, {0x01, 0x12}, 1 << 20, seed++}));
            if (depth <= 8) {
                files.push_back(images::pngFile({13, 11, depth, 3, interlaced, palette(1 << depth), {}, 1 << 20, seed++}));
                files.push_back(images::pngFile(
                    {13, 11, depth, 3, interlaced, palette((1 << depth) / 2 + 1), {0, 128, 7}, 1 << 20, seed++}));
            }
            if (depth >= 8) {
                for (std::uint8_t type : {2, 4, 6}) files.push_back(images::pngFile({9, 10, depth, type, interlaced, {}, {}, 1 << 20, seed++}));
                files.push_back(images::pngFile({9, 10, depth, 2, interlaced, {}, {0, 0x12, 0, 0x34, 1, 0xFF}, 1 << 20, seed++}));
            }
        }
    }
    std::printf("PNG kinds decoded unlike libpng (of %zu):", files.size());
    for (const Candidate& c : candidates()) {
        int differ = 0;
        for (const Bytes& png : files) differ += c.decode(png) != decodeLibpng(png) ? 1 : 0;
        std::printf(" %s %d;", c.name, differ);
    }
    std::printf("\n");
}

const bool registered = [] {
    printExactness();
    for (const char* set : {"frames-ours-smooth", "frames-ours-textured", "frames-libpng-smooth",
                            "frames-libpng-textured", "background-1600x1200"}) {
        for (const Candidate& c : candidates()) {
            benchmark::RegisterBenchmark((std::string(set) + "/" + c.name).c_str(), decodeSet, std::string(set), c);
        }
    }
    return true;
}();

}  // namespace
