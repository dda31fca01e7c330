#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dededidid/sprite/parsers/StreamSpriteFile.h"
#include "dededidid/sprite/util/ColorPalette.h"
#include "io/bytes/ByteStreamReader.h"

namespace ziredoro::dededidid::sprite::parsers {

// Reader of SPR files: frames of 8-bit indices into a 256-colour palette.
//
//   offset 0        u16 frameCount
//   2 + 8i          u32 dataOffset, u16 width, u16 height   (frame i)
//   dataOffset      width*height palette indices, row-major
//
// The frame table is checked against the data size when it is read
// (readFrameTable): a frame whose block does not fit fails with
// SpriteParserException "Invalid byte range requested. ...". Blocks may lie
// anywhere, in any order, shared or overlapping.
class SprSpriteFile : public StreamSpriteFile {
public:
    // Decodes through the given palette (normally a built-in C1 palette,
    // already recoloured if a transform is wanted).
    SprSpriteFile(std::shared_ptr<io::bytes::ByteStreamReader> stream, util::ColorPalettePtr palette,
                  std::int32_t progressInterval = 1, ProgressCallback progress = {});
    // Decodes through ColorPalette::C1OpaqueBlack() when keepBlack, else
    // ColorPalette::C1TransparentBlack().
    SprSpriteFile(std::shared_ptr<io::bytes::ByteStreamReader> stream, bool keepBlack,
                  std::int32_t progressInterval = 1, ProgressCallback progress = {});

    const util::ColorPalettePtr& palette() const { return palette_; }

    // Closes the stream while still holding it, and lets go of it only once
    // it closed: a stream that refuses throws IOException "Failed to close
    // Byte stream" and stays with the reader.
    bool close() override;
    std::vector<SpriteFrameAsync> initFrames() override;
    const char* className() const noexcept override { return "SprSpriteFile"; }

private:
    const util::ColorPalettePtr palette_;
};

// Reads the SPR frame table from position 0 (the cursor is put back after) and
// returns one frame per entry, each decoding from `stream` when asked.
std::vector<SpriteFrameAsync> initSprFrames(const std::shared_ptr<io::bytes::ByteStreamReader>& stream,
                                            const util::ColorPalettePtr& palette);

// One frame's pixels at dataOffset: read in place when the cursor already
// stands there (it then ends after the block), else at dataOffset with the
// cursor put back afterwards.
platform::Bitmap readSprFrame(io::bytes::ByteStreamReader& stream, std::int64_t dataOffset, std::int32_t width,
                              std::int32_t height, const util::ColorPalettePtr& palette);

// Decodes width*height indices from the cursor's position into a new bitmap
// (not premultiplied); the cursor ends after them. Data that ends early fails
// as byte-by-byte reads would (NotEnoughBytesException), before any bitmap is
// made; a frame above the pixel cap throws BitmapTooLargeException; an index
// the palette does not hold fails with the palette's index error.
platform::Bitmap readSprFrame(io::bytes::ByteStreamReaderEx& cursor, std::int32_t width, std::int32_t height,
                              const util::ColorPalettePtr& palette);

}  // namespace ziredoro::dededidid::sprite::parsers
