// Decoding speed of the sprite readers: many-frame C16 and S16 sprites, a
// full-size BLK background, many small files (per-file overhead), and a C16
// decoded with a recolouring transform. Fixtures are built from the file
// layouts by the tests' sprite-file builders.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "dededidid/common/structs/GameVariant.h"
#include "dededidid/sprite/parsers/BlkSpriteFile.h"
#include "dededidid/sprite/parsers/C16SpriteFile.h"
#include "dededidid/sprite/parsers/S16SpriteFile.h"
#include "dededidid/sprite/util/PaletteTransform.h"
#include "support/SpriteFiles.h"

namespace {

using namespace ziredoro::dededidid::sprite;
using ziredoro::io::bytes::ByteArray;
using ziredoro::io::bytes::MemoryByteStreamReader;
namespace sprites = ziredoro::test::sprites;

using SharedBytes = std::shared_ptr<const ByteArray>;

SharedBytes shared(ByteArray bytes) { return std::make_shared<const ByteArray>(std::move(bytes)); }

// The fixtures' pseudo-random values (the files keep their low 16 bits).
std::uint32_t next(std::uint32_t& value) { return value = value * 1103515245u + 12345u; }

// C16 frames of w x h whose rows alternate transparent and colour runs of 16.
SharedBytes c16Sprite(int frames, int w, int h) {
    std::vector<sprites::C16Frame> all;
    std::uint32_t value = 1;
    for (int f = 0; f < frames; ++f) {
        sprites::C16Frame frame{w, {}};
        for (int y = 0; y < h; ++y) {
            std::vector<sprites::C16Run> runs;
            for (int x = 0; x < w;) {
                const int n = std::min(16, w - x);
                if ((x / 16) % 2 == 0) {
                    runs.push_back(sprites::C16Run::transparent(static_cast<std::uint32_t>(n)));
                } else {
                    std::vector<std::uint32_t> colours(static_cast<std::size_t>(n));
                    for (std::uint32_t& c : colours) c = next(value);
                    runs.push_back(sprites::C16Run::of(std::move(colours)));
                }
                x += n;
            }
            frame.rows.push_back(std::move(runs));
        }
        all.push_back(std::move(frame));
    }
    return shared(sprites::c16File(3, all));
}

SharedBytes s16Sprite(int frames, int w, int h) {
    std::vector<sprites::RawFrame> all;
    std::uint32_t value = 7;
    for (int f = 0; f < frames; ++f) {
        sprites::RawFrame frame{w, h, std::vector<std::uint32_t>(static_cast<std::size_t>(w) * static_cast<std::size_t>(h))};
        for (std::uint32_t& v : frame.values) v = next(value);
        all.push_back(std::move(frame));
    }
    return shared(sprites::s16File(1, all));
}

SharedBytes blkBackground(std::uint32_t wide, std::uint32_t high) {
    std::uint32_t value = 3;
    return shared(sprites::blkFile(1, wide, high, [&value](std::uint32_t, std::uint32_t, std::uint32_t) {
        return next(value) | 1;
    }));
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

// 65,534 frames alternating between one read where the cursor stands (1 x 1,
// after the table) and one read from its own range: 0 x 1 frames that point
// back into the table, so each range runs from there to the next in-place
// frame, about the whole 524 KB table. Ranges are read as views; copying each
// would move some 17 GB per file.
SharedBytes c16AlternatingRanges() {
    const std::uint32_t pairs = 32767;
    ziredoro::test::ByteBuilder b;
    b.u32(3).u16(2 * pairs);
    const std::size_t first = 6 + 16 * static_cast<std::size_t>(pairs);
    for (std::uint32_t k = 0; k < pairs; ++k) {
        b.u32(first + 6 * static_cast<std::size_t>(k)).u16(1).u16(1);
        b.u32(6).u16(0).u16(1);  // its one row is just a row terminator
    }
    for (std::uint32_t k = 0; k < pairs; ++k) b.u16(3).u16(k + 1).u16(0);
    return shared(b.u16(0).build());
}

void BM_C16_AlternatingRanges(benchmark::State& state) {
    const SharedBytes bytes = c16AlternatingRanges();
    for (auto _ : state) {
        parsers::C16SpriteFile sprite(std::make_shared<MemoryByteStreamReader>(bytes), false);
        benchmark::DoNotOptimize(sprite.frames()->data());
    }
    state.SetItemsProcessed(state.iterations() * 65534);
}
BENCHMARK(BM_C16_AlternatingRanges)->Unit(benchmark::kMillisecond);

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
