#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "dededidid/sprite/parsers/ReaderSupport.h"
#include "dededidid/sprite/parsers/StreamSpriteFile.h"
#include "dededidid/sprite/util/PaletteTransform.h"
#include "io/bytes/ByteStreamReader.h"

namespace ziredoro::dededidid::sprite::parsers {

// Reader of C16 files: frames of run-length coded rows of 16-bit pixels.
//
//   offset 0   u32 flags: bit 0 = 565 (else 555), bit 1 must be set, below 4
//   4          u16 frameCount
//   6          frame table, per frame: u32 dataOffset, u16 width, u16 height,
//              then height-1 u32 line offsets (ignored: rows are read in order)
//   data       per row: runs, then a u16 row terminator (value ignored).
//              A run is a u16 word: bit 0 set = colour run, followed by
//              (word >> 1) u16 pixel values; bit 0 clear = transparent run of
//              (word >> 1) pixels. The runs of a row cover exactly the width.
//
// The header is read from the cursor's current position (the start of the
// file), leaving the cursor after the table. A frame whose data starts where
// the cursor stands decodes in place (the cursor then ends after its last row
// terminator); any other frame decodes from its byte range [dataOffset, next
// dataOffset) alone, read as a file of its own (positions in its failures
// count from the range's start), the last frame's range ending one byte
// before the end of the file. The range is a view of the file's bytes, never
// a copy, and the file's cursor does not move.
//
// Transparent runs and value 0 decode as entry 0 of the frame palette:
// transparent black, or opaque black with keepBlack.
class C16SpriteFile : public StreamSpriteFile {
public:
    C16SpriteFile(std::shared_ptr<io::bytes::ByteStreamReader> stream, bool keepBlack,
                  std::optional<util::PaletteTransform> paletteTransform = std::nullopt,
                  std::int32_t progressInterval = 1, ProgressCallback progress = {});

    bool keepBlack() const { return keepBlack_; }
    // The byte stream, or none once the reader was closed or the stream
    // reports itself closed (it is then dropped).
    std::shared_ptr<io::bytes::ByteStreamReader> bytesBuffer() { return stream(); }

    // Remembers the frame count first (when it can still be read), so it
    // stays answerable; then closes the stream and lets go of it, answering
    // the stream's own answer.
    bool close() override;
    std::vector<SpriteFrameAsync> initFrames() override;
    const char* className() const noexcept override { return "C16SpriteFile"; }

protected:
    // Puts the cursor back when the probe fails.
    std::optional<std::int32_t> countFromHeader(io::bytes::ByteStreamReader& bytes) override;

private:
    const bool keepBlack_;
};

// Reads the header and frame table (see C16SpriteFile).
std::vector<SpriteFrameAsync> initC16Frames(const std::shared_ptr<io::bytes::ByteStreamReader>& stream,
                                            bool keepBlack,
                                            const std::optional<util::PaletteTransform>& paletteTransform);

// The decoder of frame `frameIndex`: reads in place when the stream's cursor
// stands at dataOffset (failing with "Not enough bytes for next C16 image.
// Position <end> > limit <size - 1>" when end lies past the last byte), else
// from the range [dataOffset, end) alone. A range that does not lie inside the
// data fails as copying it would (ByteStreamReaderEx::copyOfBytes).
FrameDecoder getC16ParserFunction(std::shared_ptr<io::bytes::ByteStreamReader> stream, std::int64_t dataOffset,
                                  std::int64_t end, std::int32_t width, std::int32_t height,
                                  FramePalettePtr palette, std::int32_t frameIndex);

// Decodes one frame from the cursor's position; the cursor ends after the
// last row terminator. The whole frame is walked before its bitmap is made,
// so a frame that fails (a run past the right edge: SpriteParserException
// "RunLength (<n>) + X(<x>) is greater than width(<w>) sprite '<index>'", data
// ending early: NotEnoughBytesException naming the first missing byte) never
// allocates; a frame above the pixel cap throws BitmapTooLargeException.
platform::Bitmap decodeC16Frame(io::bytes::ByteStreamReaderEx& cursor, std::int32_t width, std::int32_t height,
                                const FramePalette& palette, std::int32_t frameIndex);

}  // namespace ziredoro::dededidid::sprite::parsers
