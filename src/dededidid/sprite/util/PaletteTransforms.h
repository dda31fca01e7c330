#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "dededidid/sprite/util/ColorEncoding.h"
#include "dededidid/sprite/util/ColorTypes.h"

// The palette recolourings: the C1 recolouring (tint curves, rotation, swap,
// snapped back to the palette's own colours), the C2e colour mixing, and the
// C2 table. Every function here is pure and every function it returns keeps
// no mutable state, so any of them may be called from many threads at once.
namespace ziredoro::dededidid::sprite::util {

using OptInt = std::optional<std::int32_t>;

// --- C1 recolouring -------------------------------------------------------

// A copy of a 256-colour palette with each non-black colour at 1..245 passed
// through the tint curves, rotation and swap and snapped to the nearest
// colour of the same palette. Index 0 and 246..255 are kept. Throws
// NoSuchElementException "Collection contains no element matching the
// predicate." when the palette has no pure black in 1..255.
ColorPalettePtr swapAndRotateC1(const ColorPalette& palette, OptInt red, OptInt green, OptInt blue, OptInt swap,
                                OptInt rotation);

// The per-colour function of swapAndRotateC1: (r, g, b) in 0..255, not pure
// black, to an index of the palette. The function shares the palette.
ColorToInt swapAndRotateToIntC1(const ColorPalette& palette, OptInt red, OptInt green, OptInt blue, OptInt swap,
                                OptInt rotation);

// --- C2e colour mixing ----------------------------------------------------

// Tint, rotation and swap for the game variants after C2, as a plain
// callable: loops over every colour or pixel call it directly.
class C2eMixing {
public:
    C2eMixing(OptInt red, OptInt green, OptInt blue, OptInt swap, OptInt rotation);

    // Pure black comes back unchanged; a result whose channels are all 0
    // becomes X_565's blackishRGBA (0, 4, 0). Alpha of the result is 255.
    Rgba operator()(Rgba c) const;
    // Tint, rotate, swap: (R, G2, B) with R and B scaled and clamped, G2 as
    // the rotation left it (possibly outside 0..255).
    std::array<std::int32_t, 3> apply(std::int32_t r, std::int32_t g, std::int32_t b) const;

private:
    std::int32_t redOffset_;
    std::int32_t greenOffset_;
    std::int32_t blueOffset_;
    std::int32_t swapWeight_;
    std::int32_t swapInverse_;
    std::int32_t rotation_;
};

// The pipeline of C2eMixing from (r, g, b) to a pixel value of the encoding:
// pure black gives 0; a result that encodes to 0 gives the encoding's
// blackish.
class C2eToInt {
public:
    C2eToInt(ColorEncoding encoding, C2eMixing mixing) : encoding_(encoding), mixing_(mixing) {}
    std::int32_t operator()(std::int32_t r, std::int32_t g, std::int32_t b) const;

private:
    ColorEncoding encoding_;
    C2eMixing mixing_;
};

// C2eMixing as a stored colour mapping.
ColorMapper createC2eSwapAndRotateFunction(OptInt red, OptInt green, OptInt blue, OptInt swap, OptInt rotation);

// colors[0] unchanged, then the C2e function of every other colour. An empty
// array throws IndexOutOfBoundsException.
ColorPalettePtr swapAndRotateC2e(const std::vector<Rgba>& colors, OptInt red, OptInt green, OptInt blue,
                                 OptInt swap, OptInt rotation);

// The C2eToInt of the settings.
C2eToInt swapAndRotateToIntC2e(ColorEncoding encoding, OptInt red, OptInt green, OptInt blue, OptInt swap,
                                 OptInt rotation);

// --- C2 table ---------------------------------------------------------------

// The 65,536-entry C2 table in the layout of `encoding`, entry 0 `black`.
ColorPalettePtr c2Table(ColorEncoding encoding, Rgba black, OptInt red, OptInt green, OptInt blue, OptInt swap,
                        OptInt rotation);

// Building blocks, exposed for tests.
namespace detail {
// Tint curve: C1 form divides truncating toward zero, C2 form floors.
std::array<std::int32_t, 256> remapC1(std::int32_t tint);
std::array<std::int32_t, 256> remapC2(std::int32_t tint);
// C1 rotation of (r, g, b) (identity for absent or 128).
std::array<std::int32_t, 3> rotateC1(OptInt rotation, std::int32_t r, std::int32_t g, std::int32_t b);
// C2e rotation of (r, g, b) (identity only for exactly 128).
std::array<std::int32_t, 3> rotateC2e(std::int32_t rotation, std::int32_t r, std::int32_t g, std::int32_t b);
}  // namespace detail

}  // namespace ziredoro::dededidid::sprite::util
