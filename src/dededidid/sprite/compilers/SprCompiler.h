#pragma once

#include <cstdint>

#include "dededidid/sprite/util/ColorPalette.h"

namespace ziredoro::dededidid::sprite::compilers {

// The SPR writer: a singleton created on first use (thread-safe). Besides its
// writer operations it carries the nearest-colour search of the C1 palette.
class SprCompiler {
public:
    static SprCompiler& instance();

    SprCompiler(const SprCompiler&) = delete;
    SprCompiler& operator=(const SprCompiler&) = delete;

    // The first index in 1..255 whose colour in the built-in C1 palette has
    // red, green and blue 0 (243). Computed once.
    std::int32_t solidBlack() const;

    // The palette index for a colour (channels 0..255):
    //  1. all channels >= 249: 10 (near-white), whatever the palette;
    //  2. pure black: solidBlack() when keepBlack, else 0;
    //  3. the index in 1..235 of least squared distance, lowest on ties.
    // The palette must have at least 236 colours. Pure; thread-safe.
    std::int32_t getColorIndex(const util::ColorPalette& palette, std::int32_t red, std::int32_t green,
                               std::int32_t blue, bool keepBlack) const;

    // --- SPR writer operations ---

private:
    SprCompiler() = default;
};

}  // namespace ziredoro::dededidid::sprite::compilers
