#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "dededidid/sprite/util/FramePalette.h"
#include "io/bytes/ByteStreamReaderEx.h"
#include "platform/Bitmap.h"

// Helpers shared by the sprite readers: the flat colour table of the decode
// loops (util/FramePalette.h), and range checks that fail exactly as value-by-value reads would.
namespace ziredoro::dededidid::sprite::parsers {

using util::FramePalette;
using util::FramePalettePtr;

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

// One entry of the frame table of SPR and S16: where the frame's pixel block
// starts in the file, and the frame's size.
struct FrameTableEntry {
    std::int64_t dataOffset = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// The frame table of SPR and S16 from the cursor's position: a u16 frame
// count, then per frame u32 dataOffset, u16 width, u16 height. Data that ends
// inside the table fails as the reads do (NotEnoughBytesException).
//
// With checkedBytesPerPixel (SPR's choice) each entry is checked as it is
// read: a pixel block of checkedBytesPerPixel * width * height bytes that
// ends past the data (ending at its end is fine) raises SpriteParserException
// "Invalid byte range requested. Total Bytes: <size>; Offset: <dataOffset>,
// Width:<width>, Height:<height>; EndByte: <end>}". Without it (S16) the
// entries are taken as they stand, whatever they point at; a block that is
// not there is found when its frame is decoded.
std::vector<FrameTableEntry> readFrameTable(io::bytes::ByteStreamReaderEx& cursor,
                                            std::optional<std::int32_t> checkedBytesPerPixel);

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
