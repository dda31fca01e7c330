#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/Bitmap.h"

namespace ziredoro::dededidid::sprite::util {

// RGBA colour: red in bits 0-7, green 8-15, blue 16-23, alpha 24-31.
using Rgba = ::ziredoro::platform::Rgba;
using ::ziredoro::platform::alpha;
using ::ziredoro::platform::blue;
using ::ziredoro::platform::green;
using ::ziredoro::platform::packRgba;
using ::ziredoro::platform::red;

// Red, green and blue all 0, whatever the alpha.
constexpr bool isPureBlack(Rgba c) { return (c & 0x00FFFFFFu) == 0; }

// (red, green, blue) to the value a writer stores: a palette index or a
// 16-bit pixel value.
using ColorToInt = std::function<std::int32_t(std::int32_t red, std::int32_t green, std::int32_t blue)>;
// A colour to a colour.
using ColorMapper = std::function<Rgba(Rgba)>;
// A pixel value to a colour.
using IntToColor = std::function<Rgba(std::int32_t)>;

class ColorPalette;
// Palettes are immutable and shared between threads through this pointer.
using ColorPalettePtr = std::shared_ptr<const ColorPalette>;

}  // namespace ziredoro::dededidid::sprite::util
