#pragma once

#include <cstdint>

#include "dededidid/sprite/util/ColorPalette.h"

// The nearest-colour search of the C1 palettes: how a true colour becomes a
// palette index. The SPR writer and the palette recolouring both use it.
namespace ziredoro::dededidid::sprite::util {

// The first index in 1..255 whose colour in the built-in C1 palette has red,
// green and blue 0 (243). Computed once.
std::int32_t c1SolidBlackIndex();

// The palette index for a colour (channels 0..255):
//  1. all channels >= 249: 10 (near-white), whatever the palette;
//  2. pure black: c1SolidBlackIndex() when keepBlack, else 0;
//  3. the index in 1..235 of least squared distance, lowest on ties.
// The palette must have at least 236 colours. Pure; thread-safe.
std::int32_t nearestColorIndex(const ColorPalette& palette, std::int32_t red, std::int32_t green, std::int32_t blue,
                               bool keepBlack);

}  // namespace ziredoro::dededidid::sprite::util
