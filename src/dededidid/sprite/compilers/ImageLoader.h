#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/image/ImageCodec.h"

namespace ziredoro::dededidid::sprite::compilers {

// Turns the bytes of an input picture into an RGBA bitmap for a sprite
// writer. The decoder is chosen by the file's extension alone.
class ImageLoader {
public:
    // Upper-case extension to decoder, in order: PNG, BMP, GIF. PSD decodes
    // too but is left out, so path expansion never selects .psd files.
    static const std::vector<std::pair<std::string, platform::image::ImageFormat>>& supportedFormats();
    // The keys of supportedFormats(), same order: "PNG", "BMP", "GIF".
    static const std::vector<std::string>& supportedExtensions();

    // `extension` without the dot, in any letter case (ASCII); nothing is
    // trimmed. Returns a straight RGBA bitmap. An extension without a decoder
    // throws ziredoro::Exception "File type for extension: '<extension>' is
    // not supported"; the decoder's failures (ImageDecodeException,
    // BitmapTooLargeException) pass unchanged.
    static platform::Bitmap load(std::string_view extension, std::span<const std::uint8_t> bytes);

    // The size (width, height) the image's header declares, read without
    // decoding; empty when the header does not give one. The extension is
    // taken as load() takes it, with the same refusal.
    static std::optional<std::pair<std::int64_t, std::int64_t>> declaredSize(std::string_view extension,
                                                                            std::span<const std::uint8_t> bytes);
};

}  // namespace ziredoro::dededidid::sprite::compilers
