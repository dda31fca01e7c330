// Writes the sample sprites of examples/ with the project's own sprite
// writers, from pictures drawn here; and, for benchmarks, a corpus of many
// C16 and S16 files.
//
//   make_examples <folder>
//       walker.spr (C1 palette), ball_555.s16, ball_565.s16, flame.c16 and
//       garden.blk, a background of 2 x 1 cells.
//   make_examples --corpus <folder> <files> [frames] [size] [height]
//       <files> C16 files and <files> S16 files (565) named corpus_NNNN.*,
//       each with [frames] frames (default 16) of [size] x [height] pixels
//       (default 96; the height defaults to the size).
//   make_examples --frames <folder> <frames> <width> <height> [grain]
//       <frames> PNG pictures frame_NNNN.png of width x height, the frames
//       of a flame, for timing `compile`; a grain (default 0) roughens its
//       colours by up to that much, like painted art.
//
// The output is the same on every run: nothing here is random.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <span>
#include <string>
#include <vector>

#include "dededidid/sprite/compilers/BlkCompiler.h"
#include "dededidid/sprite/compilers/C16Compiler.h"
#include "dededidid/sprite/compilers/S16Compiler.h"
#include "dededidid/sprite/compilers/SprCompiler.h"
#include "dededidid/sprite/util/ColorEncoding.h"
#include "platform/Bitmap.h"
#include "platform/image/ImageCodec.h"

namespace {

using ziredoro::platform::Bitmap;
using ziredoro::platform::packRgba;
using ziredoro::dededidid::sprite::util::ColorEncoding;
namespace compilers = ziredoro::dededidid::sprite::compilers;

constexpr double PI = 3.14159265358979323846;

int clampByte(double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 255.0))); }

void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::cerr << "Could not write " << path << "\n";
        std::exit(1);
    }
}

// A shaded ball on a transparent ground, bouncing over the frames.
std::vector<Bitmap> ballFrames(int width, int height, int frames, double hue) {
    std::vector<Bitmap> out;
    for (int f = 0; f < frames; ++f) {
        Bitmap image(width, height);
        const double phase = static_cast<double>(f) / frames;
        const double radius = std::min(width, height) * 0.3;
        const double cx = width * 0.5;
        const double cy = height - radius - 1 - std::fabs(std::sin(phase * PI)) * (height - 2 * radius - 2);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const double dx = (x + 0.5 - cx) / radius;
                const double dy = (y + 0.5 - cy) / radius;
                const double d2 = dx * dx + dy * dy;
                if (d2 > 1.0) continue;
                // Light from the upper left.
                const double light = std::clamp(0.35 + 0.65 * (1.0 - std::hypot(dx + 0.4, dy + 0.4) / 1.6), 0.1, 1.0);
                const double r = 127.5 + 127.5 * std::cos(2 * PI * hue);
                const double g = 127.5 + 127.5 * std::cos(2 * PI * (hue - 1.0 / 3));
                const double b = 127.5 + 127.5 * std::cos(2 * PI * (hue - 2.0 / 3));
                image.set(x, y, packRgba(clampByte(r * light + 40 * light * light), clampByte(g * light),
                                         clampByte(b * light), 255));
            }
        }
        out.push_back(std::move(image));
    }
    return out;
}

// A flickering flame: opaque in its core, nothing around it (long
// transparent runs for the C16 run-length coding).
std::vector<Bitmap> flameFrames(int width, int height, int frames, int seed) {
    std::vector<Bitmap> out;
    for (int f = 0; f < frames; ++f) {
        Bitmap image(width, height);
        const double t = 2 * PI * f / frames;
        for (int y = 0; y < height; ++y) {
            const double v = 1.0 - static_cast<double>(y) / height;  // 1 at the top
            const double sway = std::sin(t + v * 5.0 + seed) * width * 0.08 * v;
            const double halfWidth = width * 0.32 * std::sqrt(std::max(0.0, 1.0 - v)) * (0.85 + 0.15 * std::sin(t * 2 + v * 9));
            for (int x = 0; x < width; ++x) {
                const double dx = std::fabs(x + 0.5 - width * 0.5 - sway);
                if (dx > halfWidth || halfWidth <= 0.0) continue;
                const double heat = (1.0 - dx / halfWidth) * (1.0 - v * 0.7);
                image.set(x, y, packRgba(clampByte(200 + 55 * heat), clampByte(40 + 215 * heat * heat),
                                         clampByte(20 * heat + 235 * std::pow(heat, 6)), 255));
            }
        }
        out.push_back(std::move(image));
    }
    return out;
}

