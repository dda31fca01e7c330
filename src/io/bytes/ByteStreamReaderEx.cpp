/*
 * Holds the cursor's out-of-line parts: the 32-bit position limit, the failure paths the inline
 * reads share, range copies, and the bulk and string reads. The fast paths read straight from
 * data_ when fits() confirms the whole run is there. Otherwise they fall back to get(), so
 * failures and the final position match a byte-by-byte read. Every range copy passes through
 * checkCopyRange, so errors come in one fixed order.
 */
#include "io/bytes/ByteStreamReaderEx.h"

#include <cassert>
#include <cstring>

#include "io/bytes/internal/MemoryByteStreamReaderEx.h"
#include "io/bytes/internal/ReadCP1252.h"

namespace ziredoro::io::bytes {

using common::exceptions::IOException;

namespace {
// This is 2147483648, one past INT32_MAX.
constexpr int64_t kPositionLimit = int64_t{1} << 31;
}

void ByteStreamReaderEx::failClosed() { throw IOException("Byte stream already closed"); }

void ByteStreamReaderEx::failPastEnd(int64_t index) {
    throw NotEnoughBytesException("Cannot read past end of stream; Requested index: " + std::to_string(index));
}

ByteStreamReaderEx& ByteStreamReaderEx::setPosition(int64_t position) {
    // Negative values pass this check. Below INT32_MIN the low 32 bits wrap: -2147483649 is stored
    // as 2147483647.
    if (position >= kPositionLimit) {
        throw NotEnoughBytesException("Memory buffer position cannot be larger than a signed int32");
    }
    // The low 32 bits, as the position is 32-bit.
    position_.store(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(position))),
                    std::memory_order_relaxed);
    return *this;
}

void ByteStreamReaderEx::failReadAt(int64_t index) {
    // Moving first makes the final position and the reported index match get(). For example, index
    // 10 on 10-byte data reports 10 and leaves the position at 11.
    setPosition(index);
    if (closed()) failClosed();
    const int32_t p = position_.load(std::memory_order_relaxed);
    assert(p < 0 || p >= size_);  // get() would read a byte there
    // The advance wraps as in get(), so an index of INT32_MAX leaves INT32_MIN.
    position_.store(wrapAdd(p, 1), std::memory_order_relaxed);
    failPastEnd(p);
}

void ByteStreamReaderEx::checkCopyRange(int64_t start, int64_t end) const {
    // For example, (2, 1) on open 10-byte data passes the first three checks and fails with
    // "fromIndex (2) is greater than toIndex (1).".
    if (start < 0) {
        throw ::ziredoro::Exception(
            std::string("ByteBuffer copy of range is invalid. Start index cannot be less than zero"));
    }
    if (end > size_) {
        throw NotEnoughBytesException("ByteBuffer copy of range is invalid. EndOffset " + std::to_string(end) +
                                      " > " + std::to_string(size_));
    }
    if (closed()) failClosed();
    if (start > end) {
        throw IllegalArgumentException("fromIndex (" + std::to_string(start) + ") is greater than toIndex (" +
                                       std::to_string(end) + ").");
    }
}

ByteArray ByteStreamReaderEx::copyOfBytes(int64_t start, int64_t end) const {
    checkCopyRange(start, end);
    // After the checks 0 <= start <= end <= size, so the pointer range stays inside the data.
    return ByteArray(data_ + start, data_ + end);
}

std::shared_ptr<ByteStreamReaderEx> ByteStreamReaderEx::copyOfRange(int64_t start, int64_t end) const {
    return std::make_shared<internal::MemoryByteStreamReaderEx>(copyOfBytes(start, end));
}

void ByteStreamReaderEx::checkAvailable(int32_t count) const {
    const int64_t p = position();
    // The sum is 64-bit. At position 8 with size 10, a count of 4 fails with "Expected 4; Found: 2
    // at 8". A negative count always passes.
    if (p + count > size_) {
        throw NotEnoughBytesException("Not enough bytes. Expected " + std::to_string(count) +
                                      "; Found: " + std::to_string(size_ - p) + " at " + std::to_string(p));
    }
}

ByteArray ByteStreamReaderEx::bytes(int32_t count) {
    checkAvailable(count);
    // The check runs first, so a count of zero or less returns empty without moving the position.
    if (count <= 0) return {};
    const int32_t p = position_.load(std::memory_order_relaxed);
    // If the check passed but fits() fails (a closed cursor or a negative position), the get()
    // loop raises what get() would.
    if (count < 9) {
        if (fits(p, count)) {
            position_.store(p + count, std::memory_order_relaxed);
            return ByteArray(data_ + p, data_ + p + count);
        }
        ByteArray out;
        out.reserve(static_cast<std::size_t>(count));
        for (int32_t i = 0; i < count; ++i) out.push_back(static_cast<uint8_t>(get()));
        return out;
    }
    // Reads of 9 bytes or more go through copyOfBytes, which re-checks the range and the closed
    // state. The position moves only after the copy succeeds.
    ByteArray out = copyOfBytes(p, int64_t{p} + count);
    setPosition(int64_t{p} + count);
    return out;
}

ByteArray ByteStreamReaderEx::bytes(int64_t count) {
    // Unlike the 32-bit overload, this one makes no up-front check.
    if (count <= 0) return {};
    const int32_t p = position_.load(std::memory_order_relaxed);
    if (fits(p, count)) {
        position_.store(static_cast<int32_t>(p + count), std::memory_order_relaxed);
        return ByteArray(data_ + p, data_ + p + count);
    }
    // One byte at a time until get() fails; never sized from the count, which
    // may come from a hostile header.
    ByteArray out;
    // The first failing get() ends the read. The bytes already consumed stay consumed, but the
    // partial array is lost.
    for (int64_t i = 0; i < count; ++i) out.push_back(static_cast<uint8_t>(get()));
    return out;
}

// The sum is computed in 64 bits, so a result past 2^31 is refused rather than wrapped.
ByteStreamReaderEx& ByteStreamReaderEx::offset(int32_t n) { return setPosition(position() + n); }

std::span<const uint8_t> ByteStreamReaderEx::readSpan(int32_t count) {
    checkAvailable(count);
    if (count <= 0) return {};
    const int32_t p = position_.load(std::memory_order_relaxed);
    // This branch only raises: for a closed cursor, for a negative position (advancing by one as
    // get() does), or for an end past 2^31.
    if (!fits(p, count)) {
        if (closed()) failClosed();
        if (p < 0) {
            position_.store(p + 1, std::memory_order_relaxed);
            failPastEnd(p);
        }
        setPosition(int64_t{p} + count);  // past 2^31: refused with setPosition's message
    }
    position_.store(p + count, std::memory_order_relaxed);
    // The view points into data_, which stays valid while owner_ lives.
    return {data_ + p, static_cast<std::size_t>(count)};
}

std::string ByteStreamReaderEx::sfcString() {
    ByteArray text;
    const int32_t shortLength = uInt8();
    // A length byte of 5 reads 5 bytes. 0xFF followed by 0x0100 reads 256 bytes. 0xFF followed by
    // 0xFFFF reads a 32-bit length, which, being int64, goes to the unchecked overload.
    if (shortLength != 0xFF) {
        text = bytes(shortLength);
    } else {
        const int32_t mediumLength = uInt16();
        if (mediumLength != 0xFFFF) {
            text = bytes(mediumLength);
        } else {
            text = bytes(uInt32());
        }
    }
    return internal::decodeToWindowsCP1252EncodingFallback(text);
}

}  // namespace ziredoro::io::bytes
