#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "dededidid/sprite/parsers/ReaderSupport.h"
#include "dededidid/sprite/parsers/StreamSpriteFile.h"
#include "dededidid/sprite/util/ColorEncoding.h"
#include "dededidid/sprite/util/PaletteTransform.h"
#include "io/bytes/ByteStreamReader.h"

namespace ziredoro::dededidid::sprite::parsers {

// Reader of S16 files: frames of uncompressed 16-bit pixels.
//
//   offset 0     u32 flags (0 = 555, 1 = 565; anything else is refused)
//   4            u16 frameCount
//   6 + 8i       u32 dataOffset, u16 width, u16 height   (frame i)
//   dataOffset   2*width*height bytes: u16 values, row-major
//
// The table is not checked against the data (readFrameTable unchecked): a
// frame whose block runs past the end fails when it is decoded, with the
// stream's NotEnoughBytesException, before its bitmap is made; an empty frame
// reads nothing, wherever its offset points. Blocks may lie anywhere, in any
// order, shared or overlapping.
//
// Value v decodes as entry v of the frame palette: the encoding's decode table
// (ColorEncoding::toRgbWithTables(keepBlack)), or, with a palette transform,
// PaletteTransform::transform(encoding, keepBlack). keepBlack makes value 0
// opaque black instead of transparent.
class S16SpriteFile : public StreamSpriteFile {
public:
    S16SpriteFile(std::shared_ptr<io::bytes::ByteStreamReader> stream, bool keepBlack,
                  std::optional<util::PaletteTransform> paletteTransform = std::nullopt,
                  std::int32_t progressInterval = 1, ProgressCallback progress = {});

    bool keepBlack() const { return keepBlack_; }

    std::vector<SpriteFrameAsync> initFrames() override;
    const char* className() const noexcept override { return "S16SpriteFile"; }

private:
    const bool keepBlack_;
};

// The 65,536-entry palette a 16-bit reader decodes through, in the form the
// decode loops read: with a palette transform (whether or not it changes
// anything) the transform's palette, kept process-wide by
// util::RecolouredFramePalettes::shared() and shared with the C16 reader;
// without one the encoding's decode table. keepBlack chooses the black of
// value 0.
FramePalettePtr sharedFramePalette16(util::ColorEncoding encoding, bool keepBlack,
                                     const std::optional<util::PaletteTransform>& paletteTransform);

// Decodes width*height u16 values from the cursor's position into a new bitmap
// (not premultiplied); the cursor ends after them. Data that ends early fails
// as value-by-value reads would (NotEnoughBytesException naming the first
// missing byte), before any bitmap is made; a frame above the pixel cap throws
// BitmapTooLargeException.
platform::Bitmap parseS16FrameAtPosition(io::bytes::ByteStreamReaderEx& cursor, std::int32_t width,
                                         std::int32_t height, const FramePalette& palette);

}  // namespace ziredoro::dededidid::sprite::parsers
