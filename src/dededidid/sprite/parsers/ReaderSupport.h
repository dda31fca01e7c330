#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "dededidid/sprite/util/ColorPalette.h"
#include "io/bytes/ByteStreamReaderEx.h"

// Helpers shared by the sprite readers: a flat colour table for the decode
// loops, and range checks that fail exactly as value-by-value reads would.
namespace ziredoro::dededidid::sprite::parsers {

// A palette as a flat table over every value a pixel can hold (256 for 8-bit
// indices, 65,536 for 16-bit values), so the decode loops index an array
// instead of calling through the palette. A plain table is used in place; a
// computed palette (a recolouring one) is asked for each colour once, here.
// A value the palette does not hold still fails as ColorPalette::get() fails.
class FramePalette {
public:
    FramePalette(util::ColorPalettePtr palette, std::int32_t values);

    util::Rgba colorOf(std::uint32_t value) const {
        if (value < valid_) return table_[value];
        return palette_->get(static_cast<std::int32_t>(value));  // throws its index error
    }
    // The colour of value 0 (what a transparent C16 run becomes).
    util::Rgba zeroColor() const { return colorOf(0); }
    const util::ColorPalettePtr& palette() const { return palette_; }

private:
    util::ColorPalettePtr palette_;
    std::vector<util::Rgba> owned_;
    const util::Rgba* table_ = nullptr;
    std::uint32_t valid_ = 0;
};
using FramePalettePtr = std::shared_ptr<const FramePalette>;

// Returns when `count` bytes can be read from the cursor's position (or when
// count <= 0). Otherwise raises what reading them one byte after another
// would raise: "Byte stream already closed" for a closed cursor, else
// NotEnoughBytesException "Cannot read past end of stream; Requested index: i"
// for the first index that is not there, the cursor left just past it.
void requireBytes(io::bytes::ByteStreamReaderEx& cursor, std::int64_t count);

// The next `count` bytes as a view of the cursor's data, after requireBytes().
std::span<const std::uint8_t> readBytes(io::bytes::ByteStreamReaderEx& cursor, std::int64_t count);

inline std::uint32_t le16(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8);
}

}  // namespace ziredoro::dededidid::sprite::parsers
