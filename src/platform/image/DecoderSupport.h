#pragma once

// What the image decoders share: the refusal, the size texts, and one decoder
// entry per format that has its own source file. Not part of the codec's
// interface (ImageCodec.h).

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "platform/Bitmap.h"
#include "platform/image/ImageCodec.h"

namespace ziredoro::platform::image::detail {

[[noreturn]] void fail(ImageFormat format, const std::string& reason);
// The refusal "out of memory", marked as running out of memory
// (common/exceptions/OutOfMemory.h).
[[noreturn]] void failForMemory(ImageFormat format);

// "12x18".
std::string sizeText(std::int64_t width, std::int64_t height);

// The reason for data that ends before every pixel of the picture has a
// value: "image data ends before the 12x18 image is filled".
std::string endsBeforeFilled(std::int64_t width, std::int64_t height);

// The reason for a picture of no width or no height, in every format: "an
// image of 0x1 pixels is empty" (as the encoder words it).
std::string emptyImage(std::int64_t width, std::int64_t height);

// A malloc buffer, freed unless released (a decoded picture is handed to
// Bitmap::adoptPixels, which frees with free()).
struct FreeBuffer {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using MallocBuffer = std::unique_ptr<T[], FreeBuffer>;

// `count` elements from malloc, or the refusal "out of memory": a picture
// that does not fit in memory is the file's failure, never the program's.
template <class T>
MallocBuffer<T> allocateOrFail(ImageFormat format, std::size_t count, bool zeroed = false) {
    void* memory = zeroed ? std::calloc(count == 0 ? 1 : count, sizeof(T))
                          : (count > SIZE_MAX / sizeof(T) ? nullptr : std::malloc((count == 0 ? 1 : count) * sizeof(T)));
    if (!memory) failForMemory(format);
    return MallocBuffer<T>(static_cast<T*>(memory));
}

// The picture as a bitmap: `pixels` holds width * height colours.
Bitmap adopt(int width, int height, MallocBuffer<Rgba> pixels);

// The PNG and GIF decoders. Each refuses with fail() or checkBitmapSize();
// the signature has been checked by the caller.
Bitmap decodePng(std::span<const std::uint8_t> bytes);
Bitmap decodeGif(std::span<const std::uint8_t> bytes);

// The size the PNG header declares: the IHDR chunk's, wherever it stands
// among the chunks before the image data; empty without one.
std::optional<std::pair<std::int64_t, std::int64_t>> pngDeclaredSize(std::span<const std::uint8_t> bytes);

}  // namespace ziredoro::platform::image::detail
