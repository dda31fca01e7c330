#pragma once

#include "dededidid/sprite/compilers/SpriteCompiler.h"

namespace ziredoro::dededidid::sprite::compilers {

// The BLK writer: one image cut into 128 x 128 cells of 16-bit values. Header
// flags (0 for X_555, 1 for X_565), cellsWide, cellsHigh, cellCount; then one
// 8-byte entry per cell (cellOffset = the cell's file position - 4, 128, 128);
// then the cells back to back, column by column (all cells of column 0 top to
// bottom, then column 1, ...). The file is exactly 10 + 8c + 32768c bytes for
// c cells, and that much is reserved up front.
//
// Pixel rule (BLK's own; programAlphaCutoff plays no part): outside the image,
// alpha 126 or less, and pure black are all K (1 with keepBlack, else 0);
// other colours are the converter's value, 0 included. The converter is the
// encoder, or swapAndRotateToIntC2e of the transform's values whenever a
// transform is given.
//
// Refusals, before anything is written: no image (NoSuchElementException
// "List is empty."); two or more (ziredoro::Exception "BLK compiler can only
// compile one image at a time"); width or height 0 (SpriteCompileException
// "BLK image has no size. Width: <w>; Height: <h>"); cell counts above 65535.
// Progress: (0, c) after the table, (i + 1, c) after cell i; a false answer
// throws SpriteCompilerCancelledException "BLK compilation cancelled during
// compiler phase".
class BLKCompiler final : public SpriteCompiler {
public:
    static const BLKCompiler& instance();

    static constexpr std::int32_t CELL_SIZE = 128;
    static constexpr std::int32_t CELL_BYTES = CELL_SIZE * CELL_SIZE * 2;

    struct CellGrid {
        std::int64_t cellsWide = 0;
        std::int64_t cellsHigh = 0;
        std::int64_t cellCount = 0;
        std::int64_t fileSize = 0;
    };
    // The cells of a width x height background and the file they make, with
    // the writer's refusals of cell counts and file sizes it cannot store.
    static CellGrid cellGrid(std::int64_t width, std::int64_t height);

protected:
    ByteArray compile(std::span<const platform::Bitmap> images, bool keepBlack,
                      std::optional<util::ColorEncoding> encoding,
                      const std::optional<util::PaletteTransform>& paletteTransform, const CompilerProgress& progress,
                      std::optional<std::int32_t> alphaCutoff) const override;

private:
    BLKCompiler() = default;
};

}  // namespace ziredoro::dededidid::sprite::compilers
