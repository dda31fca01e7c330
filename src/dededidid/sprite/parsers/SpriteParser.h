#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "dededidid/sprite/util/SpriteType.h"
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

    // How many pixels the frames of a sprite of this type take once decoded,
    // as its header states them: the frame table's widths times heights (SPR,
    // S16, C16), the cells (BLK), the file's size for a type without a plain
    // table (SPR sets, photo albums). Only the part of the table present is
    // counted and nothing is checked: it is a guide for planning memory,
    // never a promise about the file. Never throws; saturates.
    static std::int64_t declaredPixels(util::SpriteType type, std::span<const std::uint8_t> bytes);
};

}  // namespace ziredoro::dededidid::sprite::parsers
