// Sprite writer speed and memory: a full-size background written as BLK and
// a 100-frame animation written as C16 (with S16 and SPR for comparison).
//
// Peak memory, beyond what was held before the write (input images excluded):
//  - "peak_heap_MiB": heap bytes allocated, counted by this program's own
//    operator new/delete (reserved but untouched capacity counts too);
//  - "peak_rss_MiB": resident memory, from the kernel's high-water mark
//    (reset before each write through /proc/self/clear_refs).

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "BenchImages.h"
#include "dededidid/sprite/compilers/BlkCompiler.h"
#include "dededidid/sprite/compilers/C16Compiler.h"
#include "dededidid/sprite/compilers/S16Compiler.h"
#include "dededidid/sprite/compilers/SprCompiler.h"
#include "dededidid/sprite/util/PaletteTransform.h"
#include "platform/Bitmap.h"

namespace {

// Times the sprite writers and measures the memory each write needs. The replaced global operator
// new and delete send every heap allocation through allocate and release, which keep liveBytes
// (usable bytes now held) and peakBytes (their high-water mark) current. run builds no input
// itself: each benchmark makes its images once, outside the loop, and passes a lambda that calls
// one compiler. Per iteration run pauses timing, resets both peaks to the present level, times one
// write, then keeps the largest rise over that level as a counter.
std::atomic<std::int64_t> liveBytes{0};
// Only ever raised by noteAllocation; run lowers it to the live count before each write, so it
// holds that write's peak.
std::atomic<std::int64_t> peakBytes{0};

void noteAllocation(void* p) {
    // fetch_add returns the total before this block, so the size is added again to get the total
    // after it. Usable size, not the requested size, is counted so that release subtracts exactly
    // the same amount.
    const std::int64_t now = liveBytes.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p))) +
                             static_cast<std::int64_t>(malloc_usable_size(p));
    std::int64_t peak = peakBytes.load();
    // On a failed exchange peak is reloaded; the loop ends once the stored peak is at least now,
    // whether this thread or another put it there.
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
}

void* allocate(std::size_t size) {
    // A zero-byte request must still yield a distinct pointer, and a null from malloc(0) would be
    // taken for failure.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    noteAllocation(p);
    return p;
}

void release(void* p) noexcept {
    if (p == nullptr) return;
    liveBytes.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
    std::free(p);
}

}  // namespace

// Every plain and sized form of new and delete goes through the counting functions, so the live
// count stays balanced.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

namespace {

using ziredoro::platform::Bitmap;
using ziredoro::platform::packRgba;
namespace compilers = ziredoro::dededidid::sprite::compilers;

using ziredoro::bench::spriteFrame;

// A background: smooth gradients with noise, fully opaque.
Bitmap background(int width, int height) {
    Bitmap b(width, height);
    std::uint32_t seed = 11;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Fixed seed, so each run builds the same picture; the top four bits give noise from 0
            // to 15, so blue stays at most 214.
            seed = seed * 1664525u + 1013904223u;
            const int noise = static_cast<int>((seed >> 28) & 15);
            b.set(x, y, packRgba((x / 40) % 256, (y / 10) % 256, (x + y) / 64 % 200 + noise, 255));
        }
    }
    return b;
}

std::vector<Bitmap> animation(int frames, int width, int height) {
    std::vector<Bitmap> out;
    out.reserve(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i) out.push_back(spriteFrame(width, height, static_cast<std::uint32_t>(i + 1)));
    return out;
}

// A "VmRSS"/"VmHWM" line of /proc/self/status in bytes; 0 when unreadable.
std::int64_t statusBytes(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // rfind at position 0 tests for the prefix; stoll skips the spaces and stops before " kB",
        // so "VmHWM:   20480 kB" gives 20971520 bytes.
        if (line.rfind(key + ":", 0) == 0) return std::stoll(line.substr(key.size() + 1)) * 1024;
    }
    return 0;
}

void resetResidentPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    // Writing 5 resets the kernel's VmHWM to the current resident size, so the high-water mark
    // read afterwards covers only the next write.
    clear << "5";
}

