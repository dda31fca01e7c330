#include "dededidid/sprite/compilers/BlkCompiler.h"

#include <array>
#include <string>
#include <vector>

#include "dededidid/sprite/util/PaletteExceptions.h"
#include "dededidid/sprite/util/PaletteTransforms.h"
#include "io/bytes/ByteStreamWriter.h"

namespace ziredoro::dededidid::sprite::compilers {

using io::bytes::ByteStreamWriter;
using io::bytes::ByteStreamWriterEx;
using platform::Bitmap;
using platform::Rgba;
using util::ColorEncoding;

namespace {

constexpr const char* CANCELLED = "BLK compilation cancelled during compiler phase";
// Alpha at or above which a BLK pixel is opaque; fixed for backgrounds.
constexpr std::uint32_t OPAQUE_FROM = 127;

template <bool X565>
void convertPlain(const Rgba* pixels, std::size_t count, std::uint16_t keepBlack, std::uint16_t* out) {
    for (std::size_t i = 0; i < count; ++i) {
        const Rgba c = pixels[i];
        if ((c >> 24) < OPAQUE_FROM || util::isPureBlack(c)) {
            out[i] = keepBlack;
            continue;
        }
        const std::uint32_t r = c & 0xFFu;
        const std::uint32_t g = (c >> 8) & 0xFFu;
        const std::uint32_t b = (c >> 16) & 0xFFu;
        if constexpr (X565) {
            out[i] = static_cast<std::uint16_t>(((r & 0xF8u) << 8) | ((g & 0xFCu) << 3) | ((b & 0xF8u) >> 3));
        } else {
            out[i] = static_cast<std::uint16_t>(((r & 0xF8u) << 7) | ((g & 0xF8u) << 2) | ((b & 0xF8u) >> 3));
        }
    }
}

// With a palette transform every colour goes through the colour mixing
// function; no caller of this system gives the BLK writer a transform.
void convertMixed(const Rgba* pixels, std::size_t count, std::uint16_t keepBlack, const util::C2eToInt& toInt,
                  std::uint16_t* out) {
    for (std::size_t i = 0; i < count; ++i) {
        const Rgba c = pixels[i];
        if ((c >> 24) < OPAQUE_FROM || util::isPureBlack(c)) {
            out[i] = keepBlack;
            continue;
        }
        out[i] = static_cast<std::uint16_t>(toInt(util::red(c), util::green(c), util::blue(c)));
    }
}

}  // namespace

const BLKCompiler& BLKCompiler::instance() {
    static const BLKCompiler compiler;
    return compiler;
}

BLKCompiler::CellGrid BLKCompiler::cellGrid(std::int64_t width, std::int64_t height) {
    CellGrid grid;
    grid.cellsWide = (width + CELL_SIZE - 1) / CELL_SIZE;
    grid.cellsHigh = (height + CELL_SIZE - 1) / CELL_SIZE;
    grid.cellCount = grid.cellsWide * grid.cellsHigh;
    detail::checkUInt16Field("cellsWide", grid.cellsWide);
    detail::checkUInt16Field("cellsHigh", grid.cellsHigh);
    detail::checkUInt16Field("cellCount", grid.cellCount);
    grid.fileSize = 10 + 8 * grid.cellCount + CELL_BYTES * grid.cellCount;
    detail::checkFileSize(grid.fileSize);
    return grid;
}

ByteArray BLKCompiler::compile(std::span<const Bitmap> images, bool keepBlack,
                               std::optional<ColorEncoding> encodingArg,
                               const std::optional<util::PaletteTransform>& paletteTransform,
                               const CompilerProgress& progress, std::optional<std::int32_t> /*alphaCutoff*/) const {
    if (images.size() > 1) throw ::ziredoro::Exception("BLK compiler can only compile one image at a time");
    if (images.empty()) throw util::NoSuchElementException("List is empty.");
    const Bitmap& image = images.front();
    const std::int32_t width = image.width();
    const std::int32_t height = image.height();
    // A background without cells is a file the reader refuses.
    if (width == 0 || height == 0) {
        throw SpriteCompileException("BLK image has no size. Width: " + std::to_string(width) +
                                     "; Height: " + std::to_string(height));
    }
    const CellGrid grid = cellGrid(width, height);
    const std::int64_t cellsWide = grid.cellsWide;
    const std::int64_t cellsHigh = grid.cellsHigh;
    const std::int64_t cellCount = grid.cellCount;
    const std::int64_t fileSize = grid.fileSize;

    const ColorEncoding encoding = encodingArg.value_or(ColorEncoding::DEFAULT);
    const std::uint16_t k = keepBlack ? static_cast<std::uint16_t>(solidBlack()) : 0;
    std::optional<util::C2eToInt> mixed;
    if (paletteTransform) {
        mixed = util::swapAndRotateToIntC2e(encoding, paletteTransform->red(), paletteTransform->green(),
                                            paletteTransform->blue(), paletteTransform->swap(),
                                            paletteTransform->rotation());
    }
    const bool x565 = encoding == ColorEncoding::X_565;
    const std::int32_t total = static_cast<std::int32_t>(cellCount);

    return ByteStreamWriter::writeBytes(static_cast<std::int32_t>(fileSize), [&](ByteStreamWriterEx& out) {
        out.writeUInt32(encoding.id());
        out.writeUInt16(static_cast<std::int32_t>(cellsWide));
        out.writeUInt16(static_cast<std::int32_t>(cellsHigh));
        out.writeUInt16(total);
        // Stored offsets are 4 less than the cells' file positions.
        std::int64_t cellOffset = 10 + 8 * cellCount - 4;
        for (std::int32_t i = 0; i < total; ++i) {
            out.writeUInt32(static_cast<std::int32_t>(static_cast<std::uint32_t>(cellOffset)));
            out.writeUInt16(CELL_SIZE);
            out.writeUInt16(CELL_SIZE);
            cellOffset += CELL_BYTES;
        }
        if (!detail::report(progress, 0, total)) throw SpriteCompilerCancelledException(CANCELLED);

        std::array<std::uint16_t, CELL_SIZE> row;
        std::vector<Rgba> scratch;
        std::int32_t done = 0;
        for (std::int64_t cx = 0; cx < cellsWide; ++cx) {
            const std::int32_t x0 = static_cast<std::int32_t>(cx * CELL_SIZE);
            const std::int32_t inside = std::min(CELL_SIZE, width - x0);
            for (std::int64_t cy = 0; cy < cellsHigh; ++cy) {
                const std::int64_t cellStart = out.size();
                const std::int32_t y0 = static_cast<std::int32_t>(cy * CELL_SIZE);
                for (std::int32_t r = 0; r < CELL_SIZE; ++r) {
                    const std::int32_t y = y0 + r;
                    std::size_t filled = 0;
                    if (y < height) {
                        const Rgba* pixels = detail::straightPixels(image, x0, y, inside, scratch);
                        filled = static_cast<std::size_t>(inside);
                        if (mixed) {
                            convertMixed(pixels, filled, k, *mixed, row.data());
                        } else if (x565) {
                            convertPlain<true>(pixels, filled, k, row.data());
                        } else {
                            convertPlain<false>(pixels, filled, k, row.data());
                        }
                    }
                    std::fill(row.begin() + static_cast<std::ptrdiff_t>(filled), row.end(), k);
                    out.writeUInt16Each(row);
                }
                const std::int64_t written = out.size() - cellStart;
                if (written != CELL_BYTES) {
                    throw SpriteCompileException("Bytes written is incorrect. Expected: " +
                                                 std::to_string(CELL_BYTES) + "; Actual: " + std::to_string(written));
                }
                ++done;
                if (!detail::report(progress, done, total)) throw SpriteCompilerCancelledException(CANCELLED);
            }
        }
    });
}

}  // namespace ziredoro::dededidid::sprite::compilers
