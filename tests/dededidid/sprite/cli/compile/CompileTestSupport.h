#pragma once

// Images, sprite read-back and program runs for the compile and drop-mode
// tests.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dededidid/sprite/util/SpriteType.h"
#include "platform/Bitmap.h"
#include "platform/image/ImageCodec.h"
#include "support/Bitmaps.h"
#include "support/Files.h"
#include "support/RunProcess.h"
#include "support/SpriteReadBack.h"

namespace ziredoro::test::compile {

using Bytes = std::vector<std::uint8_t>;
using platform::Bitmap;
using platform::packRgba;
using platform::Rgba;

// Colours that both 16-bit encodings keep exactly (channels with their low
// bits 0), never black or near-white.
inline constexpr Rgba RED = packRgba(248, 0, 0, 255);
inline constexpr Rgba GREEN = packRgba(0, 248, 0, 255);
inline constexpr Rgba BLUE = packRgba(0, 0, 248, 255);
inline constexpr Rgba GREY = packRgba(128, 128, 128, 255);
inline constexpr Rgba TEAL = packRgba(16, 160, 200, 255);
inline constexpr Rgba CLEAR = packRgba(0, 0, 0, 0);
inline constexpr Rgba BLACK = packRgba(0, 0, 0, 255);

inline void writePng(const std::string& path, const Bitmap& image) {
    writeBytes(path, platform::image::encodePng(image));
}

using ::ziredoro::test::readSprite;

// What a sprite gives back for an image: alpha-0 pixels transparent black,
// every other pixel its colour.
inline Bitmap asRead(const Bitmap& image) {
    Bitmap out = image;
    for (std::size_t i = 0; i < out.size(); ++i)
        if (platform::alpha(out.get(static_cast<int>(i))) == 0) out.set(static_cast<int>(i), CLEAR);
    return out;
}

}  // namespace ziredoro::test::compile
