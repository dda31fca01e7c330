#pragma once

#include <cstdint>

#include "dededidid/sprite/compilers/SpriteCompiler.h"
#include "dededidid/sprite/util/ColorPalette.h"

namespace ziredoro::dededidid::sprite::compilers {

// The SPR writer: a singleton created on first use (thread-safe). Its pixels
// go through the colour layer's nearest-colour search (util/NearestColor.h).
class SprCompiler final : public SpriteCompiler {
public:
    static SprCompiler& instance();

    SprCompiler(const SprCompiler&) = delete;
    SprCompiler& operator=(const SprCompiler&) = delete;

    // --- SPR writer operations ---
    //
    // The file: frameCount, one 8-byte entry per frame (dataOffset, width,
    // height), then one palette index per pixel, frames back to back in frame
    // order directly after the table; exactly 2 + 8n + sum(width * height)
    // bytes. `encoding` is ignored. The target palette is the built-in C1
    // palette (opaque black at 0 with keepBlack); any palette transform given
    // recolours it by the C1 rules, whatever its game variant.
    //
    // Pixel rule: alpha below the cut-off -> 0; pure black -> c1SolidBlackIndex()
    // with keepBlack, else 0; otherwise the colour darkened by
    // d = max(0, min(255 - alpha, r - 2, g - 2, b - 2)) and searched with
    // nearestColorIndex. Progress: (0, n) after the table, (i + 1, n) after
    // frame i; answers are not looked at.

    std::unique_ptr<FrameWriter> frameWriter(bool keepBlack, std::optional<util::ColorEncoding> encoding,
                                             const std::optional<util::PaletteTransform>& paletteTransform,
                                             std::optional<std::int32_t> alphaCutoff) const override;

protected:
    ByteArray compile(std::span<const platform::Bitmap> images, bool keepBlack,
                      std::optional<util::ColorEncoding> encoding,
                      const std::optional<util::PaletteTransform>& paletteTransform, const CompilerProgress& progress,
                      std::optional<std::int32_t> alphaCutoff) const override;

private:
    SprCompiler() = default;
};

}  // namespace ziredoro::dededidid::sprite::compilers
