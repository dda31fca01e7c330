#pragma once

#include <cstdint>

#include "dededidid/sprite/compilers/SpriteCompiler.h"
#include "dededidid/sprite/util/ColorPalette.h"

namespace ziredoro::dededidid::sprite::compilers {

// The SPR writer. Its pixels go through the colour layer's nearest-colour
// search (util/NearestColor.h).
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
class SprCompiler final : public FrameSpriteCompiler<SprCompiler> {
private:
    friend FrameSpriteCompiler<SprCompiler>;
    SprCompiler();
};

}  // namespace ziredoro::dededidid::sprite::compilers
