// Reads and writes of large buffers through the byte-stream cursors, the way
// the sprite decoders and encoders use them (per value and in bulk).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
#include <vector>

#include "io/bytes/ByteStreamReader.h"
#include "io/bytes/ByteStreamWriter.h"

namespace {

using namespace ziredoro::io::bytes;

// Fills the buffer with bytes derived from the index (i * 131 + 7, truncated to 8 bits), so every
// run reads the same data. Index 1 gives 138, and index 2 gives 269 - 256 = 13.
ByteArray makeData(std::size_t n) {
    ByteArray data(n);
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i * 131 + 7);
    return data;
}

// One MiB. Every benchmark here runs on 16 of them.
constexpr int64_t kMiB = 1 << 20;

void BM_ReadUInt16PerValue(benchmark::State& state) {
    // The reader is built once, outside the timed loop. Each iteration starts a cursor at offset 0
    // and returns the lambda's sum.
    MemoryByteStreamReader front(makeData(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) {
        const uint32_t sum = front.readAtPositionReturning(0, [](ByteStreamReaderEx& c) {
            uint32_t s = 0;
            // Counts whole 16-bit values, so an odd trailing byte would never be read.
            const int64_t n = c.size() / 2;
            // The sum wraps modulo 2^32. It exists only so DoNotOptimize depends on every read.
            for (int64_t i = 0; i < n; ++i) s += static_cast<uint32_t>(c.uInt16());
            return s;
        });
        benchmark::DoNotOptimize(sum);
    }
    // Throughput is the whole buffer per iteration, whichever way it was read.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadUInt16PerValue)->Arg(16 * kMiB);

// A run of 16-bit values the way the S16 and C16 readers take it: the bytes
// at once as a view, then each value from its two bytes.
void BM_ReadUInt16Bulk(benchmark::State& state) {
    MemoryByteStreamReader front(makeData(static_cast<std::size_t>(state.range(0))));
    // Allocated outside the timed loop, so only reading and assembling values are measured.
    std::vector<uint16_t> values(static_cast<std::size_t>(state.range(0) / 2));
    for (auto _ : state) {
        front.readAtPositionReturning(0, [&](ByteStreamReaderEx& c) {
            const std::span<const uint8_t> bytes = c.readSpan(static_cast<int32_t>(2 * values.size()));
            for (std::size_t i = 0; i < values.size(); ++i) {
                // Assembles the value low byte first. For example, bytes 0x07 then 0x8A give
                // 0x8A07.
                values[i] = static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
            }
        });
        // Passing the data pointer keeps the stores into `values` from being dropped.
        benchmark::DoNotOptimize(values.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadUInt16Bulk)->Arg(16 * kMiB);

void BM_ReadUInt8PerValue(benchmark::State& state) {
    MemoryByteStreamReader front(makeData(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) {
        const uint32_t sum = front.readAtPositionReturning(0, [](ByteStreamReaderEx& c) {
            uint32_t s = 0;
            for (int64_t i = 0; i < c.size(); ++i) s += static_cast<uint32_t>(c.uInt8());
            return s;
        });
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadUInt8PerValue)->Arg(16 * kMiB);

void BM_ReadSpan(benchmark::State& state) {
    MemoryByteStreamReader front(makeData(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) {
        const uint32_t sum = front.readAtPositionReturning(0, [](ByteStreamReaderEx& c) {
            uint32_t s = 0;
            // One read of the whole buffer as a view. The size is narrowed to int32, which holds
            // 16 MiB.
            for (uint8_t b : c.readSpan(static_cast<int32_t>(c.size()))) s += b;
            return s;
        });
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadSpan)->Arg(16 * kMiB);

// Starting from the default 1000-byte capacity: the cost of growth is included.
void BM_WriteUInt16PerValue(benchmark::State& state) {
    // Each iteration builds a fresh array through writeBytes, so allocation and every growth step
    // are inside the timing.
    const int64_t values = state.range(0) / 2;
    for (auto _ : state) {
        ByteArray out = ByteStreamWriter::writeBytes([&](ByteStreamWriterEx& w) {
            for (int64_t i = 0; i < values; ++i) w.writeUInt16(static_cast<int32_t>(i));
        });
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteUInt16PerValue)->Arg(16 * kMiB);

void BM_WriteUInt8PerValue(benchmark::State& state) {
    for (auto _ : state) {
        ByteArray out = ByteStreamWriter::writeBytes([&](ByteStreamWriterEx& w) {
            // The loop bound is read from the state on every pass, unlike the hoisted count in the
            // 16-bit writer.
            for (int64_t i = 0; i < state.range(0); ++i) w.writeUInt8(static_cast<int32_t>(i));
        });
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteUInt8PerValue)->Arg(16 * kMiB);

void BM_WriteUInt16Bulk(benchmark::State& state) {
    std::vector<uint16_t> values(static_cast<std::size_t>(state.range(0) / 2));
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<uint16_t>(i);
    for (auto _ : state) {
        ByteArray out = ByteStreamWriter::writeBytes([&](ByteStreamWriterEx& w) {
            // In rows, as an encoder emits them.
            constexpr std::size_t kRow = 640;
            // Writes chunks of at most 640 values, and the last chunk takes what remains. For
            // 8,388,608 values that is 13,107 full rows and a final one of 128.
            for (std::size_t at = 0; at < values.size(); at += kRow) {
                w.writeUInt16Each(std::span<const uint16_t>(values).subspan(at, std::min(kRow, values.size() - at)));
            }
        });
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteUInt16Bulk)->Arg(16 * kMiB);

// Many small blocks through one front's lock.
void BM_MemoryWriterBlocks(benchmark::State& state) {
    for (auto _ : state) {
        // A new front is constructed with 0 in every iteration, so its construction and growth are
        // timed too.
        MemoryByteStreamWriter front(0);
        for (int64_t i = 0; i < state.range(0); ++i) {
            // Each call writes a block of four bytes. There are 262,144 calls per iteration.
            front.write([i](ByteStreamWriterEx& w) { w.writeUInt32(static_cast<int32_t>(i)); });
        }
        benchmark::DoNotOptimize(front.bytes().size());
    }
    // Reports write calls as items rather than bytes, since per-call overhead is what is measured.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MemoryWriterBlocks)->Arg(1 << 18);

}  // namespace
