/*
 * Reads SPR files as a StreamSpriteFile. initFrames() reads the frame table once from position 0
 * and builds one lazy frame per entry; each frame's decoder captures the stream, its table entry
 * and the palette, so it can seek to the entry's dataOffset later. The stream-level readSprFrame()
 * chooses between reading in place and a positioned read that puts the cursor back. The
 * cursor-level readSprFrame() turns width*height indices into RGBA through the palette.
 */
#include "dededidid/sprite/parsers/SprSpriteFile.h"

#include "common/exceptions/IOException.h"
#include "dededidid/sprite/parsers/ReaderSupport.h"

namespace ziredoro::dededidid::sprite::parsers {

using io::bytes::ByteStreamReader;
using io::bytes::ByteStreamReaderEx;
using platform::Bitmap;

SprSpriteFile::SprSpriteFile(std::shared_ptr<ByteStreamReader> stream, util::ColorPalettePtr palette,
                             std::int32_t progressInterval, ProgressCallback progress)
    : StreamSpriteFile(util::SpriteType::SPR, std::nullopt, progressInterval, std::move(progress), std::move(stream)),
      palette_(std::move(palette)) {}

SprSpriteFile::SprSpriteFile(std::shared_ptr<ByteStreamReader> stream, bool keepBlack, std::int32_t progressInterval,
                             ProgressCallback progress)
    : SprSpriteFile(std::move(stream),
                    keepBlack ? util::ColorPalette::C1OpaqueBlack() : util::ColorPalette::C1TransparentBlack(),
                    progressInterval, std::move(progress)) {}

std::vector<SpriteFrameAsync> SprSpriteFile::initFrames() {
    const std::shared_ptr<ByteStreamReader> bytes = stream();
    // With no stream held there is nothing to read, so this is refused with SpriteParserException
    // rather than dereferenced.
    if (!bytes) throw SpriteParserException("Cannot init SPR frames without an open byte buffer");
    return initSprFrames(bytes, palette_);
}

bool SprSpriteFile::close() {
    const std::shared_ptr<ByteStreamReader> bytes = stream();
    // When no stream is held there is nothing left to close, so a repeated close() answers true.
    if (!bytes) return true;
    if (!bytes->close()) throw ::ziredoro::common::exceptions::IOException("Failed to close Byte stream");
    dropStream();
    return true;
}

std::vector<SpriteFrameAsync> initSprFrames(const std::shared_ptr<ByteStreamReader>& stream,
                                            const util::ColorPalettePtr& palette) {
    const std::vector<FrameTableEntry> table =
        stream->readAtPositionReturning(0, [](ByteStreamReaderEx& cursor) { return readFrameTable(cursor, 1); });
    std::vector<SpriteFrameAsync> frames;
    frames.reserve(table.size());
    for (const FrameTableEntry& entry : table) {
        // The stream is captured by shared pointer, so each frame's decoder keeps the stream alive
        // until the decoder is released.
        frames.emplace_back(entry.width, entry.height, [stream, entry, palette] {
            return readSprFrame(*stream, entry.dataOffset, entry.width, entry.height, palette);
        });
    }
    return frames;
}

Bitmap readSprFrame(ByteStreamReader& stream, std::int64_t dataOffset, std::int32_t width, std::int32_t height,
                    const util::ColorPalettePtr& palette) {
    auto block = [&](ByteStreamReaderEx& cursor) { return readSprFrame(cursor, width, height, palette); };
    // With blocks stored back to back, decoding in order finds the cursor already at the next
    // dataOffset; reading in place skips the seek and leaves the cursor after the block, ready for
    // the next frame.
    if (stream.position() == dataOffset) return stream.readAtCurrentPositionReturning(block);
    return stream.readAtPositionReturning(dataOffset, block);
}

Bitmap readSprFrame(ByteStreamReaderEx& cursor, std::int32_t width, std::int32_t height,
                    const util::ColorPalettePtr& palette) {
    // The size is computed in 64 bits: two 32-bit sizes such as 65535 x 65535 give 4294836225,
    // which does not fit an int32.
    const std::int64_t count = std::int64_t{width} * height;
    const std::span<const std::uint8_t> indices = readBytes(cursor, count);
    Bitmap bitmap = Bitmap::unset(width, height, false);
    // A frame with zero width or height returns its empty bitmap before any palette is prepared.
    if (count == 0) return bitmap;
    const FramePalette colors(palette, 256);
    util::Rgba* out = bitmap.pixels().data();
    // When the palette offers a flat table, each index is a direct array lookup; otherwise
    // colorOf() resolves each index.
    if (const util::Rgba* table = colors.flat()) {
        for (std::size_t i = 0; i < indices.size(); ++i) out[i] = table[indices[i]];
    } else {
        for (std::size_t i = 0; i < indices.size(); ++i) out[i] = colors.colorOf(indices[i]);
    }
    return bitmap;
}

}  // namespace ziredoro::dededidid::sprite::parsers
