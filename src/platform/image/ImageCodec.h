#pragma once

// Image codecs: decoding of PNG, BMP, GIF and PSD into straight RGBA bitmaps,
// and PNG encoding of RGBA bitmaps (8-bit RGBA, not interlaced).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/exceptions/Exception.h"
#include "platform/Bitmap.h"

namespace ziredoro::platform::image {

// Bytes that the decoder of the chosen format cannot read. The message names
// the format and the decoder's reason, e.g. "Failed to decode PNG image: not a PNG file".
ZIREDORO_EXCEPTION(ImageDecodeException, ::ziredoro::Exception);
// A bitmap that could not be encoded (the encoder's reason is in the message).
ZIREDORO_EXCEPTION(ImageEncodeException, ::ziredoro::Exception);

enum class ImageFormat { PNG, BMP, GIF, PSD };

// "PNG", "BMP", "GIF" or "PSD".
const char* imageFormatName(ImageFormat format);

// Decodes the bytes with the decoder of `format` only: bytes whose signature
// is not that format's are refused before any decoding. The result is a
// straight-alpha (not premultiplied) RGBA bitmap; palette, grey and 16-bit
// images are converted (a PNG exactly as libpng expands it, 16-bit samples
// by their high byte). A GIF gives its screen with its first image on it:
// the transparent index, indices past the colour table and the screen the
// image leaves uncovered are transparent black.
// Data that ends before every pixel of the image has a value (a BMP pixel
// array, a PSD's channel data, a GIF's LZW data or a PNG's image data) is
// refused: "image data ends before the WxH image is filled". Data that could
// not fill the size even at its best compression is refused so before
// anything of that size is allocated. A PNG's zlib stream is read to its end,
// however its chunks split it: a check sum that does not match, damage after
// the last row's bytes, or a copy from further back than the window its
// header declares refuses the file. A header that declares no
// width or no height is refused in every format: "an image of 0x1 pixels is
// empty".
// Throws ImageDecodeException for data the decoder refuses (wrong format,
// damaged, truncated, unsupported variant, "out of memory") and
// BitmapTooLargeException when the header's size exceeds the pixel cap.
Bitmap decodeImage(std::span<const std::uint8_t> bytes, ImageFormat format);

// The picture size (width, height) the header declares, read without
// decoding; a top-down BMP's negative height counts by its magnitude. Empty
// when the header is too short or the signature is not the format's. Throws
// ImageDecodeException, as decodeImage would, for a size no decoder can take:
// no width or no height, or the most negative BMP height.
std::optional<std::pair<std::int64_t, std::int64_t>> declaredImageSize(std::span<const std::uint8_t> bytes,
                                                                       ImageFormat format);

// Receives the encoded bytes in order. write() may throw; the encoder then
// stops, releases everything it holds and rethrows the sink's exception.
class PngSink {
public:
    virtual ~PngSink() = default;
    virtual void write(const std::uint8_t* data, std::size_t size) = 0;
};

// Encodes the bitmap as a PNG file: 8-bit RGBA (colour type 6), not
// interlaced, with the deflate level and row filters of DEFAULT_PNG_ENCODING
// (PngEncoding.h). A premultiplied bitmap is written as straight alpha.
// Besides the bitmap and the file, a picture of up to STRIP_THRESHOLD_BYTES
// of pixels takes about as much again while it is encoded; a larger one (a
// stitched background) at most a quarter of itself, its strips compressed on
// the calling thread's task arena. Through a sink, such a picture's file is
// never held: each strip is handed on as soon as those before it have been,
// and a strip done early waits for its turn among the few that run at once.
// Throws ImageEncodeException for a bitmap PNG cannot hold (width or height 0;
// the message names the size) or when memory runs out; a failing sink's own
// exception passes.
void encodePng(const Bitmap& bitmap, PngSink& sink);
std::vector<std::uint8_t> encodePng(const Bitmap& bitmap);

}  // namespace ziredoro::platform::image