template <class Write>
void run(benchmark::State& state, const std::vector<Bitmap>& images, Write&& write) {
    std::int64_t pixels = 0;
    for (const Bitmap& image : images) pixels += static_cast<std::int64_t>(image.size());
    std::size_t fileSize = 0;
    std::int64_t peak = 0;
    std::int64_t peakResident = 0;
    for (auto _ : state) {
        state.PauseTiming();
        resetResidentPeak();
        const std::int64_t residentBefore = statusBytes("VmRSS");
        // The heap already held, images included, is the baseline that each peak is measured
        // against.
        const std::int64_t before = liveBytes.load();
        peakBytes.store(before);
        state.ResumeTiming();
        {
            compilers::ByteArray bytes = write(images);
            fileSize = bytes.size();
            benchmark::DoNotOptimize(bytes.data());
        }
        state.PauseTiming();
        peak = std::max(peak, peakBytes.load() - before);
        // VmHWM minus the resident size before the write gives the extra resident memory; a write
        // that touches no new pages counts 0.
        peakResident = std::max(peakResident, statusBytes("VmHWM") - residentBefore);
        state.ResumeTiming();
    }
    // Items are input pixels, so the rate reported is pixels compiled per second.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * pixels);
    state.counters["file_MiB"] = static_cast<double>(fileSize) / (1024.0 * 1024.0);
    state.counters["peak_heap_MiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
    state.counters["peak_rss_MiB"] = static_cast<double>(peakResident) / (1024.0 * 1024.0);
}

void blkFullBackground(benchmark::State& state) {
    const std::vector<Bitmap> images = {background(8352, 2400)};
    run(state, images, [](const std::vector<Bitmap>& in) {
        return compilers::BLKCompiler::instance().compileSpriteFromLoadedImages(in, true);
    });
}

void c16HundredFrames(benchmark::State& state) {
    // The two benchmark arguments are the frame width and height, as set by Args below.
    const std::vector<Bitmap> images =
        animation(100, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    run(state, images, [](const std::vector<Bitmap>& in) {
        return compilers::C16Compiler::instance().compileSpriteFromLoadedImages(in, false);
    });
}

void s16HundredFrames(benchmark::State& state) {
    const std::vector<Bitmap> images =
        animation(100, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    run(state, images, [](const std::vector<Bitmap>& in) {
        return compilers::S16Compiler::instance().compileSpriteFromLoadedImages(in, false);
    });
}

void sprHundredFrames(benchmark::State& state) {
    const std::vector<Bitmap> images =
        animation(100, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    run(state, images, [](const std::vector<Bitmap>& in) {
        return compilers::SprCompiler::instance().compileSpriteFromLoadedImages(in, false);
    });
}

// Many small sprites recoloured the same way (a compile of a whole breed):
// the recoloured value table is built once, not once per sprite.
void s16SmallRecolouredForC1(benchmark::State& state) {
    const std::vector<Bitmap> images = animation(4, 32, 32);
    const ziredoro::dededidid::sprite::util::PaletteTransform tint(
        ziredoro::dededidid::common::structs::GameVariant::C1, 200, 128, 128);
    run(state, images, [&](const std::vector<Bitmap>& in) {
        return compilers::S16Compiler::instance().compileSpriteFromLoadedImages(
            in, false, ziredoro::dededidid::sprite::util::ColorEncoding::X_565, tint);
    });
}

}  // namespace

BENCHMARK(blkFullBackground)->Unit(benchmark::kMillisecond);
// Each Args pair is one width and height, so every size is a separate run.
BENCHMARK(c16HundredFrames)->Args({144, 150})->Args({640, 480})->Unit(benchmark::kMillisecond);
BENCHMARK(s16HundredFrames)->Args({144, 150})->Args({640, 480})->Unit(benchmark::kMillisecond);
BENCHMARK(sprHundredFrames)->Args({144, 150})->Unit(benchmark::kMillisecond);
// Four 32 x 32 frames compile quickly enough that milliseconds would round to 0.
BENCHMARK(s16SmallRecolouredForC1)->Unit(benchmark::kMicrosecond);
