#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "io/bytes/ByteStreamExceptions.h"
#include "io/bytes/ByteStreamReaderEx.h"  // ByteArray
#include "io/bytes/internal/BlockRef.h"

namespace ziredoro::io::bytes {

// The write cursor: a growable byte buffer with a write position (32-bit,
// starts at 0, only moves forward) and a WRITE MARK (starts at -1).
//
// What the cursor reports as written (`size()`, `bytes()`) ends at the mark:
//   write / writeUInt16 / writeUInt32 / writeUInt16Each: mark = end of the data
//   writeUInt8 / non-empty writeUInt16s: mark = index of the LAST byte written
// so a final single-byte write is not part of the output until a later
// write/writeUInt16/writeUInt32 (even an empty write) moves the mark past it.
// A caller whose data ends on a single byte moves the mark past it with an
// empty write. (The sprite writers do not use this cursor: they append to a
// ByteArray directly.) Not synchronised: one block at a time.
//
// Values are written little-endian; bits beyond the width are dropped and
// negative values go out in two's complement. Capacity is limited to
// 2,147,483,647 bytes; a write past it fails with IllegalArgumentException
// and changes nothing.
class ByteStreamWriterEx {
public:
    ByteStreamWriterEx(const ByteStreamWriterEx&) = delete;
    ByteStreamWriterEx& operator=(const ByteStreamWriterEx&) = delete;
    virtual ~ByteStreamWriterEx() = default;

    // A fresh copy of the bytes before the mark; empty when the mark is below 1.
    ByteArray bytes() const;
    // The same bytes without a copy: the cursor gives up its buffer and is
    // left as a fresh cursor of capacity 0.
    ByteArray takeBytes();
    // The mark: -1 before any write; after write/writeUInt16/writeUInt32 it is
    // the number of bytes written so far.
    int64_t size() const noexcept { return writeMark_; }

    ByteStreamWriterEx& write(std::span<const uint8_t> bytes);
    ByteStreamWriterEx& writeUInt8(int32_t value) {
        ensure(1);
        buffer_.push_back(static_cast<uint8_t>(value));
        if (position_ > writeMark_) writeMark_ = position_;
        ++position_;
        return *this;
    }
    ByteStreamWriterEx& writeUInt16(int32_t value) {
        ensure(2);
        const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(static_cast<uint32_t>(value) >> 8)};
        buffer_.insert(buffer_.end(), bytes, bytes + 2);
        position_ += 2;
        if (position_ > writeMark_) writeMark_ = position_;
        return *this;
    }
    ByteStreamWriterEx& writeUInt32(int32_t value) {
        ensure(4);
        const uint32_t v = static_cast<uint32_t>(value);
        const uint8_t bytes[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                                  static_cast<uint8_t>(v >> 24)};
        buffer_.insert(buffer_.end(), bytes, bytes + 4);
        position_ += 4;
        if (position_ > writeMark_) writeMark_ = position_;
        return *this;
    }
    // Each value as two single bytes (low, high) under the writeUInt8 rule: the
    // mark lands on the last byte written; an empty span changes nothing.
    ByteStreamWriterEx& writeUInt16s(std::span<const int32_t> values);
    ByteStreamWriterEx& writeUInt16s(std::span<const uint16_t> values);
    // Bulk form of writeUInt16 for each value in turn: the mark lands at the end.
    ByteStreamWriterEx& writeUInt16Each(std::span<const uint16_t> values);

protected:
    // initialSize < 0 or growBy <= 0: IllegalArgumentException.
    ByteStreamWriterEx(int32_t initialSize, int32_t growBy);

private:
    void ensure(int64_t n) {
        if (capacity_ - position_ < n) grow(n);
    }
    void grow(int64_t n);
    template <class T>
    ByteStreamWriterEx& putUInt16Run(const T* values, std::size_t count, bool markAtEnd);

    // Holds exactly the bytes written (its size is the position); the room
    // ahead is reserved, never filled, so nothing is cleared that a write
    // then overwrites.
    ByteArray buffer_;
    int32_t capacity_ = 0;
    int32_t growBy_;
    int32_t position_ = 0;
    int32_t writeMark_ = -1;
};

namespace internal {

// The memory writer cursor. Growth is geometric (at least double), so writing
// a large image costs linear time; the step only sets the smallest growth.
class MemoryByteStreamWriterEx final : public ByteStreamWriterEx {
public:
    static constexpr int32_t DEFAULT_GROW_BY = 500;
    explicit MemoryByteStreamWriterEx(int32_t initialSize, int32_t growBy = DEFAULT_GROW_BY)
        : ByteStreamWriterEx(initialSize, growBy) {}
};

}  // namespace internal

// Writer fronts. A block is any callable taking `ByteStreamWriterEx&`.
class ByteStreamWriter {
public:
    static constexpr int32_t DEFAULT_INITIAL_SIZE = 1000;

    ByteStreamWriter() = default;
    ByteStreamWriter(const ByteStreamWriter&) = delete;
    ByteStreamWriter& operator=(const ByteStreamWriter&) = delete;
    virtual ~ByteStreamWriter() = default;

    // Under the front's lock: what the cursor reports as written (mark rule).
    virtual ByteArray bytes() = 0;
    // Under the front's lock: runs the block on the front's one cursor. A block
    // that throws releases the lock; what it wrote stays.
    template <class F>
    void write(F&& block) {
        writeLocked(internal::BlockRef<ByteStreamWriterEx>([&block](ByteStreamWriterEx& c) { block(c); }));
    }
    // One-shot: a fresh cursor (capacity `initialSize`, 1000 when absent; step
    // 500), the block run on it once without any lock, then its bytes(). A
    // block's exception passes unchanged; a negative size fails before the block.
    template <class F>
    static ByteArray writeBytes(std::optional<int32_t> initialSize, F&& block) {
        internal::MemoryByteStreamWriterEx cursor(initialSize.value_or(DEFAULT_INITIAL_SIZE));
        block(static_cast<ByteStreamWriterEx&>(cursor));
        return cursor.takeBytes();
    }
    template <class F>
    static ByteArray writeBytes(F&& block) {
        return writeBytes(std::nullopt, std::forward<F>(block));
    }

protected:
    virtual void writeLocked(internal::BlockRef<ByteStreamWriterEx> block) = 0;
};

// The lock and the once-only cursor. The lock is a plain std::mutex, not
// re-entrant: a block must not call write/bytes of its own front. When the
// cursor cannot be made, every write/bytes fails with that same exception.
class AbstractByteStreamWriter : public ByteStreamWriter {
public:
    ~AbstractByteStreamWriter() override;
    ByteArray bytes() override;

protected:
    AbstractByteStreamWriter();
    void writeLocked(internal::BlockRef<ByteStreamWriterEx> block) override;

private:
    // Makes the front's cursor; called once, by writer().
    virtual std::unique_ptr<ByteStreamWriterEx> createWriter() = 0;
    ByteStreamWriterEx& writer();  // call with lock_ held

    std::mutex lock_;
    bool attempted_ = false;
    std::unique_ptr<ByteStreamWriterEx> writer_;
    std::exception_ptr failure_;
};

// A front over memory: any number of write blocks, one after another, then bytes().
class MemoryByteStreamWriter : public AbstractByteStreamWriter {
public:
    explicit MemoryByteStreamWriter(int32_t initialSize = DEFAULT_INITIAL_SIZE) : initialSize_(initialSize) {}

private:
    std::unique_ptr<ByteStreamWriterEx> createWriter() override;

    int32_t initialSize_;
};

}  // namespace ziredoro::io::bytes
