/*
 * Tests for MemoryByteStreamReader and related fronts, which hand a ByteStreamReaderEx cursor to
 * caller-supplied blocks under a lock. Each test checks one piece of the front's contract: what a
 * block returns, and whether the cursor position is kept or restored. Others check the exception
 * class and message after closing, how copyOfRange builds a separate front, and how a cursor that
 * fails to be created is reported. The concurrency tests cover how close() interacts with blocks
 * that are running or starting on other threads. Exception checks pass an expected class name and
 * message to throwsWith.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "io/bytes/BytesTestUtil.h"
#include "io/bytes/ByteStreamReader.h"
#include "support/LogCapture.h"

namespace ziredoro::io::bytes {
namespace {

using common::exceptions::IOException;
using test::throwsWith;

// Builds n bytes whose value is their index cut to a byte, so for n up to 256 a byte read at
// position p reads back as p and positions can be checked by value.
ByteArray iota(int n) {
    ByteArray out;
    for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(i));
    return out;
}

TEST(ReaderFront, BlocksReturnWhatTheyReturn) {
    MemoryByteStreamReader front(iota(16));
    // uInt16 over bytes 0 and 1 yields 0x0100, so the low byte comes first; the cursor then stays
    // at 2 for the next block, as the uInt8 reading 2 shows.
    EXPECT_EQ(front.lockedBlock([](ByteStreamReaderEx& c) { return c.uInt16(); }), 0x0100);
    std::string text = front.readAtCurrentPositionReturning([](ByteStreamReaderEx& c) {
        return std::to_string(c.uInt8());
    });
    EXPECT_EQ(text, "2");
    int outside = 7;
    // The block's return type passes through as written, so a block returning a reference yields
    // the same object, as the address comparison checks.
    int& ref = front.lockedBlock([&](ByteStreamReaderEx&) -> int& { return outside; });
    EXPECT_EQ(&ref, &outside);
    front.readAtCurrentPosition([](ByteStreamReaderEx& c) { c.skip(2); });
    // The skip moved the cursor from 3 to 5, and readAtCurrentPosition keeps it there.
    EXPECT_EQ(front.position(), 5);
    EXPECT_EQ(front.size(), 16);
    // A block's own exception passes unchanged.
    struct Marker {};
    EXPECT_THROW(front.lockedBlock([](ByteStreamReaderEx&) -> int { throw Marker{}; }), Marker);
    // Reading 5 shows the throwing block neither moved the cursor nor left the lock held.
    EXPECT_EQ(front.lockedBlock([](ByteStreamReaderEx& c) { return c.uInt8(); }), 5);
}

TEST(ReaderFront, ReadAtPositionRestoresThePositionUnlessSomethingFails) {
    MemoryByteStreamReader front(iota(16));
    // Position 3 is the value readAtPositionReturning must restore after each successful block.
    front.lockedBlock([](ByteStreamReaderEx& c) { c.setPosition(3); });

    int64_t seenAt = -1;
    const int32_t value = front.readAtPositionReturning(10, [&](ByteStreamReaderEx& c) {
        seenAt = c.position();
        return c.uInt8();
    });
    EXPECT_EQ(seenAt, 10);
    EXPECT_EQ(value, 10);
    // The block saw position 10 and read the byte 10, yet the front is back at 3 afterward.
    EXPECT_EQ(front.position(), 3);

    // A void block is accepted too, and its skip to 14 is still undone.
    front.readAtPositionReturning(12, [](ByteStreamReaderEx& c) { c.skip(2); });
    EXPECT_EQ(front.position(), 3);

    // A failing block leaves the cursor where the block stopped.
    EXPECT_THROW(front.readAtPositionReturning(14, [](ByteStreamReaderEx& c) { return c.uInt32(); }),
                 NotEnoughBytesException);
    // At 14 only 2 of the 4 bytes remain; the expected position is 17, past the end of the 16
    // bytes, and not the restored 3.
    EXPECT_EQ(front.position(), 17);

    front.lockedBlock([](ByteStreamReaderEx& c) { c.setPosition(3); });
    bool ran = false;
    // 2^31 exceeds a signed int32 position, so the call fails before the block runs and leaves the
    // position at 3, as the next checks confirm.
    EXPECT_TRUE(throwsWith(
        [&] { front.readAtPositionReturning(int64_t{1} << 31, [&](ByteStreamReaderEx&) { ran = true; }); },
        "NotEnoughBytesException", "Memory buffer position cannot be larger than a signed int32"));
    EXPECT_FALSE(ran);
    EXPECT_EQ(front.position(), 3);
}

TEST(ReaderFront, AfterClose) {
    // Runs the same checks on a front whose cursor was already used and on one that never made a
    // cursor.
    for (bool usedFirst : {true, false}) {
        SCOPED_TRACE(usedFirst ? "used" : "never used");
        MemoryByteStreamReader front(iota(4));
        if (usedFirst) front.lockedBlock([](ByteStreamReaderEx& c) { c.uInt8(); });
        EXPECT_FALSE(front.closed());
        EXPECT_TRUE(front.close());
        EXPECT_TRUE(front.closed());
        // A second close still returns true.
        EXPECT_TRUE(front.close());
        EXPECT_TRUE(throwsWith([&] { front.lockedBlock([](ByteStreamReaderEx&) {}); }, "IOReadException",
                               "Stream already closed in MemoryByteStreamReader"));
        EXPECT_TRUE(throwsWith([&] { front.readAtPositionReturning(0, [](ByteStreamReaderEx&) {}); },
                               "IOReadException", "Stream already closed in MemoryByteStreamReader"));
        EXPECT_TRUE(throwsWith([&] { front.copyOfRange(0, 1); }, "IOReadException",
                               "Stream already closed in MemoryByteStreamReader"));
        // size and position fail with other classes and messages than the block calls, so each one
        // is pinned separately.
        EXPECT_TRUE(throwsWith([&] { front.size(); }, "IOReadException", "Cannot get size to already closed stream"));
        EXPECT_TRUE(throwsWith([&] { front.position(); }, "IOException",
                               "Cannot get position reader already de-referenced"));
    }
}

TEST(ReaderFront, CopyOfRangeMakesAnIndependentFront) {
    MemoryByteStreamReader source(iota(10));
    // Moving the source to 7 shows below that copying a range neither reads from nor moves the
    // source cursor.
    source.lockedBlock([](ByteStreamReaderEx& c) { c.setPosition(7); });
    // Range 2 to 6 is half-open: size 4, starting at byte 2, with its own position 0.
    auto copy = source.copyOfRange(2, 6);
    EXPECT_STREQ(copy->className(), "ByteStreamReaderBase");
    EXPECT_EQ(copy->size(), 4);
    EXPECT_EQ(copy->position(), 0);
    EXPECT_EQ(copy->lockedBlock([](ByteStreamReaderEx& c) { return c.uInt8(); }), 2);
    // Closing the copy must not close the source, as the next checks confirm.
    copy->close();
    EXPECT_TRUE(throwsWith([&] { copy->lockedBlock([](ByteStreamReaderEx&) {}); }, "IOReadException",
                           "Stream already closed in ByteStreamReaderBase"));
    EXPECT_FALSE(source.closed());
    EXPECT_EQ(source.position(), 7);

    // Each invalid range has its own exception class: end beyond size, negative start, and start
    // after end.
    EXPECT_TRUE(throwsWith([&] { source.copyOfRange(0, 11); }, "NotEnoughBytesException",
                           "ByteBuffer copy of range is invalid. EndOffset 11 > 10"));
    EXPECT_TRUE(throwsWith([&] { source.copyOfRange(-1, 2); }, "Exception",
                           "ByteBuffer copy of range is invalid. Start index cannot be less than zero"));
    EXPECT_TRUE(throwsWith([&] { source.copyOfRange(4, 2); }, "IllegalArgumentException",
                           "fromIndex (4) is greater than toIndex (2)."));
    // The failed copies released the lock.
    EXPECT_EQ(source.lockedBlock([](ByteStreamReaderEx& c) { return c.uInt8(); }), 7);
}

TEST(ReaderFront, CursorClosedByABlock) {
    MemoryByteStreamReader front(iota(4));
    // The cursor, not the front, is closed inside the block.
    front.lockedBlock([](ByteStreamReaderEx& c) {
        c.uInt8();
        c.close();
    });
    EXPECT_TRUE(front.closed());
    // Fails the same way every time: the lock was released on the way out.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(throwsWith([&] { front.lockedBlock([](ByteStreamReaderEx&) {}); }, "IOException",
                               "Cannot lock read block. Internal stream reader already closed in "
                               "MemoryByteStreamReader"));
    }
    // Unlike after front.close(), position still answers here with the cursor's last value 1,
    // while size fails.
    EXPECT_EQ(front.position(), 1);
    EXPECT_TRUE(throwsWith([&] { front.size(); }, "IOReadException", "Cannot get size to already closed stream"));
    // close on an already closed front still returns true.
    EXPECT_TRUE(front.close());
}

TEST(ReaderFront, EmptyDataAndConstruction) {
    // An empty array is accepted: size and position are both 0.
    auto front = ByteStreamReader::create({});
    EXPECT_STREQ(front->className(), "ByteStreamReaderBase");
    EXPECT_EQ(front->position(), 0);
    EXPECT_EQ(front->size(), 0);
    EXPECT_TRUE(throwsWith([] { ByteStreamReaderBase base(nullptr); }, "IOException",
                           "Cannot create byte stream reader with null underlying reader"));
    auto shared = std::make_shared<const ByteArray>(iota(3));
    // a and b share one array; closing a must not affect b, which still reads 0x0100 from bytes 0
    // and 1.
    MemoryByteStreamReader a(shared), b(shared);
    a.close();
    EXPECT_EQ(b.lockedBlock([](ByteStreamReaderEx& c) { return c.uInt16(); }), 0x0100);
}

TEST(ReaderFront, CloseReleasesTheBytesOnceNoBlockReadsThem) {
    auto bytes = std::make_shared<const ByteArray>(iota(8));
    std::weak_ptr<const ByteArray> watch = bytes;
    // idle holds a reference to the bytes and has already made a cursor.
    MemoryByteStreamReader idle(bytes);
    idle.lockedBlock([](ByteStreamReaderEx& c) { c.uInt8(); });

    // Moving bytes in leaves the test without a strong reference, so watch expiring shows that
    // neither front keeps the array after close.
    auto busyFront = std::make_shared<MemoryByteStreamReader>(std::move(bytes));
    busyFront->lockedBlock([&](ByteStreamReaderEx& c) {
        idle.close();
        busyFront->close();
        EXPECT_FALSE(watch.expired());  // still being read here
        // Inside the block, a read after close fails without advancing the cursor, while the array
        // stays alive until the block returns.
        EXPECT_TRUE(throwsWith([&] { c.uInt8(); }, "IOException", "Byte stream already closed"));
        EXPECT_EQ(c.position(), 0);
    });
    EXPECT_TRUE(watch.expired());  // while both fronts are still alive
    EXPECT_TRUE(idle.closed());
    EXPECT_TRUE(busyFront->closed());
}

// A front whose cursor cannot be made.
class FailingReader : public AbstractByteStreamReader {
public:
    // Counts createReader calls, to show the front tries to make its cursor only once even after a
    // failure.
    std::atomic<int> attempts{0};
    const char* className() const noexcept override { return "FailingReader"; }

private:
    // Always throws, so every operation that needs a cursor meets this failure.
    std::shared_ptr<ByteStreamReaderEx> createReader() override {
        ++attempts;
        throw IOException(std::string("boom"));
    }
};

TEST(ReaderFront, CursorThatFailsToOpen) {
    // Captures DEBUG logging so the messages for the failed cursor can be checked at the end.
    test::LogCapture log({"DEBUG"});
    const std::string& logged = log.text;

    FailingReader front;
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(throwsWith([&] { front.lockedBlock([](ByteStreamReaderEx&) {}); }, "IOReadException",
                               "Reader failed to open in FailingReader"));
    }
    // position returns empty instead of throwing when no cursor exists.
    EXPECT_EQ(front.position(), std::nullopt);
    // size rethrows the original IOException, where lockedBlock wraps it in an IOReadException.
    EXPECT_TRUE(throwsWith([&] { front.size(); }, "IOException", "boom"));
    EXPECT_EQ(front.attempts.load(), 1);  // made once; every waiter gets the same failure
    EXPECT_FALSE(front.closed());
    // close rethrows the stored failure but still marks the front closed.
    EXPECT_TRUE(throwsWith([&] { front.close(); }, "IOException", "boom"));
    EXPECT_TRUE(front.closed());

    EXPECT_NE(logged.find("Error getting reader deferred in FailingReader; IOException: boom"), std::string::npos)
        << logged;
    EXPECT_NE(logged.find("Error on deferredReader.await in getPosition(); IOException: boom"), std::string::npos)
        << logged;
}

// Many threads, many blocks on one front: never two blocks at once, and every
// block sees the cursor exactly as the previous one left it.
TEST(ReaderFrontConcurrency, BlocksAreMutuallyExclusive) {
    // 16 threads times 300 blocks gives 4800 blocks on one front.
    constexpr int kThreads = 16;
    constexpr int kBlocksPerThread = 300;
    ByteArray data;
    // i * 7 is cut to a byte, giving varied values so a read at the wrong place changes the sum.
    for (int i = 0; i < 4096; ++i) data.push_back(static_cast<uint8_t>(i * 7));
    auto front = std::make_shared<MemoryByteStreamReader>(data);

    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> wrong{0};
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Every thread waits until all have started, to raise the chance of contention.
            ++started;
            while (started.load() < kThreads) std::this_thread::yield();
            for (int i = 0; i < kBlocksPerThread; ++i) {
                // at is at most 3999, so the 8 bytes read end by 4007, inside the 4096 bytes; for
                // t = 15 and i = 299 it is (1965 + 5083) % 4000 = 3048.
                const int64_t at = (t * 131 + i * 17) % 4000;
                // Every block writes the position, reads, and checks nothing
                // moved under it; a second block inside would break either.
                const int got = front->readAtPositionReturning(at, [&](ByteStreamReaderEx& c) {
                    // fetch_add returns the prior count, which is nonzero only if another block is
                    // inside.
                    if (inside.fetch_add(1) != 0) ++overlaps;
                    int sum = 0;
                    for (int k = 0; k < 8; ++k) {
                        sum += c.uInt8();
                        // Yielding halfway through gives another thread a chance to enter if the
                        // lock failed to exclude it.
                        if (k == 3) std::this_thread::yield();
                    }
                    if (c.position() != at + 8) ++wrong;
                    inside.fetch_sub(1);
                    return sum;
                });
                int expected = 0;
                for (int k = 0; k < 8; ++k) expected += data[static_cast<std::size_t>(at + k)];
                if (got != expected) ++wrong;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    // Every block ran through readAtPositionReturning, so the front's initial position 0 is
    // restored.
    EXPECT_EQ(front->position(), 0);
}

// close() from another thread while a block is reading: the block's next read
// fails with the documented message, and nothing is freed under it (the
// sanitizers would see it). The front may even be dropped by its last other
// owner meanwhile.
TEST(ReaderFrontConcurrency, CloseRacingARunningBlock) {
    // Repeated 200 times because the race between close and the running reads depends on timing.
    for (int round = 0; round < 200; ++round) {
        auto front = std::make_shared<MemoryByteStreamReader>(ByteArray(1 << 12, 0x5A));
        std::atomic<bool> reading{false};
        std::string outcome;
        // The thread captures front by value, keeping the front alive after the main thread resets
        // its pointer.
        std::thread reader([front, &reading, &outcome] {
            try {
                front->lockedBlock([&](ByteStreamReaderEx& c) {
                    reading = true;
                    for (;;) {  // wraps around the data until the close lands
                        // Wrapping to 0 keeps the loop reading, so the close is its only way out.
                        if (c.position() >= c.size()) c.setPosition(0);
                        c.uInt16();
                        (void)c.peakUInt8();
                        (void)c.readSpan(2);
                    }
                });
            } catch (const Exception& e) {
                outcome = std::string(e.className()) + ": " + e.what();
            }
        });
        while (!reading.load()) std::this_thread::yield();
        std::thread closer([&front] {
            EXPECT_TRUE(front->close());
            EXPECT_TRUE(front->closed());
        });
        closer.join();
        front.reset();  // the reading thread holds the last reference now
        reader.join();
        // The exact message shows the block failed with the closed-stream error and not with a
        // read past the end or another failure.
        ASSERT_EQ(outcome, "IOException: Byte stream already closed");
    }
}

TEST(ReaderFrontConcurrency, CloseRacingBlocksThatAreStarting) {
    for (int round = 0; round < 100; ++round) {
        // 64 bytes let each block read 32 from position 0 without running out, so any failure
        // comes from the close.
        MemoryByteStreamReader front(ByteArray(64, 1));
        std::atomic<int> okBlocks{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < 20; ++i) {
                    try {
                        front.lockedBlock([](ByteStreamReaderEx& c) {
                            c.setPosition(0);
                            c.bytes(int32_t{32});
                        });
                        ++okBlocks;
                    } catch (const common::exceptions::IOException&) {
                        // Any of the documented closed-stream failures.
                    }
                    (void)front.closed();
                    try {
                        (void)front.position();
                        (void)front.size();
                    } catch (const common::exceptions::IOException&) {
                    }
                }
            });
        }
        // The close lands while blocks are running or starting, at no fixed point.
        std::thread closer([&] { front.close(); });
        for (auto& th : threads) th.join();
        closer.join();
        // Whatever the interleaving, the front must end closed.
        EXPECT_TRUE(front.closed());
    }
}

}  // namespace
}  // namespace ziredoro::io::bytes
