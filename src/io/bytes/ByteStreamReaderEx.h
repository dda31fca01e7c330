#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "io/bytes/ByteStreamExceptions.h"

namespace ziredoro::io::bytes {

using ByteArray = std::vector<uint8_t>;

class CommonCloseable {
public:
    virtual ~CommonCloseable() = default;
    virtual bool closed() const = 0;
    virtual bool close() = 0;
};

// The read cursor: a 32-bit read position over bytes held in memory, with the
// little-endian reads the sprite readers use. It is NOT synchronised: a reader
// front lends it to one block at a time. Only `closed()`/`close()` and
// `position()` may be used from another thread while a block reads; `close()`
// never frees memory under a running read (the bytes go with the last owner
// of the cursor), the next read simply fails with "Byte stream already closed".
//
// Failures (messages are part of the product):
//   closed cursor, any read or copy     -> IOException "Byte stream already closed"
//   get() outside [0, size)             -> NotEnoughBytesException
//        "Cannot read past end of stream; Requested index: <i>"; the position
//        still moves on by one
//   setPosition(>= 2^31)                -> NotEnoughBytesException
//        "Memory buffer position cannot be larger than a signed int32"
//
// The single reads are inline and cheap; decoders that read a run of values
// should take them at once with `readSpan`.
class ByteStreamReaderEx : public CommonCloseable {
public:
    ByteStreamReaderEx(const ByteStreamReaderEx&) = delete;
    ByteStreamReaderEx& operator=(const ByteStreamReaderEx&) = delete;
    ~ByteStreamReaderEx() override = default;

    // --- the cursor itself ---------------------------------------------------
    bool closed() const noexcept override { return closed_.load(std::memory_order_acquire); }
    // Marks the cursor closed; always true. The bytes stay alive until the last
    // owner drops the cursor, so a read running on another thread stays safe.
    bool close() noexcept override {
        closed_.store(true, std::memory_order_release);
        return true;
    }
    // Byte count of the data; never fails, also after close().
    int64_t size() const noexcept { return size_; }
    int64_t position() const noexcept { return position_.load(std::memory_order_relaxed); }
    // No range check against size; negative positions are accepted; works on a
    // closed cursor. 2^31 and above are refused (position unchanged).
    ByteStreamReaderEx& setPosition(int64_t position);
    // The byte at the position as a signed value; the position moves on by one
    // before any check.
    int8_t get() {
        if (closed_.load(std::memory_order_relaxed)) failClosed();
        const int32_t p = position_.load(std::memory_order_relaxed);
        position_.store(wrapAdd(p, 1), std::memory_order_relaxed);
        if (p < 0 || p >= size_) failPastEnd(p);
        return static_cast<int8_t>(data_[p]);
    }
    // Raises exactly what get() raises when no byte can be read at `index` (a
    // closed cursor, or an index outside the data), and leaves the position
    // where that get() leaves it: for decoders that check a range up front
    // and must fail as reading it byte by byte would have. The index must be
    // one get() would fail at.
    [[noreturn]] void failReadAt(int64_t index);
    // Bytes [start, end) as a new array; the position does not move. Checks in
    // order: start < 0 (ziredoro::Exception), end > size (NotEnoughBytes),
    // closed (IOException), start > end (IllegalArgumentException).
    ByteArray copyOfBytes(int64_t start, int64_t end) const;
    // Returns when copyOfBytes(start, end) would copy; otherwise raises what it
    // would raise, without copying anything.
    void checkCopyRange(int64_t start, int64_t end) const;
    // An independent cursor over a copy of bytes [start, end), at position 0.
    std::shared_ptr<ByteStreamReaderEx> copyOfRange(int64_t start, int64_t end) const;

    // --- little-endian reads -------------------------------------------------
    // A multi-byte read that runs out of data part way keeps what it consumed:
    // the position is where the failing get() left it.
    int32_t byte() { return get(); }  // -128..127
    int32_t uInt8() { return static_cast<uint8_t>(get()); }  // 0..255
    int32_t uInt16() {  // 0..65535
        const int32_t p = position_.load(std::memory_order_relaxed);
        if (fits(p, 2)) {
            position_.store(p + 2, std::memory_order_relaxed);
            return static_cast<int32_t>(data_[p] | (static_cast<uint32_t>(data_[p + 1]) << 8));
        }
        const int32_t lo = uInt8();
        const int32_t hi = uInt8();
        return lo | (hi << 8);
    }
    int64_t uInt32() {  // 0..4294967295, never negative
        const int32_t p = position_.load(std::memory_order_relaxed);
        if (fits(p, 4)) {
            position_.store(p + 4, std::memory_order_relaxed);
            return static_cast<int64_t>(load32(data_ + p));
        }
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(uInt8()) << (8 * i);
        return static_cast<int64_t>(value);
    }
    // The next `count` bytes. Refuses up front, position unchanged, when the
    // stream cannot supply them: NotEnoughBytesException
    // "Not enough bytes. Expected <count>; Found: <size - position> at <position>".
    // A count of 0 or less gives an empty array.
    ByteArray bytes(int32_t count);
    // The next `count` bytes taken one at a time, without a check up front: when
    // the data ends first, get()'s failure passes and what was read stays consumed.
    ByteArray bytes(int64_t count);
    // Moves the position by n (no range check; setPosition's limit applies).
    ByteStreamReaderEx& offset(int32_t n);
    ByteStreamReaderEx& skip(int32_t n) { return offset(n); }
    // The next byte 0..255 without moving; absent when it cannot be read (end of
    // data, negative position, closed cursor). Never throws.
    std::optional<int32_t> peakUInt8() const noexcept {
        const int32_t p = position_.load(std::memory_order_relaxed);
        if (closed_.load(std::memory_order_relaxed) || p < 0 || p >= size_) return std::nullopt;
        return data_[p];
    }
    // An SFC string: a length byte (255: a 16-bit length follows; 0xFFFF there:
    // a 32-bit length follows), then that many bytes decoded as strict UTF-8
    // when valid and inside the Windows-1252 repertoire, else byte by byte as
    // Windows-1252. Returned as UTF-8.
    std::string sfcString();

    // --- bulk reads for decoders --------------------------------------------
    // Like bytes(int32_t) (same check and message), but returns a view of the
    // cursor's own bytes instead of a copy. The view stays valid as long as the
    // cursor lives, which covers the whole block it was handed to.
    std::span<const uint8_t> readSpan(int32_t count);

protected:
    // `data`/`size` must stay valid while `owner` lives; the cursor keeps
    // `owner` until it is destroyed.
    ByteStreamReaderEx(std::shared_ptr<const void> owner, const uint8_t* data, int64_t size) noexcept
        : owner_(std::move(owner)), data_(data), size_(size) {}

private:
    static int32_t wrapAdd(int32_t a, int32_t b) noexcept {
        return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
    }
    static uint32_t load32(const uint8_t* p) noexcept {
        return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
               (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    }
    // True when n bytes can be read at p right now (open, in range, and the
    // advanced position still fits in 32 bits).
    bool fits(int32_t p, int64_t n) const noexcept {
        return !closed_.load(std::memory_order_relaxed) && p >= 0 && p + n <= size_ &&
               p + n <= INT32_MAX;
    }
    [[noreturn]] static void failClosed();
    [[noreturn]] static void failPastEnd(int64_t index);
    void checkAvailable(int32_t count) const;

    std::shared_ptr<const void> owner_;
    const uint8_t* data_;
    int64_t size_;
    std::atomic<int32_t> position_{0};
    std::atomic<bool> closed_{false};
};

}  // namespace ziredoro::io::bytes
