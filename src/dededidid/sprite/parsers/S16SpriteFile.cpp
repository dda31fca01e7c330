/*
 * Reads S16 sprite files. initFrames reads the encoding flag and the unchecked frame table once
 * from position 0 and returns one deferred frame per entry, each holding the stream, its table
 * entry and one palette shared by all frames. A frame's pixels are decoded only when it is
 * requested, by seeking to its data offset and running parseS16FrameAtPosition, which takes the
 * quickest decode path the palette offers.
 */
#include "dededidid/sprite/parsers/S16SpriteFile.h"

#include <string>

#include "dededidid/sprite/util/RecolouredFramePalettes.h"

namespace ziredoro::dededidid::sprite::parsers {

using io::bytes::ByteStreamReader;
using io::bytes::ByteStreamReaderEx;
using platform::Bitmap;

FramePalettePtr sharedFramePalette16(util::ColorEncoding encoding, bool keepBlack,
                                     const std::optional<util::PaletteTransform>& paletteTransform) {
    if (!paletteTransform) {
        // The encoding's shared table, read in place: nothing worth keeping.
        return FramePalette::ofEncoding(encoding, keepBlack);
    }
    // With a transform the palette comes from the process-wide cache, asked with the transform,
    // encoding and keepBlack together.
    return util::RecolouredFramePalettes::shared().get(*paletteTransform, encoding, keepBlack);
}

S16SpriteFile::S16SpriteFile(std::shared_ptr<ByteStreamReader> stream, bool keepBlack,
                             std::optional<util::PaletteTransform> paletteTransform, std::int32_t progressInterval,
                             ProgressCallback progress)
    : StreamSpriteFile(util::SpriteType::S16, std::move(paletteTransform), progressInterval, std::move(progress),
                       std::move(stream)),
      keepBlack_(keepBlack) {}

std::vector<SpriteFrameAsync> S16SpriteFile::initFrames() {
    const std::shared_ptr<ByteStreamReader> bytes = stream();
    if (!bytes) throw SpriteParserException("Cannot init S16 sprite file with closed byte buffer");
    const std::optional<util::PaletteTransform> transform = paletteTransform();
    return bytes->readAtPositionReturning(0, [&](ByteStreamReaderEx& cursor) {
        const std::int64_t flags = cursor.uInt32();
        if (flags != 0 && flags != 1) {
            throw ::ziredoro::Exception("S16 file encoding not recognized. ('" + std::to_string(flags) + "')");
        }
        const util::ColorEncoding encoding = flags == 0 ? util::ColorEncoding::X_555 : util::ColorEncoding::X_565;
        const FramePalettePtr palette = sharedFramePalette16(encoding, keepBlack_, transform);
        // Unchecked: a block that is not there fails when its frame is decoded.
        const std::vector<FrameTableEntry> table = readFrameTable(cursor, std::nullopt);
        std::vector<SpriteFrameAsync> frames;
        frames.reserve(table.size());
        for (const FrameTableEntry& entry : table) {
            // Each frame captures the stream pointer, keeping the data alive after initFrames
            // returns, and reads its block from its own offset only when decoded; nothing of the
            // block is read now.
            frames.emplace_back(entry.width, entry.height, [bytes, entry, palette] {
                return bytes->readAtPositionReturning(entry.dataOffset, [&](ByteStreamReaderEx& at) {
                    return parseS16FrameAtPosition(at, entry.width, entry.height, *palette);
                });
            });
        }
        return frames;
    });
}

Bitmap parseS16FrameAtPosition(ByteStreamReaderEx& cursor, std::int32_t width, std::int32_t height,
                               const FramePalette& palette) {
    // 64-bit so width*height cannot overflow; two bytes per value follow, e.g. a 3x2 frame needs 6
    // values, 12 bytes.
    const std::int64_t pixels = std::int64_t{width} * height;
    const std::span<const std::uint8_t> data = readBytes(cursor, pixels * 2);
    // Unset pixels are acceptable because each of the three paths below writes every one of the
    // width*height pixels.
    Bitmap bitmap = Bitmap::unset(width, height, false);
    util::Rgba* out = bitmap.pixels().data();
    const std::uint8_t* in = data.data();
    // A plain-encoding palette is decoded in bulk, with value 0 mapped to zeroColor(); otherwise a
    // flat table is indexed directly, and only without one is colorOf asked per pixel.
    if (const std::optional<util::ColorEncoding>& plain = palette.plainEncoding()) {
        util::decodeLittleEndian16(*plain, in, static_cast<std::size_t>(pixels), palette.zeroColor(), out);
    } else if (const util::Rgba* table = palette.flat()) {
        // le16 joins two bytes low first: bytes 0x34, 0x12 give value 0x1234.
        for (std::int64_t i = 0; i < pixels; ++i, in += 2) out[i] = table[le16(in)];
    } else {
        for (std::int64_t i = 0; i < pixels; ++i, in += 2) out[i] = palette.colorOf(le16(in));
    }
    return bitmap;
}

}  // namespace ziredoro::dededidid::sprite::parsers