// A little walking figure, drawn in a handful of flat colours (SPR frames
// hold C1 palette indices).
std::vector<Bitmap> walkerFrames(int frames) {
    const int w = 24;
    const int h = 32;
    std::vector<Bitmap> out;
    auto rect = [](Bitmap& image, int x0, int y0, int x1, int y1, std::uint32_t colour) {
        for (int y = std::max(0, y0); y < std::min(image.height(), y1); ++y)
            for (int x = std::max(0, x0); x < std::min(image.width(), x1); ++x) image.set(x, y, colour);
    };
    const std::uint32_t skin = packRgba(240, 192, 144, 255);
    const std::uint32_t shirt = packRgba(48, 96, 200, 255);
    const std::uint32_t trousers = packRgba(64, 48, 32, 255);
    const std::uint32_t hair = packRgba(120, 64, 16, 255);
    for (int f = 0; f < frames; ++f) {
        Bitmap image(w, h);
        const int step = static_cast<int>(std::lround(3 * std::sin(2 * PI * f / frames)));
        rect(image, 8, 1, 16, 3, hair);
        rect(image, 8, 3, 16, 10, skin);
        rect(image, 7, 10, 17, 20, shirt);
        rect(image, 4, 11 + step / 2, 7, 19 + step / 2, skin);
        rect(image, 17, 11 - step / 2, 20, 19 - step / 2, skin);
        rect(image, 8 + step, 20, 11 + step, 31, trousers);
        rect(image, 13 - step, 20, 16 - step, 31, trousers);
        out.push_back(std::move(image));
    }
    return out;
}

// A background of sky, hills and a sun: 256 x 128, two BLK cells.
Bitmap gardenImage() {
    const int w = 256;
    const int h = 128;
    Bitmap image(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double v = static_cast<double>(y) / h;
            double r = 90 + 100 * v;
            double g = 150 + 80 * v;
            double b = 250 - 30 * v;
            const double sun = std::hypot(x - 200.0, y - 30.0);
            if (sun < 16) {
                r = 255;
                g = 230;
                b = 90;
            }
            const double hill = 80 + 14 * std::sin(x / 23.0) + 8 * std::sin(x / 7.0 + 1.3);
            if (y > hill) {
                const double shade = 0.7 + 0.3 * std::sin(x / 11.0 + y / 5.0);
                r = 40 * shade;
                g = 150 * shade;
                b = 50 * shade;
            }
            image.set(x, y, packRgba(clampByte(r), clampByte(g), clampByte(b), 255));
        }
    }
    return image;
}

int makeSamples(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    writeFile(folder / "walker.spr",
              compilers::SprCompiler::instance().compileSpriteFromLoadedImages(walkerFrames(6), false));
    const std::vector<Bitmap> ball = ballFrames(40, 40, 8, 0.05);
    writeFile(folder / "ball_555.s16",
              compilers::S16Compiler::instance().compileSpriteFromLoadedImages(ball, false, ColorEncoding::X_555));
    writeFile(folder / "ball_565.s16",
              compilers::S16Compiler::instance().compileSpriteFromLoadedImages(ball, false, ColorEncoding::X_565));
    writeFile(folder / "flame.c16", compilers::C16Compiler::instance().compileSpriteFromLoadedImages(
                                        flameFrames(48, 48, 8, 0), false, ColorEncoding::X_565));
    const std::vector<Bitmap> garden{gardenImage()};
    writeFile(folder / "garden.blk",
              compilers::BLKCompiler::instance().compileSpriteFromLoadedImages(garden, false, ColorEncoding::X_565));
    return 0;
}

