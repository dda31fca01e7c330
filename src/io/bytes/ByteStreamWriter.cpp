#include "io/bytes/ByteStreamWriter.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace ziredoro::io::bytes {

namespace {
constexpr int64_t kMaxCapacity = INT32_MAX;
}

ByteStreamWriterEx::ByteStreamWriterEx(int32_t initialSize, int32_t growBy) : growBy_(growBy) {
    if (initialSize < 0) {
        throw IllegalArgumentException("Buffer size cannot be negative: " + std::to_string(initialSize));
    }
    if (growBy <= 0) {
        throw IllegalArgumentException("Buffer growth step must be positive: " + std::to_string(growBy));
    }
    buffer_ = std::make_unique_for_overwrite<uint8_t[]>(static_cast<std::size_t>(initialSize));
    capacity_ = initialSize;
}

void ByteStreamWriterEx::grow(int64_t n) {
    const int64_t needed = int64_t{position_} + n;
    if (n < 0 || needed > kMaxCapacity) {
        throw IllegalArgumentException("Byte stream cannot grow beyond " + std::to_string(kMaxCapacity) +
                                       " bytes; needed " + std::to_string(needed));
    }
    // At least a whole number of steps past the position, and at least double,
    // so that a long run of small writes costs linear time overall.
    const int64_t steps = std::max<int64_t>(1, (n + growBy_ - 1) / growBy_);
    int64_t target = std::max<int64_t>(int64_t{position_} + steps * growBy_, int64_t{capacity_} * 2);
    target = std::min(target, kMaxCapacity);
    auto bigger = std::make_unique_for_overwrite<uint8_t[]>(static_cast<std::size_t>(target));
    if (position_ > 0) std::memcpy(bigger.get(), buffer_.get(), static_cast<std::size_t>(position_));
    buffer_ = std::move(bigger);
    capacity_ = static_cast<int32_t>(target);
}

ByteArray ByteStreamWriterEx::bytes() const {
    if (writeMark_ < 1) return {};
    return ByteArray(buffer_.get(), buffer_.get() + writeMark_);
}

ByteStreamWriterEx& ByteStreamWriterEx::write(std::span<const uint8_t> bytes) {
    const int64_t n = static_cast<int64_t>(bytes.size());
    ensure(n);
    if (n > 0) std::memcpy(buffer_.get() + position_, bytes.data(), bytes.size());
    position_ += static_cast<int32_t>(n);
    writeMark_ = std::max(writeMark_, position_);
    return *this;
}

namespace {
// Little-endian 16-bit values at `out`, two bytes each.
template <class T>
void putUInt16s(uint8_t* out, std::span<const T> values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        const uint32_t v = static_cast<uint32_t>(values[i]);
        out[2 * i] = static_cast<uint8_t>(v);
        out[2 * i + 1] = static_cast<uint8_t>(v >> 8);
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
    if (count == 0) return *this;
    ensure(2 * static_cast<int64_t>(count));
    putUInt16s(buffer_.get() + position_, std::span<const T>(values, count));
    position_ += static_cast<int32_t>(2 * count);
    // Byte-by-byte writes leave the mark on their last byte, not past it.
    writeMark_ = std::max(writeMark_, markAtEnd ? position_ : position_ - 1);
    return *this;
}

AbstractByteStreamWriter::AbstractByteStreamWriter() = default;
AbstractByteStreamWriter::~AbstractByteStreamWriter() = default;

ByteStreamWriterEx& AbstractByteStreamWriter::writer() {
    if (!attempted_) {
        attempted_ = true;
        try {
            writer_ = createWriter();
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
