/*
 * Builds byte output in memory, little-endian, through a cursor whose backing vector holds exactly
 * the bytes written and whose reserved room is tracked separately in capacity_. Every write calls
 * ensure first, grows through grow when the room ahead is short, then appends and moves the
 * position and the write mark. The front, AbstractByteStreamWriter, makes its one cursor lazily
 * under its lock on the first write or bytes call and remembers a failed attempt.
 * MemoryByteStreamWriter only chooses the cursor's initial size.
 */
#include "io/bytes/ByteStreamWriter.h"

#include <algorithm>
#include <bit>
#include <string>
#include <type_traits>

namespace ziredoro::io::bytes {

namespace {
// The cap is the largest int32_t, so capacity_, position_ and the mark always fit their 32-bit
// fields.
constexpr int64_t kMaxCapacity = INT32_MAX;
}

ByteStreamWriterEx::ByteStreamWriterEx(int32_t initialSize, int32_t growBy) : growBy_(growBy) {
    if (initialSize < 0) {
        throw IllegalArgumentException("Buffer size cannot be negative: " + std::to_string(initialSize));
    }
    if (growBy <= 0) {
        throw IllegalArgumentException("Buffer growth step must be positive: " + std::to_string(growBy));
    }
    // Reserving leaves the vector empty, and capacity_ records the requested size rather than the
    // vector's own capacity, which reserve may set larger.
    buffer_.reserve(static_cast<std::size_t>(initialSize));
    capacity_ = initialSize;
}

void ByteStreamWriterEx::grow(int64_t n) {
    // The sum is formed in 64 bits, so a position near the cap plus a large n cannot wrap.
    const int64_t needed = int64_t{position_} + n;
    // The check comes before any change, so a rejected write leaves buffer, capacity and mark as
    // they were.
    if (n < 0 || needed > kMaxCapacity) {
        throw IllegalArgumentException("Byte stream cannot grow beyond " + std::to_string(kMaxCapacity) +
                                       " bytes; needed " + std::to_string(needed));
    }
    // At least a whole number of steps past the position, and at least double,
    // so that a long run of small writes costs linear time overall.
    const int64_t steps = std::max<int64_t>(1, (n + growBy_ - 1) / growBy_);
    // Example with growBy 500: at position 1000 and capacity 1000, n = 3 gives steps 1 and a
    // target of max(1500, 2000) = 2000.
    int64_t target = std::max<int64_t>(int64_t{position_} + steps * growBy_, int64_t{capacity_} * 2);
    // Because needed was checked against the cap and target is at least position plus n, the
    // clamped target still covers the write.
    target = std::min(target, kMaxCapacity);
    buffer_.reserve(static_cast<std::size_t>(target));
    capacity_ = static_cast<int32_t>(target);
}

ByteArray ByteStreamWriterEx::bytes() const {
    // A mark of -1 (nothing written) or 0 (only empty writes) both give an empty array.
    if (writeMark_ < 1) return {};
    return ByteArray(buffer_.begin(), buffer_.begin() + writeMark_);
}

ByteArray ByteStreamWriterEx::takeBytes() {
    ByteArray taken = std::move(buffer_);
    // The buffer's size is the position, which may run one byte past the mark after a single-byte
    // write, so it is cut back to the mark.
    taken.resize(writeMark_ < 1 ? 0 : static_cast<std::size_t>(writeMark_));
    // The moved-from vector is replaced with a fresh one, so later writes start from a known empty
    // state.
    buffer_ = ByteArray();
    capacity_ = 0;
    position_ = 0;
    writeMark_ = -1;
    return taken;
}

ByteStreamWriterEx& ByteStreamWriterEx::write(std::span<const uint8_t> bytes) {
    const int64_t n = static_cast<int64_t>(bytes.size());
    ensure(n);
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    position_ += static_cast<int32_t>(n);
    // With an empty span the position does not move, but this still lifts the mark past a trailing
    // single byte.
    writeMark_ = std::max(writeMark_, position_);
    return *this;
}

namespace {
// Little-endian 16-bit values at the end of `out`, two bytes each: on a
// little-endian machine 16-bit values are already in that order and go in
// with one copy.
template <class T>
void appendUInt16s(ByteArray& out, std::span<const T> values) {
    // Only uint16_t on a little-endian host is copied in one piece; int32_t values are narrowed
    // byte by byte below.
    if constexpr (std::is_same_v<T, uint16_t> && std::endian::native == std::endian::little) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(values.data());
        out.insert(out.end(), bytes, bytes + 2 * values.size());
    } else {
        // The stack chunk holds 256 values at a time, so a long span is appended in a few inserts
        // without a heap buffer.
        uint8_t chunk[512];
        for (std::size_t i = 0; i < values.size();) {
            const std::size_t n = std::min(values.size() - i, sizeof chunk / 2);
            for (std::size_t k = 0; k < n; ++k) {
                // Converting through uint32_t keeps the low 16 bits of negative values in two's
                // complement.
                const uint32_t v = static_cast<uint32_t>(values[i + k]);
                chunk[2 * k] = static_cast<uint8_t>(v);
                chunk[2 * k + 1] = static_cast<uint8_t>(v >> 8);
            }
            out.insert(out.end(), chunk, chunk + 2 * n);
            i += n;
        }
    }
}
}  // namespace

