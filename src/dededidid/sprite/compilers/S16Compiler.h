#pragma once

#include "dededidid/sprite/compilers/SpriteCompiler.h"

namespace ziredoro::dededidid::sprite::compilers {

// The S16 writer: flags (0 for X_555, 1 for X_565), frameCount, one 8-byte
// entry per frame (dataOffset, width, height), then every frame's pixels as
// uncompressed 16-bit values, back to back in frame order directly after the
// table. The file is exactly 6 + 8n + sum(2 * width * height) bytes.
//
// Pixel rule and recolouring: detail::PixelRule16. Progress: (0, n) after the
// table, (i + 1, n) after frame i; a false answer throws
// SpriteCompilerCancelledException "S16 compilation cancelled during compile phase".
// Self-checks (SpriteCompileException): "Bytes written is incorrect.
// Expected: <e>; Actual: <a>" per frame, and "Bytes written is inconsistent
// with calculated offsets; Expected: <file size>; Written: <pixel bytes>".
class S16Compiler final : public FrameSpriteCompiler<S16Compiler> {
private:
    friend FrameSpriteCompiler<S16Compiler>;
    S16Compiler();
};

}  // namespace ziredoro::dededidid::sprite::compilers
