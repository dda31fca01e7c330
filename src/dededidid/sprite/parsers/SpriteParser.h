#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "io/bytes/ByteStreamReader.h"

namespace ziredoro::dededidid::sprite::parsers {

// Reads a sprite's frame count straight from its header, the field chosen by
// the file name's extension (lower-cased): "blk" or "back" read the u16 at 8
// (the cell count), "spr" the u16 at 0, anything else the u16 at 4 (S16, C16).
class SpriteParser {
public:
    // The count 0..65535, or none when the name has no extension or the read
    // fails (data too short, stream closed, ...). Never throws a
    // ziredoro::Exception: such a failure is logged under the "DEBUG" mode key
    // as "Failed to get image count: <Class>: <message>\n<causes>".
    // The read runs under the stream's lock; the cursor is put back after a
    // successful read.
    static std::optional<std::int32_t> imagesCount(std::string_view fileName, io::bytes::ByteStreamReader& reader);
};

}  // namespace ziredoro::dededidid::sprite::parsers
