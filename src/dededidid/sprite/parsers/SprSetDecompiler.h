#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "common/structs/Pointer.h"
#include "dededidid/sprite/parsers/SpriteFile.h"
#include "dededidid/sprite/util/ColorPalette.h"
#include "io/bytes/ByteStreamReader.h"

// Multi-sprite SPR sets: an older SPR family without a magic number. Every
// integer is unsigned little-endian; every pixel is one C1 palette index.
//
//   layout 1 (at 0): u16 setCount, 4 bytes skipped, setCount sprite records
//   layout 2 (at 6): one sprite record (the first of a layout-1 file)
//   layout 3 (at 0): one sprite record
//   layout 4 (at 0): one sprite record with 16-bit frame records
//
//   sprite record:       u16 frameCount (<= 1000), 4 bytes skipped, frame records
//   frame record 32-bit: u32 storedWidth (<= 1600), u32 height (<= 1600),
//                        u16 trueWidth (<= storedWidth), pixel rows bottom-up
//   frame record 16-bit: u16 storedWidth (<= 1600), u16 height (<= 1600),
//                        pixel rows top-down (trueWidth = storedWidth)
//   pixel rows:          height rows of storedWidth bytes; the bytes past
//                        trueWidth in a row are padding and dropped
//
// The layouts are tried in that order and the first that reads without a
// failure wins. Detection reads only the frame records' sizes and steps over
// every pixel block (also a block that ends exactly at the end of the data),
// so a later frame record is never read out of pixel bytes.
namespace ziredoro::dededidid::sprite::parsers {

// Reads one size field at the cursor and advances it. The 32-bit form keeps
// the 32 bits as a signed value (4294967295 gives -1); the 16-bit form gives
// 0..65535. Limits are checked on the unsigned value.
using SizeReader = std::int32_t (*)(io::bytes::ByteStreamReaderEx& cursor);
std::int32_t uInt32SizeReader(io::bytes::ByteStreamReaderEx& cursor);
std::int32_t uInt16SizeReader(io::bytes::ByteStreamReaderEx& cursor);

// Counts the sprites of one set whose close has not run yet; the sprite that
// brings it to 0 closes the shared byte stream.
using CloseCounter = std::shared_ptr<::ziredoro::common::structs::Pointer<std::int32_t>>;

// A sprite over frames that are already known (one sprite of an SPR set).
// initFrames() returns the frame list without reading anything; close() runs
// the close action at most once (later closes answer true).
class SimpleSpriteFile : public SpriteFile {
public:
    using CloseAction = std::function<bool()>;

    SimpleSpriteFile(util::SpriteType spriteType, std::optional<util::PaletteTransform> paletteTransform,
                     std::optional<std::int32_t> progressInterval, ProgressCallback progress,
                     std::vector<SpriteFrameAsync> frameList, CloseAction closeAction);

    const std::vector<SpriteFrameAsync>& frameList() const { return frameList_; }
    std::int32_t frameCount() const { return frameCount_; }

    bool close() override;
    std::vector<SpriteFrameAsync> initFrames() override { return frameList_; }
    std::int32_t sizeInternal() override { return frameCount_; }
    const char* className() const noexcept override { return "SimpleSpriteFile"; }

private:
    const std::vector<SpriteFrameAsync> frameList_;
    std::mutex closeMutex_;  // guards closeAction_ only
    CloseAction closeAction_;
    const std::int32_t frameCount_;
};

// The reader of SPR sets. Stateless.
//
// Every frame decodes from the byte stream it was read from, one locked block
// per frame that moves the cursor to the pixel block and back; the frames of
// a set are decoded lazily, after decompileSets() has returned.
class SprSetDecompiler {
public:
    using SpriteList = std::vector<std::shared_ptr<SpriteFile>>;

