/*
 * Range checks and table reading shared by the sprite readers. requireBytes and readBytes test a
 * whole block against the cursor's data at once and, when it does not fit, hand off to
 * failReadingOn so the failure matches a value-by-value read. checkFilePixels caps a file's total
 * pixels, and readFrameTable reads the frame table, optionally checking each entry's block against
 * the data size.
 */
#include "dededidid/sprite/parsers/ReaderSupport.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "dededidid/sprite/util/SpriteExceptions.h"

namespace ziredoro::dededidid::sprite::parsers {

void requireBytes(io::bytes::ByteStreamReaderEx& cursor, std::int64_t count) {
    // A zero or negative count needs no bytes, so it passes even on a closed cursor.
    if (count <= 0) return;
    const std::int64_t position = cursor.position();
    const std::int64_t size = cursor.size();
    // Passes only on an open cursor whose position lies in the data and leaves at least count
    // bytes; e.g. position 90 with size 100 allows a count of 10 but not 11.
    if (!cursor.closed() && position >= 0 && position <= size && count <= size - position) return;
    failReadingOn(cursor);
}

void failReadingOn(io::bytes::ByteStreamReaderEx& cursor) {
    // The first byte a value-by-value read could not get: the position itself
    // when it is already outside the data, else the end of the data.
    const std::int64_t position = cursor.position();
    const std::int64_t size = cursor.size();
    cursor.failReadAt((position < 0 || position >= size) ? position : size);
}

void checkFilePixels(std::int64_t total) {
    if (total <= MAX_FILE_PIXELS) return;
    throw SpriteParserException("Sprite frames too large in total: " + std::to_string(total) +
                                " pixels; Max: " + std::to_string(MAX_FILE_PIXELS));
}

std::span<const std::uint8_t> readBytes(io::bytes::ByteStreamReaderEx& cursor, std::int64_t count) {
    if (count <= 0) return {};
    requireBytes(cursor, count);
    return cursor.readSpan(static_cast<std::int32_t>(count));
}

std::vector<FrameTableEntry> readFrameTable(io::bytes::ByteStreamReaderEx& cursor,
                                            std::optional<std::int32_t> checkedBytesPerPixel) {
    // The whole data size, not what remains after the cursor, since dataOffset counts from the
    // start of the data.
    const std::int64_t total = cursor.size();
    const std::int32_t frameCount = cursor.uInt16();
    std::vector<FrameTableEntry> table;
    table.reserve(static_cast<std::size_t>(frameCount));
    for (std::int32_t i = 0; i < frameCount; ++i) {
        FrameTableEntry entry;
        entry.dataOffset = cursor.uInt32();
        entry.width = cursor.uInt16();
        entry.height = cursor.uInt16();
        if (!checkedBytesPerPixel) {
            table.push_back(entry);
            continue;
        }
        // Computed in 64 bits so a u32 offset plus the block cannot wrap; e.g. offset 100, 1 byte
        // per pixel, 10x5 gives end 150, accepted when size is 150 and refused at 149.
        const std::int64_t end = entry.dataOffset + std::int64_t{*checkedBytesPerPixel} * entry.width * entry.height;
        if (end > total) {
            throw SpriteParserException("Invalid byte range requested. Total Bytes: " + std::to_string(total) +
                                        "; Offset: " + std::to_string(entry.dataOffset) +
                                        ", Width:" + std::to_string(entry.width) + ", Height:" +
                                        std::to_string(entry.height) + "; EndByte: " + std::to_string(end) + "}");
        }
        table.push_back(entry);
    }
    return table;
}

}  // namespace ziredoro::dededidid::sprite::parsers
