/*
 * Builds a BLK background file from a single image. The image is cut into square cells and stored
 * column by column. The header and the cell index are written first, then the cells are encoded a
 * window at a time on the worker pool into a reused block. Each cell is appended in order and its
 * progress reported after it. A progress callback that answers false cancels the build with an
 * exception.
 */
#include "dededidid/sprite/compilers/BlkCompiler.h"

#include <algorithm>
#include <ranges>
#include <string>
#include <vector>

#include <oneapi/tbb/task_arena.h>

#include "common/coroutines/MapAsync.h"
#include "dededidid/sprite/util/PaletteExceptions.h"
#include "dededidid/sprite/util/PaletteTransforms.h"

namespace ziredoro::dededidid::sprite::compilers {

using platform::Bitmap;
using platform::Rgba;
using util::ColorEncoding;

namespace {

constexpr const char* CANCELLED = "BLK compilation cancelled during compiler phase";
// Alpha at or above which a BLK pixel is opaque; fixed for backgrounds.
constexpr std::uint32_t OPAQUE_FROM = 127;

template <ColorEncoding::Id Encoding>
void convertPlain(const Rgba* pixels, std::size_t count, std::uint16_t keepBlack, std::uint16_t* out) {
    // Written without branches, so the loop runs on whole vectors of pixels.
    for (std::size_t i = 0; i < count; ++i) {
        const Rgba c = pixels[i];
        const std::uint32_t v = util::encodeRgba<Encoding>(c);
        // Both translucent pixels and pure black ones are written as keepBlack, which is
        // solidBlack() when black is kept and 0 otherwise.
        const bool kept = (c >> 24) < OPAQUE_FROM || util::isPureBlack(c);
        out[i] = kept ? keepBlack : static_cast<std::uint16_t>(v);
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

ZIREDORO_VECTOR_CLONES
void convertPlainRow(const Rgba* pixels, std::size_t count, std::uint16_t keepBlack, bool x565, std::uint16_t* out) {
    if (x565) {
        convertPlain<ColorEncoding::Id::X_565>(pixels, count, keepBlack, out);
    } else {
        convertPlain<ColorEncoding::Id::X_555>(pixels, count, keepBlack, out);
    }
}

}  // namespace

// A function-local static, so the compiler is built once even when first called from several
// threads.
const BLKCompiler& BLKCompiler::instance() {
    static const BLKCompiler compiler;
    return compiler;
}

// Rounds up, so an image one pixel wider than a whole number of cells gets one more column of
// cells. The size is 10 header bytes (4 for the encoding and 2 each for the width, height and
// count), 8 index bytes per cell (a 4-byte offset and two 2-byte sizes), and the cells' own bytes.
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
    // Only one image is accepted; both more than one and none throw.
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
    const std::int64_t cellsHigh = grid.cellsHigh;
    const std::int64_t cellCount = grid.cellCount;

    const ColorEncoding encoding = encodingArg.value_or(ColorEncoding::DEFAULT);
    // k also pads the cells past the image's right and bottom edges.
    const std::uint16_t k = keepBlack ? static_cast<std::uint16_t>(solidBlack()) : 0;
    std::optional<util::C2eToInt> mixed;
    if (paletteTransform) {
        mixed = util::swapAndRotateToIntC2e(encoding, paletteTransform->red(), paletteTransform->green(),
                                            paletteTransform->blue(), paletteTransform->swap(),
                                            paletteTransform->rotation());
    }
    const bool x565 = encoding == ColorEncoding::X_565;
    const std::int32_t total = static_cast<std::int32_t>(cellCount);

    ByteArray file;
    file.reserve(static_cast<std::size_t>(grid.fileSize));
    detail::appendUInt32(file, static_cast<std::uint32_t>(encoding.id()));
    detail::appendUInt16(file, static_cast<std::uint32_t>(grid.cellsWide));
    detail::appendUInt16(file, static_cast<std::uint32_t>(cellsHigh));
    detail::appendUInt16(file, static_cast<std::uint32_t>(total));
    // Stored offsets are 4 less than the cells' file positions.
    std::int64_t cellOffset = 10 + 8 * cellCount - 4;
    for (std::int32_t i = 0; i < total; ++i) {
        detail::appendUInt32(file, static_cast<std::uint32_t>(cellOffset));
        detail::appendUInt16(file, CELL_SIZE);
        detail::appendUInt16(file, CELL_SIZE);
        cellOffset += CELL_BYTES;
    }
    // Progress is reported first with 0 done, then once after each cell is appended, so a cancel
    // stops the build between cells.
    if (!detail::report(progress, 0, total)) throw SpriteCompilerCancelledException(CANCELLED);

    // Cell i of the file: the cells go column by column, top to bottom.
    auto encodeCell = [&](std::int64_t cell, std::uint16_t* out) {
        // Example: with cellsHigh 3, cell 4 is column 1 and row 1 of the grid. inside clips the
        // last column to the image's width.
        const std::int32_t x0 = static_cast<std::int32_t>(cell / cellsHigh * CELL_SIZE);
        const std::int32_t y0 = static_cast<std::int32_t>(cell % cellsHigh * CELL_SIZE);
        const std::int32_t inside = std::min(CELL_SIZE, width - x0);
        std::vector<Rgba> scratch;
        // out moves one row of units forward on each row. Rows below the image's height are filled
        // entirely with k, and the rest of each row past inside is filled with k.
        for (std::int32_t r = 0; r < CELL_SIZE; ++r, out += CELL_SIZE) {
            const std::int32_t y = y0 + r;
            std::size_t filled = 0;
            if (y < height) {
                const Rgba* pixels = detail::straightPixels(image, x0, y, inside, scratch);
                filled = static_cast<std::size_t>(inside);
                if (mixed) {
                    convertMixed(pixels, filled, k, *mixed, out);
                } else {
                    convertPlainRow(pixels, filled, k, x565, out);
                }
            }
            std::fill(out + filled, out + CELL_SIZE, k);
        }
        // After the rows, out is one whole cell past the start. Stepping back one cell finds the
        // start, and the cell goes through toFileOrder before its bytes are copied.
        detail::toFileOrder(out - CELL_SIZE * CELL_SIZE, CELL_SIZE * CELL_SIZE);
    };

    // A window of cells is encoded at once on the worker pool into one block
    // and added to the file in order; the block is reused for the next window.
    const std::int64_t window =
        std::min<std::int64_t>(cellCount, std::max(1, 4 * ::ziredoro::common::coroutines::backgroundThreadCount()));
    const std::unique_ptr<std::uint16_t[]> block = std::make_unique_for_overwrite<std::uint16_t[]>(
        static_cast<std::size_t>(window) * CELL_SIZE * CELL_SIZE);
    for (std::int64_t first = 0; first < cellCount; first += window) {
        const std::int64_t count = std::min(window, cellCount - first);
        auto encodeOne = [&](std::int64_t i) {
            encodeCell(first + i, block.get() + static_cast<std::size_t>(i) * CELL_SIZE * CELL_SIZE);
        };
        // A one-cell window is encoded on this thread without going to the pool.
        if (count == 1) {
            encodeOne(0);
        } else {
            // Isolated: while this thread waits for its cells it runs only
            // them, never another file's task.
            tbb::this_task_arena::isolate([&] {
                ::ziredoro::common::coroutines::mapAsync(std::views::iota(std::int64_t{0}, count), encodeOne);
            });
        }
        // The whole window is encoded before any of it is appended, so cells are added in file
        // order and the block can be reused for the next window.
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(block.get());
        for (std::int64_t i = 0; i < count; ++i) {
            file.insert(file.end(), bytes + i * CELL_BYTES, bytes + (i + 1) * CELL_BYTES);
            if (!detail::report(progress, static_cast<std::int32_t>(first + i) + 1, total)) {
                throw SpriteCompilerCancelledException(CANCELLED);
            }
        }
    }
    return file;
}

}  // namespace ziredoro::dededidid::sprite::compilers
