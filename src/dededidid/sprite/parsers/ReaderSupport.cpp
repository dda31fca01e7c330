#include "dededidid/sprite/parsers/ReaderSupport.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "dededidid/sprite/util/SpriteExceptions.h"

namespace ziredoro::dededidid::sprite::parsers {

void requireBytes(io::bytes::ByteStreamReaderEx& cursor, std::int64_t count) {
    if (count <= 0) return;
    const std::int64_t position = cursor.position();
    const std::int64_t size = cursor.size();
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

}  // namespace ziredoro::dededidid::sprite::parsers
