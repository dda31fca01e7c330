/*
 * Decodes a BLK background into one bitmap. parse reads the header and the whole cell table,
 * checking every offset and cell size, before it allocates the stitched image. It then decodes
 * each cell's 128 rows straight into that image, tracking the furthest non-zero value for
 * trimming. BlkSpriteFile presents the result as a one-frame sprite: initFrames runs the whole
 * parse inside the stream's read block, starting at position 0.
 */
#include "dededidid/sprite/parsers/BlkSpriteFile.h"

#include <string>
#include <utility>

#include "dededidid/sprite/parsers/ReaderSupport.h"
#include "dededidid/sprite/util/ColorEncoding.h"

namespace ziredoro::dededidid::sprite::parsers {

using io::bytes::ByteStreamReader;
using io::bytes::ByteStreamReaderEx;
using platform::Bitmap;

namespace {

constexpr std::int32_t CELL = 128;
// 128 × 128 values of 2 bytes each: 32768 bytes per cell.
constexpr std::int64_t CELL_BYTES = std::int64_t{CELL} * CELL * 2;

}  // namespace

Bitmap BlkParser::parse(ByteStreamReaderEx& cursor, std::optional<bool> trimOption,
                        std::optional<std::int32_t> progressInterval, const ProgressCallback& progress) {
    const bool trim = trimOption.value_or(true);
    const std::int64_t size = cursor.size();
    const std::int64_t flags = cursor.uInt32();
    // Only bit 0 is looked at; the other flag bits have no effect.
    const util::ColorEncoding encoding = (flags & 1) != 0 ? util::ColorEncoding::X_565 : util::ColorEncoding::X_555;
    const std::int32_t cellsWide = cursor.uInt16();
    const std::int32_t cellsHigh = cursor.uInt16();
    if (cellsWide == 0 || cellsHigh == 0) {
        throw SpriteParserException("BLK has no size; ByteStreamPosition: " + std::to_string(cursor.position()));
    }
    const std::int32_t cellCount = cursor.uInt16();
    // The product is taken in 64 bits because two u16 values can multiply past INT32_MAX. For
    // example, 3 × 2 cells require a count of 6.
    if (std::int64_t{cellsWide} * cellsHigh != cellCount) {
        throw SpriteParserException("Sprite cells width(" + std::to_string(cellsWide) + ") x height(" +
                                    std::to_string(cellsHigh) + ") do not match total cells(" +
                                    std::to_string(cellCount) + ")");
    }

    // The whole table is read and checked before anything is allocated for
    // the picture.
    std::vector<std::int64_t> cellPositions;
    cellPositions.reserve(static_cast<std::size_t>(cellCount));
    for (std::int32_t i = 0; i < cellCount; ++i) {
        const std::int64_t cellOffset = cursor.uInt32();
        // Cell data starts 4 bytes after the stored offset. With a size of 40000 and an offset of
        // 7000, the data spans 7004 to 39772 and passes.
        const std::int64_t dataPosition = cellOffset + 4;
        if (dataPosition + CELL_BYTES > size) {
            throw SpriteParserException("Invalid byte offset[" + std::to_string(i) + "]. Expected < " +
                                        std::to_string(size - CELL_BYTES) + ". Found: " +
                                        std::to_string(dataPosition));
        }
        const std::int32_t cellWidth = cursor.uInt16();
        if (cellWidth != CELL) {
            throw SpriteParserException("BLK cell width invalid. Expected 128; Actual: " + std::to_string(cellWidth));
        }
        const std::int32_t cellHeight = cursor.uInt16();
        if (cellHeight != CELL) {
            throw SpriteParserException("BLK cell height invalid. Expected 128; Actual: " +
                                        std::to_string(cellHeight));
        }
        cellPositions.push_back(dataPosition);
    }

    // Every pixel is covered by exactly one cell, so the picture needs no
    // pre-fill: each pixel is written once below.
    Bitmap stitched = Bitmap::unset(cellsWide * CELL, cellsHigh * CELL, false);
    // The colours of the encoding, black opaque: computed, as its decode
    // table holds them.
    const util::Rgba black = encoding.decode(0);

    // Origin of the last cell column and row. Starting lastX and lastY here means trimming never
    // cuts into an earlier column or row.
    const std::int32_t startX = (cellsWide - 1) * CELL;
    const std::int32_t startY = (cellsHigh - 1) * CELL;
    std::int32_t lastX = startX;
    std::int32_t lastY = startY;
    // Clamped to at least 1, so the modulo below never divides by zero.
    const std::int32_t interval = progressInterval.value_or(1) < 1 ? 1 : progressInterval.value_or(1);
    std::int32_t decoded = 0;
    const std::int32_t stride = stitched.width();
    util::Rgba* const pixels = stitched.pixels().data();

    for (std::int32_t i = 0; i < cellCount; ++i) {
        // Column-major order: with cellsHigh 2, cell 3 lands at column 1, row 1.
        const std::int32_t column = i / cellsHigh;
        const std::int32_t row = i % cellsHigh;
        const std::int32_t originX = column * CELL;
        const std::int32_t originY = row * CELL;
        // Beyond what a cursor position can reach, setPosition refuses it.
        const std::int64_t dataPosition = cellPositions[static_cast<std::size_t>(i)];

        // When the cells are stored in table order, each readSpan leaves the cursor at the next
        // cell's data, so no seek is needed. Otherwise the cursor jumps to the data and returns to
        // where it was.
        const bool inPlace = cursor.position() == dataPosition;
        const std::int64_t remembered = cursor.position();
        if (!inPlace) cursor.setPosition(dataPosition);
        const std::uint8_t* in = cursor.readSpan(static_cast<std::int32_t>(CELL_BYTES)).data();
        if (!inPlace) cursor.setPosition(remembered);

        for (std::int32_t y = 0; y < CELL; ++y) {
            util::Rgba* out = pixels + static_cast<std::size_t>(originY + y) * static_cast<std::size_t>(stride) +
                              static_cast<std::size_t>(originX);
            // Decodes 128 little-endian values into this image row, passing black as the colour
            // for value 0.
            util::decodeLittleEndian16(encoding, in, CELL, black, out);
            std::int32_t rightmost = -1;
            if (trim) {
                // The last value that is not 0.
                for (std::int32_t x = CELL - 1; x >= 0; --x) {
                    // The raw 16-bit value is tested, not the decoded colour, so any non-zero
                    // value counts as content.
                    if (in[2 * x] != 0 || in[2 * x + 1] != 0) {
                        rightmost = x;
                        break;
                    }
                }
            }
            in += 2 * CELL;
            if (trim && rightmost >= 0) {
                if (originX + rightmost > lastX) lastX = originX + rightmost;
                if (originY + y > lastY) lastY = originY + y;
            }
        }

        // Cells are counted only when a callback exists; its answer is ignored.
        if (progress) {
            ++decoded;
            if (decoded % interval == 0) progress(decoded, cellCount);
        }
    }

    // A crop happens only if some non-zero value lies past the last cell's origin on either axis.
    // Otherwise the full size is kept. With 2 × 2 cells and a last value at x 40 on row 10 of the
    // last cell, lastX is 168 and lastY is 138, giving a 169 × 139 image.
    if (trim && (lastX > startX || lastY > startY)) {
        // Cut in place: a background can be a gigabyte, and a copy would hold
        // it twice.
        return std::move(stitched).crop(lastX + 1, lastY + 1);
    }
    return stitched;
}

// A BLK reader takes no palette transform.
BlkSpriteFile::BlkSpriteFile(std::shared_ptr<ByteStreamReader> stream, std::int32_t progressInterval,
                             ProgressCallback progress)
    : StreamSpriteFile(util::SpriteType::BLK, std::nullopt, progressInterval, std::move(progress),
                       std::move(stream)) {}

std::vector<SpriteFrameAsync> BlkSpriteFile::initFrames() {
    const std::shared_ptr<ByteStreamReader> bytes = stream();
    // Fails once the stream has been dropped.
    if (!bytes) throw SpriteParserException("Cannot initialize frames without data buffer");
    // Position 0 is given explicitly, so the parse starts at the file header wherever the stream's
    // cursor was.
    return bytes->readAtPositionReturning(0, [this](ByteStreamReaderEx& cursor) { return initBlkFlattened(cursor); });
}

std::vector<SpriteFrameAsync> BlkSpriteFile::initBlkFlattened(ByteStreamReaderEx& cursor) {
    std::vector<SpriteFrameAsync> frames;
    // Trimming is always on for the sprite view, whatever parse's default.
    frames.push_back(SpriteFrameAsync::ofImage(BlkParser::parse(cursor, true, progressInterval(), progress())));
    return frames;
}

}  // namespace ziredoro::dededidid::sprite::parsers
