/*
 * Tests a memory byte writer that writes little-endian values behind a cursor, and the two front
 * ends built on it. The cursor keeps a mark whose position, reported by size(), decides how much
 * of the written data bytes() returns. Small factories wrap single writes as Op lambdas, and a
 * table of cases replays them against fresh writers of several starting capacities. Later tests
 * cover refused sizes, the static writeBytes call, and a shared MemoryByteStreamWriter whose
 * blocks run one at a time across threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "io/bytes/BytesTestUtil.h"
#include "io/bytes/ByteStreamWriter.h"

namespace ziredoro::io::bytes {
namespace {

using internal::MemoryByteStreamWriterEx;
using test::throwsWith;
using Op = std::function<void(ByteStreamWriterEx&)>;

// Each factory captures its argument by value, so the lambda outlives the call; values go in as
// int32 and are cut to width by the writer.
Op u8(int32_t v) {
    return [v](ByteStreamWriterEx& w) { w.writeUInt8(v); };
}
Op u16(int32_t v) {
    return [v](ByteStreamWriterEx& w) { w.writeUInt16(v); };
}
Op u32(int32_t v) {
    return [v](ByteStreamWriterEx& w) { w.writeUInt32(v); };
}
Op raw(ByteArray bytes) {
    return [bytes](ByteStreamWriterEx& w) { w.write(bytes); };
}
Op u16s(std::vector<int32_t> values) {
    return [values](ByteStreamWriterEx& w) { w.writeUInt16s(values); };
}
// Same call as u16s with 16-bit elements, so both element types of writeUInt16s are covered.
Op u16sNarrow(std::vector<uint16_t> values) {
    return [values](ByteStreamWriterEx& w) { w.writeUInt16s(values); };
}
Op u16Each(std::vector<uint16_t> values) {
    return [values](ByteStreamWriterEx& w) { w.writeUInt16Each(values); };
}

// ops run in order on one writer; size is the expected size(), which is -1 before any write, and
// bytes the expected bytes().
struct MarkCase {
    const char* name;
    std::vector<Op> ops;
    int64_t size;
    ByteArray bytes;
};

// The write mark: single-byte writes leave the mark ON their last byte, every
// other write puts it past the end of what it wrote.
TEST(WriterCursor, WriteMarkSequences) {
    // Example, "16-bit run then 16-bit": the run writes 2,1,4,3 at offsets 0 to 3 but leaves the
    // mark at 3; u16(0) still goes to offsets 4 and 5, so the mark becomes 6 and byte 3 is kept.
    const std::vector<MarkCase> cases = {
        {"fresh", {}, -1, {}},
        {"one byte", {u8(0xAB)}, 0, {}},
        {"three bytes", {u8(1), u8(2), u8(3)}, 2, {1, 2}},
        {"byte then empty write", {u8(7), raw({})}, 1, {7}},
        {"byte then 16-bit", {u8(1), u16(0x0302)}, 3, {1, 2, 3}},
        {"array", {raw({1, 2, 3})}, 3, {1, 2, 3}},
        {"16-bit", {u16(0x1234)}, 2, {0x34, 0x12}},
        {"16-bit drops high bits", {u16(0x12345)}, 2, {0x45, 0x23}},
        {"32-bit", {u32(0x0A0B0C0D)}, 4, {0x0D, 0x0C, 0x0B, 0x0A}},
        {"32-bit of -1", {u32(-1)}, 4, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"byte drops high bits", {u8(0x1FF), raw({})}, 1, {0xFF}},
        {"16-bit run", {u16s({0x0102, 0x0304})}, 3, {2, 1, 4}},
        {"16-bit run then 16-bit", {u16s({0x0102, 0x0304}), u16(0)}, 6, {2, 1, 4, 3, 0, 0}},
        {"narrow 16-bit run", {u16sNarrow({0x0102, 0x0304})}, 3, {2, 1, 4}},
        {"negative in a run", {u16s({-2}), raw({})}, 2, {0xFE, 0xFF}},
        {"empty run changes nothing", {raw({9}), u16s({})}, 1, {9}},
        {"empty run after a byte", {u8(5), u16s({})}, 0, {}},
        {"16-bit each", {u16Each({0x0102, 0x0304})}, 4, {2, 1, 4, 3}},
        {"16-bit each, empty", {u8(5), u16Each({})}, 0, {}},
        {"mark never moves back", {raw({1, 2, 3}), u8(4)}, 3, {1, 2, 3}},
        {"byte after run", {u16s({0x0102}), u8(3), u32(0)}, 7, {2, 1, 3, 0, 0, 0, 0}},
    };
    // Capacities 0 and 1 force growth during the first writes, while 1000 never grows; every case
    // must give the same result at all three.
    for (int32_t initial : {0, 1, 1000}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " / capacity " + std::to_string(initial));
            MemoryByteStreamWriterEx writer(initial);
            for (const auto& op : c.ops) op(writer);
            EXPECT_EQ(writer.size(), c.size);
            EXPECT_EQ(writer.bytes(), c.bytes);
            // Taken without a copy: the same bytes, and a fresh cursor left.
            EXPECT_EQ(writer.takeBytes(), c.bytes);
            // Besides the size going back to -1, the next write landing at offset 0 shows the
            // cursor itself was reset.
            EXPECT_EQ(writer.size(), -1);
            writer.writeUInt16(0x0201);
            EXPECT_EQ(writer.bytes(), (ByteArray{1, 2}));
        }
    }
}

// Every write hands back the same writer, so calls can be chained.
TEST(WriterCursor, WritesReturnTheCursor) {
    MemoryByteStreamWriterEx writer(0);
    const std::vector<int32_t> values{1};
    EXPECT_EQ(&writer.writeUInt8(1), &writer);
    EXPECT_EQ(&writer.writeUInt16(1), &writer);
    EXPECT_EQ(&writer.writeUInt32(1), &writer);
    EXPECT_EQ(&writer.write(ByteArray{1}), &writer);
    EXPECT_EQ(&writer.writeUInt16s(values), &writer);
}

// Many small writes across many growths keep every byte in place.
TEST(WriterCursor, LargeOutputThroughGrowth) {
    // Starting at capacity 0, each pass adds 5 bytes and every 1000th pass adds 600 more: 20000 ×
    // 5 + 20 × 600 = 112000 bytes in all.
    MemoryByteStreamWriterEx writer(0);
    ByteArray expected;
    std::vector<uint16_t> run(300);
    for (int i = 0; i < 20000; ++i) {
        writer.writeUInt8(i);
        expected.push_back(static_cast<uint8_t>(i));
        writer.writeUInt32(i * 31);
        // The expected 32-bit value is split low byte first, shifting right by 0, 8, 16 and 24
        // bits.
        for (int k = 0; k < 4; ++k) expected.push_back(static_cast<uint8_t>(static_cast<uint32_t>(i * 31) >> (8 * k)));
        if (i % 1000 == 0) {
            for (std::size_t k = 0; k < run.size(); ++k) run[k] = static_cast<uint16_t>(i + k);
            writer.writeUInt16Each(run);
            for (uint16_t v : run) expected.push_back(static_cast<uint8_t>(v)), expected.push_back(v >> 8);
        }
    }
    EXPECT_EQ(writer.size(), static_cast<int64_t>(expected.size()));
    EXPECT_EQ(writer.bytes(), expected);
}

TEST(WriterCursor, Refusals) {
    EXPECT_TRUE(throwsWith([] { MemoryByteStreamWriterEx w(-1); }, "IllegalArgumentException",
                           "Buffer size cannot be negative: -1"));
    // The second argument is the growth step; both zero and negative steps are refused.
    EXPECT_TRUE(throwsWith([] { MemoryByteStreamWriterEx w(10, 0); }, "IllegalArgumentException",
                           "Buffer growth step must be positive: 0"));
    EXPECT_THROW(MemoryByteStreamWriterEx(10, -500), IllegalArgumentException);

    // Past the 2 GiB limit: refused before anything is touched (the span is
    // never read, so it need not be backed by real memory).
    MemoryByteStreamWriterEx writer(16);
    writer.write(ByteArray{1, 2, 3});
    const uint8_t one = 0;
    const std::span<const uint8_t> huge(&one, std::size_t{1} << 31);
    EXPECT_THROW(writer.write(huge), IllegalArgumentException);
    static const uint16_t zero = 0;
    // 2^30 values of 16 bits also make 2 GiB of output.
    const std::span<const uint16_t> hugeRun(&zero, std::size_t{1} << 30);
    EXPECT_THROW(writer.writeUInt16s(hugeRun), IllegalArgumentException);
    // A size of 3, and the next write landing at offset 3, show that neither refusal moved the
    // cursor.
    EXPECT_EQ(writer.size(), 3);
    writer.writeUInt16(0x0504);
    EXPECT_EQ(writer.bytes(), (ByteArray{1, 2, 3, 4, 5}));
}

// --- fronts ---------------------------------------------------------------

TEST(WriterFront, WriteBytes) {
    // writeBytes returns bytes(), so a block that ends with a single byte loses that byte: here
    // {1,2,3} comes back as {1,2}.
    EXPECT_EQ(ByteStreamWriter::writeBytes([](ByteStreamWriterEx&) {}), ByteArray{});
    EXPECT_EQ(ByteStreamWriter::writeBytes(0, [](ByteStreamWriterEx& w) { w.write(ByteArray{7, 8, 9}); }),
              (ByteArray{7, 8, 9}));
    EXPECT_EQ(ByteStreamWriter::writeBytes([](ByteStreamWriterEx& w) {
                  w.write(ByteArray{1, 2});
                  w.writeUInt8(3);
              }),
              (ByteArray{1, 2}));

    bool ran = false;
    // A negative capacity fails before the block is called.
    EXPECT_THROW(ByteStreamWriter::writeBytes(-1, [&](ByteStreamWriterEx&) { ran = true; }),
                 IllegalArgumentException);
    EXPECT_FALSE(ran);
    struct Marker {};
    // An exception thrown inside the block reaches the caller as its own type and is not wrapped.
    EXPECT_THROW(ByteStreamWriter::writeBytes([](ByteStreamWriterEx& w) {
                     w.writeUInt16(1);
                     throw Marker{};
                 }),
                 Marker);
}

TEST(WriterFront, MemoryWriterConcatenatesBlocks) {
    MemoryByteStreamWriter front(0);
    EXPECT_EQ(front.bytes(), ByteArray{});
    front.write([](ByteStreamWriterEx& w) { w.write(ByteArray{1, 2}); });
    // 0x0403 comes out as 3,4 after the earlier 1,2, so each block continues where the last one
    // stopped.
    front.write([](ByteStreamWriterEx& w) { w.writeUInt16(0x0403); });
    EXPECT_EQ(front.bytes(), (ByteArray{1, 2, 3, 4}));

    // A failing block: its exception reaches the caller, the lock is released,
    // and what it wrote stays.
    EXPECT_THROW(front.write([](ByteStreamWriterEx& w) {
        w.write(ByteArray{5});
        throw IllegalArgumentException(std::string("stop"));
    }),
                 IllegalArgumentException);
    front.write([](ByteStreamWriterEx& w) { w.write(ByteArray{6}); });
    EXPECT_EQ(front.bytes(), (ByteArray{1, 2, 3, 4, 5, 6}));
    // The mark rule holds across blocks too.
    front.write([](ByteStreamWriterEx& w) { w.writeUInt8(7); });
    // The 7 sits on the mark, so bytes() leaves it out.
    EXPECT_EQ(front.bytes(), (ByteArray{1, 2, 3, 4, 5, 6}));
}

TEST(WriterFront, CursorThatCannotBeMade) {
    // The constructor accepts -5. Each write and each bytes() call then fails with the same
    // message on every try, and the block never runs.
    MemoryByteStreamWriter front(-5);
    int ran = 0;
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(throwsWith([&] { front.write([&](ByteStreamWriterEx&) { ++ran; }); },
                               "IllegalArgumentException", "Buffer size cannot be negative: -5"));
        EXPECT_TRUE(throwsWith([&] { front.bytes(); }, "IllegalArgumentException",
                               "Buffer size cannot be negative: -5"));
    }
    EXPECT_EQ(ran, 0);
}

TEST(WriterFrontConcurrency, ConcurrentBlocksRunOneAtATimeAndKeepTheirBytesTogether) {
    // Each record is 2 + 2 + 4 + 1 = 9 bytes, so 16 × 200 × 9 = 28800 bytes are expected.
    constexpr int kThreads = 16;
    constexpr int kBlocks = 200;
    constexpr int kRecord = 9;  // id (16-bit), block number (16-bit), then 5 id bytes
    MemoryByteStreamWriter front(0);
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int b = 0; b < kBlocks; ++b) {
                front.write([&](ByteStreamWriterEx& w) {
                    // A block that finds the counter already above zero started while another
                    // block was still running.
                    if (inside.fetch_add(1) != 0) ++overlaps;
                    w.writeUInt16(t);
                    w.writeUInt16(b);
                    for (int k = 0; k < 4; ++k) w.writeUInt8(t);
                    // Yielding partway through a block widens the window in which another thread
                    // could get in.
                    if (b % 7 == 0) std::this_thread::yield();
                    // Ending with an array write puts the mark past the record; a single-byte
                    // write here would leave the last record's final byte out of bytes().
                    w.write(ByteArray{static_cast<uint8_t>(t)});
                    inside.fetch_sub(1);
                });
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(overlaps.load(), 0);

    const ByteArray out = front.bytes();
    // This is an ASSERT so the loop below never reads past the end of a short output.
    ASSERT_EQ(out.size(), static_cast<std::size_t>(kThreads * kBlocks * kRecord));
    std::vector<int> nextBlock(kThreads, 0);
    for (std::size_t at = 0; at < out.size(); at += kRecord) {
        // The id and block number are read back low byte first, as writeUInt16 wrote them.
        const int id = out[at] | (out[at + 1] << 8);
        const int block = out[at + 2] | (out[at + 3] << 8);
        ASSERT_LT(id, kThreads);
        for (int k = 4; k < kRecord; ++k) ASSERT_EQ(out[at + k], id) << "record at " << at;
        // Each thread's blocks appear once each, in its own order.
        ASSERT_EQ(block, nextBlock[id]++);
    }
    // Each thread's counter reaching kBlocks shows that none of its blocks was lost.
    for (int id = 0; id < kThreads; ++id) EXPECT_EQ(nextBlock[id], kBlocks);
}

}  // namespace
}  // namespace ziredoro::io::bytes