    // One SimpleSpriteFile (type SPR_SET) per sprite, in file order; none when
    // no layout fits (the four attempt failures and the final error are
    // logged under "SPR.SHORT.LOGGING.VERBOSE"). Pixels decode through
    // ColorPalette::C1OpaqueBlack() when keepBlack, else C1TransparentBlack().
    // progressInterval absent means 1; progress receives (pass, frame, total),
    // the pass being the sprite's index in the set; its answers never stop a
    // sprite. Only failures outside ziredoro::Exception escape.
    //
    // The caller keeps the stream; the last sprite of the set to be closed
    // (after its frames were decoded) closes it.
    static std::optional<SpriteList> decompileSets(const std::shared_ptr<io::bytes::ByteStreamReader>& stream,
                                                   bool keepBlack,
                                                   std::optional<std::int32_t> progressInterval = std::nullopt,
                                                   ProgressCallback3 progress = {});
    // The same with the palette given (a recoloured C1 palette).
    static std::optional<SpriteList> decompileSets(const std::shared_ptr<io::bytes::ByteStreamReader>& stream,
                                                   util::ColorPalettePtr palette,
                                                   std::optional<std::int32_t> progressInterval = std::nullopt,
                                                   ProgressCallback3 progress = {});

    // Reads one sprite record at the cursor (a cursor of `stream`, inside one
    // of its blocks) and returns it as a SimpleSpriteFile of type SPR_SET; the
    // cursor ends after the record's last pixel block. Nothing is decoded.
    // Refuses a frameCount of 1001 or more with SpriteParserException "Image
    // count is too great for Sprite[<i>] as multi-sprite short SPR primary
    // format. Might be secondary format"; frame record failures as
    // readSprFragmentRaw().
    static std::shared_ptr<SimpleSpriteFile> readSprShort(
        std::int32_t spriteIndex, io::bytes::ByteStreamReaderEx& cursor,
        const std::shared_ptr<io::bytes::ByteStreamReader>& stream, const util::ColorPalettePtr& palette,
        bool hasTrueWidth, bool bottomUp, SizeReader sizeReader, std::int32_t progressInterval,
        CloseCounter closeCounter, ProgressCallback progress);
};

// Reads and checks one frame record's sizes at the cursor; the cursor ends at
// the frame's first pixel byte. Returns the frame (width trueWidth, decoding
// from `stream` when asked) and the length of its pixel block. Indices are
// used in the texts only ("null" when absent). Failures (SpriteParserException):
//   "Invalid sprite[<f>] fragment width <w>"        storedWidth above 1600
//   "Invalid sprite[<f>] height <h>"                height above 1600
//   "Invalid true image[<f>] width <t>>. Should have been 0..<w>"
//   "Not enough bytes for sprite[<f>]. Expected <n>. Remaining <size - offset>"
// and the cursor's NotEnoughBytesException for data ending inside a field.
std::pair<SpriteFrameAsync, std::int32_t> readSprFragmentRaw(
    std::optional<std::int32_t> spriteIndex, std::optional<std::int32_t> frameIndex,
    io::bytes::ByteStreamReaderEx& cursor, const std::shared_ptr<io::bytes::ByteStreamReader>& stream,
    const util::ColorPalettePtr& palette, bool hasTrueWidth, bool bottomUp, SizeReader sizeReader);

// Decodes the frame whose pixel block starts at dataOffset and puts the
// cursor back where it was (not on a failure).
platform::Bitmap readShortSprFrame(io::bytes::ByteStreamReaderEx& cursor, std::int32_t spriteIndex,
                                   std::int32_t frameIndex, std::int64_t dataOffset,
                                   const util::ColorPalettePtr& palette, std::int32_t trueWidth,
                                   std::int32_t storedWidth, std::int32_t height, bool bottomUp);

// Decodes the pixel block at the cursor into a trueWidth x height bitmap (not
// premultiplied); exactly storedWidth * height bytes are consumed. A block the
// data cannot supply fails as byte-by-byte reads would, before any bitmap is
// made; sizes that contradict each other are refused with the true-width
// message.
platform::Bitmap readSprMultiSpriteFrame(io::bytes::ByteStreamReaderEx& cursor, std::int32_t spriteIndex,
                                         std::int32_t frameIndex, const util::ColorPalettePtr& palette,
                                         std::int32_t trueWidth, std::int32_t storedWidth, std::int32_t height,
                                         bool bottomUp);

}  // namespace ziredoro::dededidid::sprite::parsers
