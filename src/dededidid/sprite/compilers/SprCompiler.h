#pragma once

#include <cstdint>

#include "dededidid/sprite/compilers/SpriteCompiler.h"
#include "dededidid/sprite/util/ColorPalette.h"

namespace ziredoro::dededidid::sprite::compilers {

// The SPR writer: a singleton created on first use (thread-safe). Besides its
// writer operations it carries the nearest-colour search of the C1 palette.
class SprCompiler final : public SpriteCompiler {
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
    //
    // The file: frameCount, one 8-byte entry per frame (dataOffset, width,
    // height), then one palette index per pixel, frames back to back in frame
    // order directly after the table; exactly 2 + 8n + sum(width * height)
    // bytes. `encoding` is ignored. The target palette is the built-in C1
    // palette (opaque black at 0 with keepBlack); any palette transform given
    // recolours it by the C1 rules, whatever its game variant.
    //
    // Pixel rule: alpha below the cut-off -> 0; pure black -> solidBlack()
    // with keepBlack, else 0; otherwise the colour darkened by
    // d = max(0, min(255 - alpha, r - 2, g - 2, b - 2)) and searched with
    // getColorIndex. Progress: (0, n) after the table, (i + 1, n) after
    // frame i; answers are not looked at.

protected:
    ByteArray compile(std::span<const platform::Bitmap> images, bool keepBlack,
                      std::optional<util::ColorEncoding> encoding,
                      const std::optional<util::PaletteTransform>& paletteTransform, const CompilerProgress& progress,
                      std::optional<std::int32_t> alphaCutoff) const override;

private:
    SprCompiler() = default;
};

}  // namespace ziredoro::dededidid::sprite::compilers
