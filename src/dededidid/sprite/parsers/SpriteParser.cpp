/*
 * Reads sprite headers in two ways: a frame count found by the file name's extension, and a
 * decoded-pixel estimate found by sprite type. imagesCount turns the extension into a byte offset
 * and reads one unsigned 16-bit value there through the stream reader. If a ziredoro::Exception is
 * raised, it logs it and returns an empty result. declaredPixels works on a plain byte span. It
 * walks a frame table of little-endian 16-bit widths and heights, reading only as far as the span
 * reaches, and caps the sum at INT64_MAX.
 */
#include "dededidid/sprite/parsers/SpriteParser.h"

#include <exception>
#include <string>

#include "common/util/ClassName.h"
#include "common/util/PathUtil.h"
#include "common/util/StringUtil.h"
#include "log/Log.h"

namespace ziredoro::dededidid::sprite::parsers {

std::optional<std::int32_t> SpriteParser::imagesCount(std::string_view fileName, io::bytes::ByteStreamReader& reader) {
    try {
        const std::optional<std::string> extension = ::ziredoro::common::util::PathUtil::host().getExtension(fileName);
        if (!extension) return std::nullopt;
        const std::string ext = ::ziredoro::common::util::asciiLower(*extension);
        // Only the two named cases change the offset, so "Body.C16" (lower-cased to "c16") or any
        // other extension keeps 4.
        std::int64_t offset = 4;
        if (ext == "blk" || ext == "back") {
            offset = 8;
        } else if (ext == "spr") {
            offset = 0;
        }
        // The lambda widens the unsigned 16-bit read to int32, so the count can never come out
        // negative.
        return reader.readAtPositionReturning(
            offset, [](io::bytes::ByteStreamReaderEx& cursor) -> std::int32_t { return cursor.uInt16(); });
    } catch (const ::ziredoro::Exception& e) {
        // The message is handed over as a lambda that captures e by reference, so the text is
        // built only if eIf invokes it.
        log::eIf("DEBUG", [&e] {
            return "Failed to get image count: " + ::ziredoro::common::util::describe(e) +
                   ::ziredoro::common::util::causeChain(e) + "\n";
        });
        return std::nullopt;
    }
}

namespace {

std::uint32_t u16At(std::span<const std::uint8_t> bytes, std::size_t at) {
    // Little-endian with no bounds check, so the caller must ensure at + 1 is inside the span. For
    // example, bytes 0x20, 0x01 give 0x0120 = 288.
    return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8);
}

std::int64_t addSaturating(std::int64_t total, std::int64_t more) {
    // Comparing against INT64_MAX - total avoids signed overflow, assuming both values are
    // non-negative. That holds here: total starts at 0 and more is at most 65535 * 65535.
    return more > INT64_MAX - total ? INT64_MAX : total + more;
}

// The sum of width x height over a frame table: `count` at `countAt`, the
// first entry at countAt + 2, each entry 8 bytes with the width at +4 and the
// height at +6, followed in a C16 by height - 1 row offsets of 4 bytes.
std::int64_t tablePixels(std::span<const std::uint8_t> bytes, std::size_t countAt, bool rowOffsets) {
    // A span too short to hold the count counts as an empty table.
    if (bytes.size() < countAt + 2) return 0;
    const std::uint32_t count = u16At(bytes, countAt);
    std::int64_t total = 0;
    std::size_t at = countAt + 2;
    // Stops after count entries or when a whole 8-byte entry no longer fits, so a cut-off table
    // sums only the entries present.
    for (std::uint32_t i = 0; i < count && at + 8 <= bytes.size(); ++i) {
        const std::uint32_t width = u16At(bytes, at + 4);
        const std::uint32_t height = u16At(bytes, at + 6);
        total = addSaturating(total, std::int64_t{width} * height);
        at += 8;
        // Example for C16 with count at 4: the entry at 6 has width 10 and height 3, so total
        // becomes 30 and the next entry is at 6 + 8 + 8 = 22. Heights 0 and 1 skip no offsets.
        if (rowOffsets && height > 1) at += std::size_t{4} * (height - 1);
    }
    return total;
}

}  // namespace

std::int64_t SpriteParser::declaredPixels(util::SpriteType type, std::span<const std::uint8_t> bytes) {
    switch (type) {
        case util::SpriteType::SPR:
            return tablePixels(bytes, 0, false);
        case util::SpriteType::S16:
            return tablePixels(bytes, 4, false);
        case util::SpriteType::C16:
            return tablePixels(bytes, 4, true);
        case util::SpriteType::BLK:
            if (bytes.size() < 8) return 0;
            // The two header values are multiplied with 128 * 128. For example, 58 and 8 give 464
            // * 16384 = 7,602,176. Even 65535 * 65535 * 16384 fits in int64.
            return std::int64_t{u16At(bytes, 4)} * u16At(bytes, 6) * 128 * 128;
        default:
            // Any other type falls back to the byte count itself.
            return static_cast<std::int64_t>(bytes.size());
    }
}

}  // namespace ziredoro::dededidid::sprite::parsers