ByteStreamWriterEx& ByteStreamWriterEx::writeUInt16s(std::span<const int32_t> values) {
    return putUInt16Run(values.data(), values.size(), false);
}

ByteStreamWriterEx& ByteStreamWriterEx::writeUInt16s(std::span<const uint16_t> values) {
    return putUInt16Run(values.data(), values.size(), false);
}

ByteStreamWriterEx& ByteStreamWriterEx::writeUInt16Each(std::span<const uint16_t> values) {
    return putUInt16Run(values.data(), values.size(), true);
}

template <class T>
ByteStreamWriterEx& ByteStreamWriterEx::putUInt16Run(const T* values, std::size_t count, bool markAtEnd) {
    // Unlike write, an empty run returns here and leaves the mark where it was.
    if (count == 0) return *this;
    ensure(2 * static_cast<int64_t>(count));
    appendUInt16s(buffer_, std::span<const T>(values, count));
    position_ += static_cast<int32_t>(2 * count);
    // Byte-by-byte writes leave the mark on their last byte, not past it.
    writeMark_ = std::max(writeMark_, markAtEnd ? position_ : position_ - 1);
    return *this;
}

AbstractByteStreamWriter::AbstractByteStreamWriter() = default;
AbstractByteStreamWriter::~AbstractByteStreamWriter() = default;

ByteStreamWriterEx& AbstractByteStreamWriter::writer() {
    // Creation is tried only once; later calls rely on the saved writer or the saved exception.
    if (!attempted_) {
        attempted_ = true;
        try {
            writer_ = createWriter();
            // A null writer is turned into an exception, so it is cached and rethrown like any
            // other creation failure.
            if (!writer_) throw IllegalArgumentException(std::string("Cannot create byte stream writer"));
        } catch (...) {
            failure_ = std::current_exception();
        }
    }
    if (failure_) std::rethrow_exception(failure_);
    return *writer_;
}

void AbstractByteStreamWriter::writeLocked(internal::BlockRef<ByteStreamWriterEx> block) {
    std::lock_guard guard(lock_);
    block(writer());
}

ByteArray AbstractByteStreamWriter::bytes() {
    std::lock_guard guard(lock_);
    return writer().bytes();
}

std::unique_ptr<ByteStreamWriterEx> MemoryByteStreamWriter::createWriter() {
    return std::make_unique<internal::MemoryByteStreamWriterEx>(initialSize_);
}

}  // namespace ziredoro::io::bytes
