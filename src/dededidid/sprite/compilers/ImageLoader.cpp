/*
 * Maps a file extension to a decoder format and hands the bytes to the platform image codec,
 * either for a full decode or for a header-only size read. Both paths go through one lookup, so
 * they accept and refuse the same extensions.
 */
#include "dededidid/sprite/compilers/ImageLoader.h"

#include <optional>

#include "common/exceptions/Exception.h"
#include "common/util/StringUtil.h"

namespace ziredoro::dededidid::sprite::compilers {

using platform::image::ImageFormat;

const std::vector<std::pair<std::string, ImageFormat>>& ImageLoader::supportedFormats() {
    static const std::vector<std::pair<std::string, ImageFormat>> formats = {
        {"PNG", ImageFormat::PNG},
        {"BMP", ImageFormat::BMP},
        {"GIF", ImageFormat::GIF},
    };
    return formats;
}

const std::vector<std::string>& ImageLoader::supportedExtensions() {
    // Built once from supportedFormats(), so the two lists always share their order.
    static const std::vector<std::string> extensions = [] {
        std::vector<std::string> keys;
        for (const auto& entry : supportedFormats()) keys.push_back(entry.first);
        return keys;
    }();
    return extensions;
}

namespace {

// The extension is upper-cased before matching, so "png" and "Png" both give PNG. PSD is tried
// only after the table fails, so it decodes without ever appearing in supportedFormats(). The
// error message quotes the extension as given, not upper-cased.
ImageFormat formatOf(std::string_view extension) {
    const std::string upper = ::ziredoro::common::util::asciiUpper(extension);
    std::optional<ImageFormat> format;
    for (const auto& [key, value] : ImageLoader::supportedFormats()) {
        if (key == upper) format = value;
    }
    if (!format && upper == "PSD") format = ImageFormat::PSD;
    if (!format) {
        throw ::ziredoro::Exception("File type for extension: '" + std::string(extension) + "' is not supported");
    }
    return *format;
}

}  // namespace

platform::Bitmap ImageLoader::load(std::string_view extension, std::span<const std::uint8_t> bytes) {
    return platform::image::decodeImage(bytes, formatOf(extension));
}

std::optional<std::pair<std::int64_t, std::int64_t>> ImageLoader::declaredSize(std::string_view extension,
                                                                               std::span<const std::uint8_t> bytes) {
    return platform::image::declaredImageSize(bytes, formatOf(extension));
}

}  // namespace ziredoro::dededidid::sprite::compilers
