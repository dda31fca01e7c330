#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "dededidid/sprite/util/ColorPalette.h"
#include "io/bytes/ByteStreamReaderEx.h"
#include "platform/Bitmap.h"

// Helpers shared by the sprite readers: a flat colour table for the decode
// loops, and range checks that fail exactly as value-by-value reads would.
namespace ziredoro::dededidid::sprite::parsers {

// A palette as a flat table over every value a pixel can hold (256 for 8-bit
// indices, 65,536 for 16-bit values), so the decode loops index an array
// instead of calling through the palette. A plain table is used in place. A
// computed palette (a recolouring one, costly per colour) is asked for each
// value once, the first time a pixel holds it; the answers are kept in
// atomics, so frames may be decoded from several threads at once.
// A value the palette does not hold still fails as ColorPalette::get() fails.
class FramePalette {
public:
    FramePalette(util::ColorPalettePtr palette, std::int32_t values);

    util::Rgba colorOf(std::uint32_t value) const {
        if (value < valid_) {
            if (table_) return table_[value];
            const std::uint64_t known = computed_[value].load(std::memory_order_relaxed);
            if (known & KNOWN) return static_cast<util::Rgba>(known);
            return compute(value);
        }
        return palette_->get(static_cast<std::int32_t>(value));  // throws its index error
    }
    // The whole table when every value has its colour in place (a plain table
    // covering all values): loops may index it without any check. Else null.
    const util::Rgba* flat() const { return flat_; }
    // The colour of value 0 (what a transparent C16 run becomes).
    util::Rgba zeroColor() const { return colorOf(0); }
    const util::ColorPalettePtr& palette() const { return palette_; }

private:
    static constexpr std::uint64_t KNOWN = std::uint64_t{1} << 32;
    util::Rgba compute(std::uint32_t value) const;

    util::ColorPalettePtr palette_;
    const util::Rgba* table_ = nullptr;
    const util::Rgba* flat_ = nullptr;
    std::unique_ptr<std::atomic<std::uint64_t>[]> computed_;
    std::uint32_t valid_ = 0;
};
using FramePalettePtr = std::shared_ptr<const FramePalette>;

// Returns when `count` bytes can be read from the cursor's position (or when
// count <= 0). Otherwise raises what reading them one byte after another
// would raise: "Byte stream already closed" for a closed cursor, else
// NotEnoughBytesException "Cannot read past end of stream; Requested index: i"
// for the first index that is not there, the cursor left just past it.
void requireBytes(io::bytes::ByteStreamReaderEx& cursor, std::int64_t count);

// Raises what reading on from the cursor's position raises once the data
// ends (requireBytes' failure for a count the data cannot hold).
[[noreturn]] void failReadingOn(io::bytes::ByteStreamReaderEx& cursor);

// The next `count` bytes as a view of the cursor's data, after requireBytes().
std::span<const std::uint8_t> readBytes(io::bytes::ByteStreamReaderEx& cursor, std::int64_t count);

// The most pixels all frames of one sprite file may hold together (the
// photos of an album, the frames of one sprite of an SPR set). Frames may
// share their pixel data, so a small file can describe far more pixels than
// it holds; each bitmap's own cap does not bound their sum.
inline constexpr std::int64_t MAX_FILE_PIXELS = platform::MAX_BITMAP_PIXELS;

// width * height in 64 bits (0 for a negative side).
inline std::int64_t framePixels(std::int64_t width, std::int64_t height) {
    return width > 0 && height > 0 ? width * height : 0;
}

// Adds a frame's pixels to a running total, saturating instead of wrapping.
inline std::int64_t addFramePixels(std::int64_t total, std::int64_t width, std::int64_t height) {
    const std::int64_t pixels = framePixels(width, height);
    return pixels > INT64_MAX - total ? INT64_MAX : total + pixels;
}

// Refuses a total above MAX_FILE_PIXELS with SpriteParserException
// "Sprite frames too large in total: <total> pixels; Max: 268435456".
void checkFilePixels(std::int64_t total);

inline std::uint32_t le16(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8);
}

}  // namespace ziredoro::dededidid::sprite::parsers
