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
// The table is not checked against the data: a frame whose block runs past
// the end fails when it is decoded, with the stream's NotEnoughBytesException,
// before its bitmap is made.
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

// The 65,536-entry palette a 16-bit reader decodes through: the transform's
// palette when one is given (whether or not it changes anything), else the
// encoding's decode table; both with keepBlack choosing the black of value 0.
util::ColorPalettePtr framePalette16(util::ColorEncoding encoding, bool keepBlack,
                                     const std::optional<util::PaletteTransform>& paletteTransform);

// framePalette16() as the decode loops read it. With a palette transform it
// is the process-wide one of util::RecolouredFramePalettes::shared(), which
// the C16 reader shares.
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
