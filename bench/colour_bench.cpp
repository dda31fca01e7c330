// Per-pixel costs of the colour layer: decoding through a decode table, the
// translating palette, the nearest-colour search, and building a C2 table.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "dededidid/sprite/util/NearestColor.h"
#include "dededidid/sprite/util/ColorPalette.h"
#include "dededidid/sprite/util/PaletteTransform.h"

namespace {

using namespace ziredoro::dededidid::sprite::util;
using ziredoro::dededidid::common::structs::GameVariant;

// Produces deterministic 16-bit pixels from a linear congruential generator seeded with 12345.
// Each pixel keeps bits 16–31 of the state, so every run sees the same input.
std::vector<std::uint16_t> pixels(std::size_t count) {
    std::vector<std::uint16_t> out(count);
    std::uint32_t x = 12345;
    for (auto& p : out) {
        x = x * 1103515245u + 12345u;
        p = static_cast<std::uint16_t>(x >> 16);
    }
    return out;
}

void BM_DecodeTableGet(benchmark::State& state) {
    const auto data = pixels(1 << 20);
    // The table is built once, outside timing, so only lookups are measured: 1,048,576 per
    // iteration.
    const ColorPalettePtr table = ColorEncoding::X_565.toRgbWithTables(false);
    for (auto _ : state) {
        std::uint32_t sum = 0;
        // The sum wraps modulo 2^32. It exists only to keep the lookups from being optimised away.
        for (std::uint16_t p : data) sum += table->get(p);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
}
BENCHMARK(BM_DecodeTableGet);

void BM_TranslatingGet(benchmark::State& state) {
    const auto data = pixels(1 << 14);
    // The translating palette is built once, before the timed loop, so each iteration measures
    // only lookups.
    const ColorPalettePtr palette = PaletteTransform(GameVariant::C1, 150).transform(ColorEncoding::X_565, false);
    for (auto _ : state) {
        std::uint32_t sum = 0;
        for (std::uint16_t p : data) sum += palette->get(p);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
}
BENCHMARK(BM_TranslatingGet);

void BM_GetColorIndex(benchmark::State& state) {
    const auto data = pixels(1 << 14);
    const ColorPalette& c1 = *ColorPalette::C1TransparentBlack();
    for (auto _ : state) {
        std::int32_t sum = 0;
        // Derives three channel values from each pixel: its low byte, its high byte, and the low
        // byte of p * 7. For example, p = 0x1234 gives 0x34, 0x12 and 0x6C (from 0x7F6C).
        for (std::uint16_t p : data) sum += nearestColorIndex(c1, p & 0xFF, p >> 8, (p * 7) & 0xFF, true);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
}
BENCHMARK(BM_GetColorIndex);

void BM_C2TableBuild(benchmark::State& state) {
    const PaletteTransform transform(GameVariant::C2, 200, 90, 128, 40, 170);
    // Every iteration builds a complete new table from the same transform, so only construction is
    // timed and no items are counted.
    for (auto _ : state) benchmark::DoNotOptimize(transform.transform(ColorEncoding::X_565, false));
}
BENCHMARK(BM_C2TableBuild);

}  // namespace
