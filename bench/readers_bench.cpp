// Decoding speed of the sprite readers: many-frame C16 and S16 sprites, a
// full-size BLK background, many small files (per-file overhead), and a C16
// decoded with a recolouring transform. Fixtures are built here from the
// file layouts.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "dededidid/common/structs/GameVariant.h"
#include "dededidid/sprite/parsers/BlkSpriteFile.h"
#include "dededidid/sprite/parsers/C16SpriteFile.h"
#include "dededidid/sprite/parsers/S16SpriteFile.h"
#include "dededidid/sprite/util/PaletteTransform.h"
#include "support/ByteBuilder.h"

namespace {

using namespace ziredoro::dededidid::sprite;
using ziredoro::io::bytes::ByteArray;
using ziredoro::io::bytes::MemoryByteStreamReader;
using ziredoro::test::ByteBuilder;

using SharedBytes = std::shared_ptr<const ByteArray>;

// C16 frames of w x h whose rows alternate transparent and colour runs of 16.
SharedBytes c16Sprite(int frames, int w, int h) {
    ByteBuilder b;
    b.u32(3).u16(static_cast<std::uint64_t>(frames));
    std::vector<std::size_t> entries;
    for (int f = 0; f < frames; ++f) {
        entries.push_back(b.size());
        b.u32(0).u16(static_cast<std::uint64_t>(w)).u16(static_cast<std::uint64_t>(h));
        for (int r = 1; r < h; ++r) b.u32(0);
    }
    std::uint32_t value = 1;
    for (int f = 0; f < frames; ++f) {
        b.patchU32(entries[static_cast<std::size_t>(f)], b.size());
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w;) {
                const int n = std::min(16, w - x);
                if ((x / 16) % 2 == 0) {
                    b.u16(static_cast<std::uint64_t>(n) << 1);
                } else {
                    b.u16((static_cast<std::uint64_t>(n) << 1) | 1);
                    for (int k = 0; k < n; ++k) b.u16(value = value * 1103515245u + 12345u);
                }
                x += n;
            }
            b.u16(0);
        }
        b.u16(0);
    }
    return std::make_shared<const ByteArray>(b.build());
}

SharedBytes s16Sprite(int frames, int w, int h) {
    ByteBuilder b;
    b.u32(1).u16(static_cast<std::uint64_t>(frames));
    const std::size_t pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    for (int f = 0; f < frames; ++f) {
        b.u32(6 + 8 * static_cast<std::size_t>(frames) + 2 * pixels * static_cast<std::size_t>(f))
            .u16(static_cast<std::uint64_t>(w))
            .u16(static_cast<std::uint64_t>(h));
    }
    std::uint32_t value = 7;
    for (std::size_t i = 0; i < pixels * static_cast<std::size_t>(frames); ++i) b.u16(value = value * 1103515245u + 12345u);
    return std::make_shared<const ByteArray>(b.build());
}

SharedBytes blkBackground(std::uint32_t wide, std::uint32_t high) {
    ByteBuilder b;
    const std::uint32_t count = wide * high;
    b.u32(1).u16(wide).u16(high).u16(count);
    const std::size_t first = 10 + 8 * static_cast<std::size_t>(count);
    for (std::uint32_t i = 0; i < count; ++i) b.u32(first + 32768 * static_cast<std::size_t>(i) - 4).u16(128).u16(128);
    std::uint32_t value = 3;
    for (std::size_t i = 0; i < static_cast<std::size_t>(count) * 128 * 128; ++i) {
        b.u16((value = value * 1103515245u + 12345u) | 1);
    }
    return std::make_shared<const ByteArray>(b.build());
}

void BM_C16_100Frames(benchmark::State& state) {
    const SharedBytes bytes = c16Sprite(100, 200, 150);
    for (auto _ : state) {
        parsers::C16SpriteFile sprite(std::make_shared<MemoryByteStreamReader>(bytes), false);
        benchmark::DoNotOptimize(sprite.frames()->data());
    }
    state.SetItemsProcessed(state.iterations() * 100);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes->size()));
}
BENCHMARK(BM_C16_100Frames)->Unit(benchmark::kMillisecond);

void BM_C16_100Frames_C1Transform(benchmark::State& state) {
    const SharedBytes bytes = c16Sprite(100, 200, 150);
    const util::PaletteTransform transform(ziredoro::dededidid::common::structs::GameVariant::C1, 40, 200, 90);
    for (auto _ : state) {
        parsers::C16SpriteFile sprite(std::make_shared<MemoryByteStreamReader>(bytes), false, transform);
        benchmark::DoNotOptimize(sprite.frames()->data());
    }
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_C16_100Frames_C1Transform)->Unit(benchmark::kMillisecond);

void BM_S16_100Frames(benchmark::State& state) {
    const SharedBytes bytes = s16Sprite(100, 200, 150);
    for (auto _ : state) {
        parsers::S16SpriteFile sprite(std::make_shared<MemoryByteStreamReader>(bytes), false);
        benchmark::DoNotOptimize(sprite.frames()->data());
    }
    state.SetItemsProcessed(state.iterations() * 100);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes->size()));
}
BENCHMARK(BM_S16_100Frames)->Unit(benchmark::kMillisecond);

// Per-file cost: one small one-frame S16 per reader.
void BM_S16_SmallFiles(benchmark::State& state) {
    const SharedBytes bytes = s16Sprite(1, 32, 32);
    for (auto _ : state) {
        parsers::S16SpriteFile sprite(std::make_shared<MemoryByteStreamReader>(bytes), true);
        benchmark::DoNotOptimize(sprite.frames()->data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_S16_SmallFiles);

// A full-size background: 66 x 19 cells (8448 x 2432 pixels).
void BM_BlkBackground(benchmark::State& state) {
    const SharedBytes bytes = blkBackground(66, 19);
    for (auto _ : state) {
        parsers::BlkSpriteFile sprite(std::make_shared<MemoryByteStreamReader>(bytes));
        benchmark::DoNotOptimize(sprite.frames()->data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes->size()));
}
BENCHMARK(BM_BlkBackground)->Unit(benchmark::kMillisecond);

}  // namespace
