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
class S16Compiler final : public SpriteCompiler {
public:
    static const S16Compiler& instance();

    std::unique_ptr<FrameWriter> frameWriter(bool keepBlack, std::optional<util::ColorEncoding> encoding,
                                             const std::optional<util::PaletteTransform>& paletteTransform,
                                             std::optional<std::int32_t> alphaCutoff) const override;

protected:
    ByteArray compile(std::span<const platform::Bitmap> images, bool keepBlack,
                      std::optional<util::ColorEncoding> encoding,
                      const std::optional<util::PaletteTransform>& paletteTransform, const CompilerProgress& progress,
                      std::optional<std::int32_t> alphaCutoff) const override;

private:
    S16Compiler() = default;
};

}  // namespace ziredoro::dededidid::sprite::compilers
