#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "dededidid/sprite/parsers/StreamSpriteFile.h"
#include "io/bytes/ByteStreamReader.h"

namespace ziredoro::dededidid::sprite::parsers {

// Reads a BLK background and stitches its 128 x 128 cells into one image.
//
//   offset 0   u32 flags (bit 0: 565, else 555; other bits ignored)
//   4          u16 cellsWide, u16 cellsHigh (neither 0)
//   8          u16 cellCount (must be cellsWide * cellsHigh)
//   10 + 8i    u32 cellOffset (data at cellOffset + 4), u16 128, u16 128
//   data       per cell 128 rows of 128 u16 values
//
// Cells go column by column: cell i is at column i / cellsHigh, row
// i % cellsHigh. Value 0 decodes as opaque black (no pixel is transparent).
class BlkParser {
public:
    // Parses the BLK at the cursor (positions are file positions). The caller
    // holds the stream's lock for the whole call (run it inside a block of the
    // stream). The whole cell table is checked before the stitched image is
    // allocated, so a damaged file never allocates it; an image above the
    // pixel cap throws BitmapTooLargeException. Failures:
    //   SpriteParserException "BLK has no size; ByteStreamPosition: 8"
    //   SpriteParserException "Sprite cells width(w) x height(h) do not match total cells(n)"
    //   SpriteParserException "Invalid byte offset[i]. Expected < <size - 32768>. Found: <cellOffset + 4>"
    //   SpriteParserException "BLK cell width invalid. Expected 128; Actual: <w>" (and height)
    //   NotEnoughBytesException for a file ending inside the header or table.
    //
    // trim (absent: true) cuts empty space at the right and bottom, looking
    // only at the last cell column and row. progress, when given, receives
    // (cells decoded, cellCount) for every progressInterval-th cell (absent or
    // below 1: every cell); its answer is not looked at.
    static platform::Bitmap parse(io::bytes::ByteStreamReaderEx& cursor, std::optional<bool> trim = std::nullopt,
                                  std::optional<std::int32_t> progressInterval = std::nullopt,
                                  const ProgressCallback& progress = {});
};

// A BLK as a sprite of one frame: the stitched, trimmed background. All the
// decoding happens while the frames are initialised (under the stream's lock).
class BlkSpriteFile : public StreamSpriteFile {
public:
    explicit BlkSpriteFile(std::shared_ptr<io::bytes::ByteStreamReader> stream, std::int32_t progressInterval = 1,
                           ProgressCallback progress = {});

    std::vector<SpriteFrameAsync> initFrames() override;
    // sizeInternal() answers the cell count at offset 8, not the length of
    // the one-frame list.
    const char* className() const noexcept override { return "BlkSpriteFile"; }

    // Parses the whole file from the cursor, trimming on, with this reader's
    // interval and callback; a list of one frame.
    std::vector<SpriteFrameAsync> initBlkFlattened(io::bytes::ByteStreamReaderEx& cursor);
};

}  // namespace ziredoro::dededidid::sprite::parsers
