#pragma once

// Little-endian byte builder for test fixtures: sprite files and other
// binary inputs are written field by field from their documented layouts.
//
//   ByteBuilder b;
//   b.u32(1).u16(2);                 // flags, count
//   std::size_t at = b.size();       // remember where a field goes
//   b.u32(0);                        // placeholder
//   ...
//   b.patchU32(at, b.size());        // fill it in later
//   std::vector<std::uint8_t> bytes = b.build();

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace ziredoro::test {

class ByteBuilder {
public:
    ByteBuilder() = default;
    explicit ByteBuilder(std::vector<std::uint8_t> initial) : data_(std::move(initial)) {}

    // Appends the low 8, 16 or 32 bits of the value, little-endian.
    ByteBuilder& u8(std::uint64_t value) {
        data_.push_back(static_cast<std::uint8_t>(value & 0xFFu));
        return *this;
    }
    ByteBuilder& u16(std::uint64_t value) {
        u8(value);
        return u8(value >> 8);
    }
    ByteBuilder& u32(std::uint64_t value) {
        u16(value);
        return u16(value >> 16);
    }
    // `count` copies of the same 8- or 16-bit value.
    ByteBuilder& u8s(std::uint64_t value, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) u8(value);
        return *this;
    }
    ByteBuilder& u16s(std::uint64_t value, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) u16(value);
        return *this;
    }
    ByteBuilder& u16s(std::initializer_list<std::uint64_t> values) {
        for (std::uint64_t v : values) u16(v);
        return *this;
    }
    ByteBuilder& bytes(std::span<const std::uint8_t> values) {
        data_.insert(data_.end(), values.begin(), values.end());
        return *this;
    }
    ByteBuilder& bytes(std::initializer_list<std::uint8_t> values) {
        data_.insert(data_.end(), values.begin(), values.end());
        return *this;
    }
    // The raw bytes of a text, no length and no terminator.
    ByteBuilder& text(std::string_view value) {
        data_.insert(data_.end(), value.begin(), value.end());
        return *this;
    }
    ByteBuilder& zeros(std::size_t count) { return u8s(0, count); }

    // Overwrites bytes already written; throws when the field does not fit
    // (a fixture bug, not a case under test).
    ByteBuilder& patchU8(std::size_t offset, std::uint64_t value) {
        at(offset, 1)[0] = static_cast<std::uint8_t>(value & 0xFFu);
        return *this;
    }
    ByteBuilder& patchU16(std::size_t offset, std::uint64_t value) {
        std::uint8_t* p = at(offset, 2);
        p[0] = static_cast<std::uint8_t>(value & 0xFFu);
        p[1] = static_cast<std::uint8_t>((value >> 8) & 0xFFu);
        return *this;
    }
    ByteBuilder& patchU32(std::size_t offset, std::uint64_t value) {
        patchU16(offset, value);
        return patchU16(offset + 2, value >> 16);
    }

    // Cuts the data to its first `size` bytes (no-op when already shorter).
    ByteBuilder& truncate(std::size_t size) {
        if (size < data_.size()) data_.resize(size);
        return *this;
    }

    // Number of bytes so far: the offset of the next field.
    std::size_t size() const { return data_.size(); }
    const std::vector<std::uint8_t>& data() const { return data_; }
    std::vector<std::uint8_t> build() const { return data_; }

private:
    std::uint8_t* at(std::size_t offset, std::size_t width) {
        if (offset > data_.size() || data_.size() - offset < width) {
            throw std::out_of_range("ByteBuilder patch outside the written bytes");
        }
        return data_.data() + offset;
    }

    std::vector<std::uint8_t> data_;
};

// Little-endian fields read back out of bytes (a written file, say); throws
// std::out_of_range past the end.
inline std::uint32_t u16At(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes.at(at)) | (static_cast<std::uint32_t>(bytes.at(at + 1)) << 8);
}
inline std::uint32_t u32At(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return u16At(bytes, at) | (u16At(bytes, at + 2) << 16);
}

}  // namespace ziredoro::test
