/*
 * Checks MemoryByteStreamReaderEx, a cursor over an in-memory ByteArray: its signed 32-bit
 * position, the exceptions and exact messages when reads run past either end or after close,
 * little-endian integer reads, the bulk byte reads and the up-front checks that decoders call.
 * Failures go through throwsWith, which matches both the class name and the message. Several tests
 * compare a composite read against the same data read one get() at a time. A failed get still
 * moves the position on by one, so positions after a failure sit one past the failing index. Under
 * the address sanitizer, an allocation hook records the largest heap allocation made during a
 * read.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "io/bytes/BytesTestUtil.h"
#include "io/bytes/ByteStreamReaderEx.h"
#include "io/bytes/internal/MemoryByteStreamReaderEx.h"

#if defined(RODODIRU_ADDRESS_SANITIZER)
// The sanitizer runtime's allocation hook (its header is not installed with g++).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onAllocate)(const volatile void*, std::size_t),
                                                         void (*onRelease)(const volatile void*));
#endif

namespace ziredoro::io::bytes {
namespace {

using internal::MemoryByteStreamReaderEx;
using test::throwsWith;

// The failing index is appended to this prefix.
constexpr const char* kPastEnd = "Cannot read past end of stream; Requested index: ";

// Byte i holds 0x10 + i, so a read value shows where it came from.
ByteArray iota(int n) {
    ByteArray out;
    for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(0x10 + i));
    return out;
}

// One get() from a given position: the value or the failure, and where the
// position ends up either way.
struct GetCase {
    const char* name;
    ByteArray data;
    int64_t start;
    std::optional<int> value;        // expected signed byte
    // Set exactly when value is absent; it is the index the message must name.
    std::optional<int64_t> failIndex;  // expected "Requested index"
    int64_t positionAfter;
};

// Every failed get still advances the position by one: the empty stream fails at 0 and ends at 1,
// and position -1 fails there and ends at 0.
TEST(ReaderCursor, GetFollowsThePositionRules) {
    const std::vector<GetCase> cases = {
        {"empty stream", {}, 0, std::nullopt, 0, 1},
        {"last byte", {1, 2, 3}, 2, 3, std::nullopt, 3},
        {"just past the end", {1, 2, 3}, 3, std::nullopt, 3, 4},
        {"far past the end", {1, 2, 3}, 100, std::nullopt, 100, 101},
        {"negative position", {1, 2, 3}, -1, std::nullopt, -1, 0},
        {"byte is signed", {0xFF}, 0, -1, std::nullopt, 1},
        {"most negative position", {1}, INT32_MIN, std::nullopt, INT32_MIN, int64_t{INT32_MIN} + 1},
        // The 32-bit position wraps when it moves on from its largest value.
        {"largest position", {1}, INT32_MAX, std::nullopt, INT32_MAX, INT32_MIN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryByteStreamReaderEx cursor(c.data);
        cursor.setPosition(c.start);
        if (c.value) {
            EXPECT_EQ(cursor.get(), *c.value);
        } else {
            EXPECT_TRUE(throwsWith([&] { cursor.get(); }, "NotEnoughBytesException",
                                   kPastEnd + std::to_string(*c.failIndex)));
        }
        EXPECT_EQ(cursor.position(), c.positionAfter);
    }
}

// Positions of 2^31 and above are refused and leave the position unchanged. Anything lower keeps
// only its low 32 bits as a signed value: INT32_MIN - 1 becomes INT32_MAX, and -(2^32) becomes 0.
TEST(ReaderCursor, SetPositionAcceptsEverythingBelowTwoToThe31) {
    MemoryByteStreamReaderEx cursor(ByteArray{1, 2, 3});
    struct Case {
        int64_t requested;
        std::optional<int64_t> stored;  // absent: refused
    };
    const std::vector<Case> cases = {
        {5, 5},                                   // past the end is fine
        {-1, -1},                                 // so is negative
        {2147483647, 2147483647},                 // the largest 32-bit value
        {2147483648, std::nullopt},               // 2^31 is refused
        {INT64_MAX, std::nullopt},                //
        {int64_t{INT32_MIN} - 1, 2147483647},     // the low 32 bits are kept
        {-(int64_t{1} << 32), 0},                 //
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        // The reset to 2 lets a refused call be seen to leave the position alone.
        cursor.setPosition(2);
        if (c.stored) {
            // setPosition returns the cursor itself, so calls can be chained.
            EXPECT_EQ(&cursor.setPosition(c.requested), &cursor);
            EXPECT_EQ(cursor.position(), *c.stored);
        } else {
            EXPECT_TRUE(throwsWith([&] { cursor.setPosition(c.requested); }, "NotEnoughBytesException",
                                   "Memory buffer position cannot be larger than a signed int32"));
            EXPECT_EQ(cursor.position(), 2);
        }
    }
}

TEST(ReaderCursor, ReadingTheWholeStreamThenOneMore) {
    MemoryByteStreamReaderEx cursor(iota(4));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(cursor.uInt8(), 0x10 + i);
    EXPECT_EQ(cursor.position(), cursor.size());
    // The fifth read fails at index 4 and still moves the position to 5.
    EXPECT_TRUE(throwsWith([&] { cursor.uInt8(); }, "NotEnoughBytesException", kPastEnd + std::string("4")));
    EXPECT_EQ(cursor.position(), 5);
    // After a negative position, the failed get lands on 0: the next one reads.
    cursor.setPosition(-1);
    // This get fails at -1 and moves the position to 0, so the next uInt8 reads byte 0.
    EXPECT_THROW(cursor.get(), NotEnoughBytesException);
    EXPECT_EQ(cursor.uInt8(), 0x10);
}

// copyOfBytes copies the half-open range [start, end) regardless of the position and never moves
// it; a negative start throws the plain Exception class.
TEST(ReaderCursor, CopyOfBytesChecksInOrder) {
    MemoryByteStreamReaderEx cursor(iota(5));
    cursor.setPosition(1);
    EXPECT_EQ(cursor.copyOfBytes(0, 5), iota(5));
    EXPECT_EQ(cursor.copyOfBytes(3, 3), ByteArray{});
    EXPECT_EQ(cursor.copyOfBytes(1, 3), (ByteArray{0x11, 0x12}));
    EXPECT_TRUE(throwsWith([&] { cursor.copyOfBytes(-1, 0); }, "Exception",
                           "ByteBuffer copy of range is invalid. Start index cannot be less than zero"));
    EXPECT_TRUE(throwsWith([&] { cursor.copyOfBytes(0, 6); }, "NotEnoughBytesException",
                           "ByteBuffer copy of range is invalid. EndOffset 6 > 5"));
    EXPECT_TRUE(throwsWith([&] { cursor.copyOfBytes(5, 3); }, "IllegalArgumentException",
                           "fromIndex (5) is greater than toIndex (3)."));
    // A negative start is reported before the reversed range and the end check.
    EXPECT_TRUE(throwsWith([&] { cursor.copyOfBytes(-1, 9); }, "Exception",
                           "ByteBuffer copy of range is invalid. Start index cannot be less than zero"));
    // None of the copies, successful or not, moved the position from 1.
    EXPECT_EQ(cursor.position(), 1);
}

// close can be repeated and returns true each time. Size and position stay usable, but each read
// throws IOException without moving, and peakUInt8 answers nullopt instead of throwing.
TEST(ReaderCursor, ClosedCursorKeepsSizeAndPositionButReadsNothing) {
    MemoryByteStreamReaderEx cursor(iota(12));
    cursor.setPosition(2);
    EXPECT_FALSE(cursor.closed());
    EXPECT_TRUE(cursor.close());
    EXPECT_TRUE(cursor.closed());
    EXPECT_TRUE(cursor.close());
    EXPECT_EQ(cursor.size(), 12);
    cursor.setPosition(3);
    EXPECT_EQ(cursor.position(), 3);

    const std::string closed = "Byte stream already closed";
    const std::vector<std::pair<const char*, std::function<void()>>> reads = {
        {"get", [&] { cursor.get(); }},
        {"uInt16", [&] { cursor.uInt16(); }},
        {"uInt32", [&] { cursor.uInt32(); }},
        {"bytes32", [&] { cursor.bytes(int32_t{2}); }},
        {"bytes32, copied", [&] { cursor.bytes(int32_t{9}); }},
        {"bytes64", [&] { cursor.bytes(int64_t{2}); }},
        {"readSpan", [&] { cursor.readSpan(2); }},
        {"copyOfBytes", [&] { cursor.copyOfBytes(0, 1); }},
        {"copyOfRange", [&] { cursor.copyOfRange(0, 1); }},
        {"sfcString", [&] { cursor.sfcString(); }},
    };
    for (const auto& [name, read] : reads) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(throwsWith(read, "IOException", closed));
        // The failed read leaves the position where setPosition put it.
        EXPECT_EQ(cursor.position(), 3);
    }
    EXPECT_EQ(cursor.peakUInt8(), std::nullopt);
    // The start check still comes first.
    EXPECT_TRUE(throwsWith([&] { cursor.copyOfBytes(-1, 0); }, "Exception",
                           "ByteBuffer copy of range is invalid. Start index cannot be less than zero"));
}

// The checks decoders run up front fail exactly as the reads they stand for:
// failReadAt as a get() there (failure and position), checkCopyRange as
// copyOfBytes.
TEST(ReaderCursor, UpFrontChecksFailAsTheReadsThemselves) {
    // outcome reduces a call to "ok" or class name plus message, so two failures compare equal
    // only when both parts agree.
    const auto outcome = [](const std::function<void()>& work) {
        try {
            work();
            return std::string("ok");
        } catch (const Exception& e) {
            return std::string(e.className()) + ": " + e.what();
        }
    };
    for (const bool closed : {false, true}) {
        for (const int64_t index : {int64_t{-1}, int64_t{3}, int64_t{100}, int64_t{INT32_MIN}, int64_t{INT32_MAX},
                                    int64_t{1} << 31}) {
            SCOPED_TRACE(std::to_string(index) + (closed ? " closed" : ""));
            // One cursor performs the real get and the other only the check on the same data;
            // afterwards their positions must match as well as their outcomes.
            MemoryByteStreamReaderEx reading(ByteArray{1, 2, 3}), failing(ByteArray{1, 2, 3});
            if (closed) reading.close(), failing.close();
            const std::string expected = outcome([&] {
                reading.setPosition(index);
                reading.get();
            });
            EXPECT_EQ(outcome([&] { failing.failReadAt(index); }), expected);
            EXPECT_EQ(failing.position(), reading.position());
        }
        for (const auto& [start, end] : std::vector<std::pair<int64_t, int64_t>>{
                 {0, 3}, {1, 1}, {-1, 0}, {0, 4}, {2, 1}, {-1, 9}, {3, 3}}) {
            SCOPED_TRACE(std::to_string(start) + ".." + std::to_string(end) + (closed ? " closed" : ""));
            MemoryByteStreamReaderEx cursor(ByteArray{1, 2, 3});
            if (closed) cursor.close();
            EXPECT_EQ(outcome([&] { cursor.checkCopyRange(start, end); }),
                      outcome([&] { cursor.copyOfBytes(start, end); }));
        }
    }
}

TEST(ReaderCursor, CopyOfRangeIsIndependent) {
    MemoryByteStreamReaderEx source(iota(8));
    source.setPosition(5);
    // The copy is a new cursor over source bytes 2 to 5, with its own position at 0 and its own
    // closed state.
    auto copy = source.copyOfRange(2, 6);
    EXPECT_EQ(copy->size(), 4);
    EXPECT_EQ(copy->position(), 0);
    // 0x12 is source byte 2, the copy's first.
    EXPECT_EQ(copy->uInt8(), 0x12);
    copy->close();
    EXPECT_FALSE(source.closed());
    EXPECT_EQ(source.position(), 5);
    // The source still reads its own byte 5, untouched by the copy's read and close.
    EXPECT_EQ(source.uInt8(), 0x15);
}

// --- little-endian reads ----------------------------------------------------

struct ValueCase {
    const char* name;
    ByteArray data;
    std::function<int64_t(ByteStreamReaderEx&)> read;
    int64_t expected;
    int64_t positionAfter;
};

// Multi-byte reads take the low byte first. byte() is signed and uInt8() unsigned, and uInt32
// returns values up to 2^32 - 1 in an int64. In the mixed case, 0D 0C 0B 8A gives 0x8A0B0C0D and
// the fifth byte is left unread.
TEST(LittleEndianReads, Values) {
    auto u8 = [](ByteStreamReaderEx& c) -> int64_t { return c.uInt8(); };
    auto s8 = [](ByteStreamReaderEx& c) -> int64_t { return c.byte(); };
    auto u16 = [](ByteStreamReaderEx& c) -> int64_t { return c.uInt16(); };
    auto u32 = [](ByteStreamReaderEx& c) -> int64_t { return c.uInt32(); };
    const std::vector<ValueCase> cases = {
        {"uInt16 34 12", {0x34, 0x12}, u16, 0x1234, 2},
        {"uInt16 FF FF", {0xFF, 0xFF}, u16, 65535, 2},
        {"uInt32 01 00 01 00", {0x01, 0x00, 0x01, 0x00}, u32, 0x10001, 4},
        {"uInt32 top bit", {0x00, 0x00, 0x00, 0x80}, u32, 2147483648LL, 4},
        {"uInt32 all ones", {0xFF, 0xFF, 0xFF, 0xFF}, u32, 4294967295LL, 4},
        {"uInt32 mixed", {0x0D, 0x0C, 0x0B, 0x8A, 0x99}, u32, 0x8A0B0C0DLL, 4},
        {"byte FF", {0xFF}, s8, -1, 1},
        {"uInt8 FF", {0xFF}, u8, 255, 1},
        {"byte 80", {0x80}, s8, -128, 1},
        {"uInt8 80", {0x80}, u8, 128, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryByteStreamReaderEx cursor(c.data);
        EXPECT_EQ(c.read(cursor), c.expected);
        EXPECT_EQ(cursor.position(), c.positionAfter);
    }
}

struct ShortReadCase {
    const char* name;
    ByteArray data;
    int64_t start;
    std::function<void(ByteStreamReaderEx&)> read;
    int64_t failIndex;
    int64_t positionAfter;
};

// A short multi-byte read keeps what it consumed: uInt16 at 2 over three bytes reads byte 2, fails
// at 3 and ends at 4, while uInt32 at -2 fails on its first byte and ends at -1.
TEST(LittleEndianReads, RunningOutKeepsWhatWasConsumed) {
    auto u16 = [](ByteStreamReaderEx& c) { c.uInt16(); };
    auto u32 = [](ByteStreamReaderEx& c) { c.uInt32(); };
    // The 64-bit count form reads byte by byte, so it fails at the first missing index.
    auto b64 = [](ByteStreamReaderEx& c) { c.bytes(int64_t{10}); };
    const std::vector<ShortReadCase> cases = {
        {"uInt16, one byte left", {1, 2, 3}, 2, u16, 3, 4},
        {"uInt32, three bytes left", {1, 2, 3}, 0, u32, 3, 4},
        {"uInt16 at a negative position", {1, 2, 3}, -1, u16, -1, 0},
        {"uInt32 straddling the start", {1, 2, 3, 4, 5}, -2, u32, -2, -1},
        {"64-bit bytes, four left", iota(10), 6, b64, 10, 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryByteStreamReaderEx cursor(c.data);
        cursor.setPosition(c.start);
        EXPECT_TRUE(throwsWith([&] { c.read(cursor); }, "NotEnoughBytesException",
                               kPastEnd + std::to_string(c.failIndex)));
        EXPECT_EQ(cursor.position(), c.positionAfter);
    }
}

// The 32-bit count form and readSpan compare the count with the bytes left before reading and
// leave the position unchanged on failure; a count of zero or below returns empty.
TEST(LittleEndianReads, BytesWith32BitCountRefusesUpFront) {
    MemoryByteStreamReaderEx cursor(iota(10));
    cursor.setPosition(6);
    EXPECT_TRUE(throwsWith([&] { cursor.bytes(int32_t{10}); }, "NotEnoughBytesException",
                           "Not enough bytes. Expected 10; Found: 4 at 6"));
    EXPECT_TRUE(throwsWith([&] { cursor.readSpan(10); }, "NotEnoughBytesException",
                           "Not enough bytes. Expected 10; Found: 4 at 6"));
    EXPECT_EQ(cursor.position(), 6);
    EXPECT_EQ(cursor.bytes(int32_t{0}), ByteArray{});
    EXPECT_EQ(cursor.bytes(int32_t{-1}), ByteArray{});
    EXPECT_EQ(cursor.position(), 6);
    EXPECT_EQ(cursor.bytes(int32_t{4}), (ByteArray{0x16, 0x17, 0x18, 0x19}));
    EXPECT_EQ(cursor.position(), 10);

    cursor.setPosition(12);
    // At 12 with 10 bytes, the remaining count is negative and is reported as is: 10 - 12 = -2.
    EXPECT_TRUE(throwsWith([&] { cursor.bytes(int32_t{1}); }, "NotEnoughBytesException",
                           "Not enough bytes. Expected 1; Found: -2 at 12"));
}

TEST(LittleEndianReads, EveryBytesFormMatchesSingleGets) {
    const ByteArray data = iota(40);
    // Counts on both sides of 8 bytes, and longer runs, from an aligned and an unaligned start.
    for (int32_t count : {1, 7, 8, 9, 10, 33}) {
        for (int64_t start : {0, 3}) {
            SCOPED_TRACE(std::to_string(count) + " from " + std::to_string(start));
            MemoryByteStreamReaderEx reference(data);
            reference.setPosition(start);
            ByteArray expected;
            // Reference bytes come one get() at a time, which defines what the bulk forms must
            // return.
            for (int32_t i = 0; i < count; ++i) expected.push_back(static_cast<uint8_t>(reference.get()));

            MemoryByteStreamReaderEx a(data), b(data), c(data);
            a.setPosition(start), b.setPosition(start), c.setPosition(start);
            EXPECT_EQ(a.bytes(count), expected);
            EXPECT_EQ(b.bytes(int64_t{count}), expected);
            const auto span = c.readSpan(count);
            EXPECT_EQ(ByteArray(span.begin(), span.end()), expected);
            // All three forms must end at the position the single gets reached.
            for (auto* cur : {&a, &b, &c}) EXPECT_EQ(cur->position(), reference.position());
        }
    }
}

// A run of 16-bit reads is a run of byte pairs, low byte first: values,
// failure and final position, in range or not.
TEST(LittleEndianReads, UInt16RunsMatchPairsOfGets) {
    // Eleven bytes, an odd count, so a run that reaches the end fails halfway through a pair.
    const ByteArray data = iota(11);
    struct Case {
        int64_t start;
        int32_t count;
        bool close;
    };
    const std::vector<Case> cases = {{0, 5, false}, {1, 5, false}, {0, 6, false}, {4, 4, false},
                                     {-1, 2, false}, {20, 1, false}, {0, 0, false}, {0, 2, true},
                                     {-(int64_t{1} << 24), int32_t{1} << 22, false}};
    // Collects values until the first exception and records its class and message.
    const auto readAll = [](ByteStreamReaderEx& cursor, int32_t count, auto readOne) {
        std::vector<uint16_t> values;
        std::string error;
        try {
            for (int32_t i = 0; i < count; ++i) values.push_back(readOne(cursor));
        } catch (const Exception& e) {
            error = std::string(e.className()) + ": " + e.what();
        }
        return std::make_pair(values, error);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + "/" + std::to_string(c.count));
        MemoryByteStreamReaderEx pairs(data), words(data);
        pairs.setPosition(c.start), words.setPosition(c.start);
        if (c.close) pairs.close(), words.close();
        // The reference word is built from two gets, low byte first.
        const auto expected = readAll(pairs, c.count, [](ByteStreamReaderEx& cursor) {
            const auto low = static_cast<uint8_t>(cursor.get());
            return static_cast<uint16_t>(low | (static_cast<uint8_t>(cursor.get()) << 8));
        });
        const auto got =
            readAll(words, c.count, [](ByteStreamReaderEx& cursor) { return static_cast<uint16_t>(cursor.uInt16()); });
        EXPECT_EQ(got, expected);
        EXPECT_EQ(words.position(), pairs.position());
    }
}

#if defined(RODODIRU_ADDRESS_SANITIZER)
// The largest single heap allocation made while watching, seen through the
// sanitizer's allocation hook (installed once; it stays for the program).
std::atomic<bool> watchingAllocations{false};
// The largest size the hook has seen while watching.
std::atomic<std::size_t> largestAllocation{0};

// When the exchange fails it reloads seen, so the loop stops once the size is no longer larger
// than the current maximum.
void noteAllocation(const volatile void*, std::size_t size) {
    if (!watchingAllocations.load()) return;
    std::size_t seen = largestAllocation.load();
    while (size > seen && !largestAllocation.compare_exchange_weak(seen, size)) {
    }
}

// The install call needs a release hook; nothing is recorded on release.
void noteRelease(const volatile void*) {}

template <class F>
std::size_t largestAllocationDuring(F&& work) {
    // A function-local static installs the hooks once, and a non-zero result counts as installed.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(noteAllocation, noteRelease) != 0;
    EXPECT_TRUE(installed);
    // Cleared before watching starts, so only allocations made during work count.
    largestAllocation.store(0);
    watchingAllocations.store(true);
    work();
    watchingAllocations.store(false);
    return largestAllocation.load();
}
#endif

// A count from a hostile header must never size the result on its own: at a
// position before the data no byte is present, so the read fails before any
// large allocation, with the failure of its first single read.
TEST(LittleEndianReads, BytesAtANegativePositionAllocatesNothingLarge) {
#if defined(RODODIRU_ADDRESS_SANITIZER)
    // Worked: the position is -2^24 and the count 2^23, so the first get fails at -2^24, and no
    // allocation may reach 4096 bytes.
    MemoryByteStreamReaderEx cursor(iota(16));
    cursor.setPosition(-(int64_t{1} << 24));
    const std::size_t largest = largestAllocationDuring([&] {
        EXPECT_TRUE(throwsWith([&] { cursor.bytes(int64_t{1} << 23); }, "NotEnoughBytesException",
                               kPastEnd + std::to_string(-(int64_t{1} << 24))));
    });
    EXPECT_LT(largest, std::size_t{4096});
#else
    GTEST_SKIP() << "needs the sanitizer's allocation hook";
#endif
}

// skip and offset move relative to the position without a range check and return the cursor.
// peakUInt8 reads without moving and answers nullopt out of range. Only a skip past INT32_MAX is
// refused, leaving the position unchanged, whereas a get there wraps to INT32_MIN.
TEST(LittleEndianReads, SkipOffsetAndPeek) {
    MemoryByteStreamReaderEx cursor(iota(3));
    EXPECT_EQ(cursor.uInt8(), 0x10);
    // Stepping back one after reading byte 0 reads byte 0 again.
    EXPECT_EQ(&cursor.skip(-1), &cursor);
    EXPECT_EQ(cursor.uInt8(), 0x10);
    // offset(1) moves from 1 to 2, the same as a forward skip.
    EXPECT_EQ(&cursor.offset(1), &cursor);
    EXPECT_EQ(cursor.position(), 2);
    cursor.skip(-5);  // no range check here: the next read fails instead
    EXPECT_EQ(cursor.position(), -3);
    EXPECT_EQ(cursor.peakUInt8(), std::nullopt);
    EXPECT_EQ(cursor.position(), -3);

    cursor.setPosition(2);
    EXPECT_EQ(cursor.peakUInt8(), 0x12);
    EXPECT_EQ(cursor.position(), 2);
    cursor.skip(1);
    EXPECT_EQ(cursor.peakUInt8(), std::nullopt);
    EXPECT_EQ(cursor.position(), 3);

    cursor.setPosition(INT32_MAX);
    // Unlike get, skip refuses to wrap past the largest position.
    EXPECT_THROW(cursor.skip(1), NotEnoughBytesException);
    EXPECT_EQ(cursor.position(), INT32_MAX);
}

}  // namespace
}  // namespace ziredoro::io::bytes
