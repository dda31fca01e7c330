#pragma once

#include "dededidid/sprite/compilers/SpriteCompiler.h"

namespace ziredoro::dededidid::sprite::compilers {

// The C16 writer: flags (2 for X_555, 3 for X_565), frameCount, one entry per
// frame (dataOffset, width, height, the absolute offsets of rows 1..height-1),
// then every frame's run-length rows back to back in frame order directly
// after the table. A row is a list of runs, each a 16-bit word (length << 1,
// bit 0 set for a colour run, which is followed by its values), then a 0
// word; a frame ends with one more 0 word. A run holds at most 32,767 pixels;
// a longer stretch of one kind becomes several runs.
//
// Pixel rule and recolouring: detail::PixelRule16 (value 0 is a transparent
// pixel). Progress: (0, n) after the header, (i + 1, n) after frame i;
// answers are not looked at. A frame of height 0 is refused with
// SpriteCompileException "Compiler returned invalid line offset information.
// Expected: -1; Found: 0".
class C16Compiler final : public FrameSpriteCompiler<C16Compiler> {
public:
    // Longest run a runWord can describe.
    static constexpr std::int32_t MAX_RUN_LENGTH = 32767;

private:
    friend FrameSpriteCompiler<C16Compiler>;
    C16Compiler();
};

}  // namespace ziredoro::dededidid::sprite::compilers