int makeCorpus(const std::filesystem::path& folder, int files, int frames, int width, int height) {
    std::filesystem::create_directories(folder);
    for (int i = 0; i < files; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "corpus_%04d", i);
        writeFile(folder / (std::string(name) + ".c16"), compilers::C16Compiler::instance().compileSpriteFromLoadedImages(
                                                             flameFrames(width, height, frames, i), false, ColorEncoding::X_565));
        writeFile(folder / (std::string(name) + ".s16"),
                  compilers::S16Compiler::instance().compileSpriteFromLoadedImages(
                      ballFrames(width, height, frames, (i % 17) / 17.0), false, ColorEncoding::X_565));
    }
    return 0;
}

// PNG pictures for `compile`: frame_NNNN.png, a flame of width x height
// flickering over the frames; a `grain` above 0 moves every channel of every
// flame pixel by up to that much either way, like painted art.
int makeFrames(const std::filesystem::path& folder, int frames, int width, int height, int grain) {
    std::filesystem::create_directories(folder);
    std::vector<Bitmap> images = flameFrames(width, height, frames, 0);
    std::uint32_t state = 0x9E3779B9u;
    const auto jitter = [&state, grain](int channel) {
        state = state * 22695477u + 1u;
        const int offset = static_cast<int>((state >> 16) % static_cast<std::uint32_t>(2 * grain + 1)) - grain;
        return std::clamp(channel + offset, 0, 255);
    };
    for (Bitmap& image : images) {
        if (grain == 0) break;
        for (std::size_t p = 0; p < image.size(); ++p) {
            const std::uint32_t c = image.get(static_cast<int>(p));
            if ((c >> 24) == 0) continue;
            // One channel after another: the order of a call's arguments is not fixed.
            const int r = jitter(static_cast<int>(c & 0xFF));
            const int g = jitter(static_cast<int>((c >> 8) & 0xFF));
            const int b = jitter(static_cast<int>((c >> 16) & 0xFF));
            image.set(static_cast<int>(p), packRgba(r, g, b, 255));
        }
    }
    for (int i = 0; i < frames; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "frame_%04d.png", i);
        writeFile(folder / name, ziredoro::platform::image::encodePng(images[static_cast<std::size_t>(i)]));
    }
    return 0;
}

int usage() {
    std::cerr << "usage: make_examples <folder>\n"
                 "       make_examples --corpus <folder> <files> [frames] [size] [height]\n"
                 "       make_examples --frames <folder> <frames> <width> <height> [grain]\n";
    return 2;
}

int positive(const char* text) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 1 || value > 100000) {
        std::cerr << "Not a count from 1 to 100000: " << text << "\n";
        std::exit(2);
    }
    return static_cast<int>(value);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] != "--corpus") return makeSamples(args[0]);
    if (args.size() >= 3 && args.size() <= 6 && args[0] == "--corpus") {
        const int files = positive(args[2].c_str());
        const int frames = args.size() > 3 ? positive(args[3].c_str()) : 16;
        const int size = args.size() > 4 ? positive(args[4].c_str()) : 96;
        const int height = args.size() > 5 ? positive(args[5].c_str()) : size;
        if (size > 4096 || height > 4096) return usage();
        return makeCorpus(args[1], files, frames, size, height);
    }
    if ((args.size() == 5 || args.size() == 6) && args[0] == "--frames") {
        const int frames = positive(args[2].c_str());
        const int width = positive(args[3].c_str());
        const int height = positive(args[4].c_str());
        const int grain = args.size() > 5 && args[5] != "0" ? positive(args[5].c_str()) : 0;
        if (width > 4096 || height > 4096 || grain > 255) return usage();
        return makeFrames(args[1], frames, width, height, grain);
    }
    return usage();
}
