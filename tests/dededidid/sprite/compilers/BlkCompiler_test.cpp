/*
 * Tests the BLK compiler byte by byte, using the layout the assertions read back. The layout is a
 * 10-byte header, then 8 bytes per 128 x 128 cell (a u32 offset and u16 width and height), then
 * each cell's 16-bit pixels in rows of 128. Helpers from WriterTestUtil build the input bitmaps
 * and read little values out of the output, and `cellValue` finds a pixel within a cell. The cases
 * cover the header, the order of the cells, the pixel rule, the colour transform, refusals of bad
 * input, and the progress and cancellation callback.
 */
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dededidid/sprite/compilers/BlkCompiler.h"
#include "dededidid/sprite/util/PaletteExceptions.h"
#include "dededidid/sprite/util/PaletteTransform.h"
#include "dededidid/sprite/util/PaletteTransforms.h"
#include "support/ByteBuilder.h"
#include "WriterTestUtil.h"

namespace ziredoro::test::writers {
namespace {

using dededidid::common::structs::GameVariant;
using dededidid::sprite::compilers::BLKCompiler;
using dededidid::sprite::compilers::SpriteCompileException;
using dededidid::sprite::compilers::SpriteCompilerCancelledException;
using dededidid::sprite::util::ColorEncoding;
using dededidid::sprite::util::NoSuchElementException;
using dededidid::sprite::util::PaletteTransform;

const BLKCompiler& blk() { return BLKCompiler::instance(); }

// Bytes of one cell's pixel data: 128 * 128 pixels of 2 bytes each.
constexpr std::size_t CELL = 32768;

// The value of pixel (x, y) of the i-th cell written, for a file of c cells.
std::uint32_t cellValue(const Bytes& bytes, std::size_t cells, std::size_t i, int x, int y) {
    // Skips the 10-byte header and `cells` 8-byte entries, then i whole cells, then row y and
    // column x of 2-byte pixels; for 6 cells, pixel (0, 0) of cell 1 is at 10 + 48 + 32768 =
    // 32826.
    return u16At(bytes, 10 + 8 * cells + CELL * i + 2 * static_cast<std::size_t>(y * 128 + x));
}

TEST(BLKCompiler, OnePixelImageFillsOneCell) {
    const Bytes bytes = blk().compileSpriteFromLoadedImages(frames({filled(1, 1, packRgba(255, 0, 0, 255))}), true);
    ASSERT_EQ(bytes.size(), 10u + 8u + CELL);
    // The stored offset is 4 less than where the cell's data starts: the data begins at 18, but 14
    // is stored.
    const Bytes header = ByteBuilder().u32(1).u16(1).u16(1).u16(1).u32(14).u16(128).u16(128).build();
    EXPECT_TRUE(std::equal(header.begin(), header.end(), bytes.begin()));
    EXPECT_EQ(u16At(bytes, 18), 0xF800u);
    // Pixels outside the 1 x 1 image take the keep-black value 1, the same as transparent ones.
    for (std::size_t at = 20; at < bytes.size(); at += 2) ASSERT_EQ(u16At(bytes, at), 1u) << at;
}

TEST(BLKCompiler, CellsGoColumnByColumn) {
    // Each 128 x 128 region gets its own colour: red step = column + 1,
    // green step = row + 1 (565 values (cx + 1) << 11 | (cy + 1) << 5).
    Bitmap image(300, 200);
    for (int y = 0; y < 200; ++y) {
        // 8 and 4 are the smallest red and green steps in 565, so cell column cx gets red 5-bit
        // value cx + 1 and cell row cy gets green 6-bit value cy + 1.
        for (int x = 0; x < 300; ++x) image.set(x, y, packRgba(8 * (x / 128 + 1), 4 * (y / 128 + 1), 0, 255));
    }
    const Bytes bytes = blk().compileSpriteFromLoadedImages(frames({image}), false, ColorEncoding::X_565);
    // 300 x 200 needs ceil(300/128) = 3 columns and ceil(200/128) = 2 rows, so 6 cells.
    ASSERT_EQ(bytes.size(), 10u + 6 * 8u + 6 * CELL);
    EXPECT_EQ(u32At(bytes, 0), 1u);
    EXPECT_EQ(u16At(bytes, 4), 3u);
    EXPECT_EQ(u16At(bytes, 6), 2u);
    EXPECT_EQ(u16At(bytes, 8), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        // Entry offsets again sit 4 below the data: 10 + 48 = 58 is stored as 54.
        EXPECT_EQ(u32At(bytes, 10 + 8 * i), 54u + CELL * i);
        EXPECT_EQ(u16At(bytes, 14 + 8 * i), 128u);
        EXPECT_EQ(u16At(bytes, 16 + 8 * i), 128u);
        // Cells go down each column first, so cell i is in column i / 2 and row i % 2.
        const std::uint32_t cx = static_cast<std::uint32_t>(i / 2);
        const std::uint32_t cy = static_cast<std::uint32_t>(i % 2);
        EXPECT_EQ(cellValue(bytes, 6, i, 0, 0), ((cx + 1) << 11) | ((cy + 1) << 5));
    }
    // Beyond the image's right and bottom edges: K (0 here).
    EXPECT_EQ(cellValue(bytes, 6, 4, 43, 0), (3u << 11) | (1u << 5));
    // Cell 4 covers x from 256 to 383, and the image ends at x = 299, which is local x 43.
    EXPECT_EQ(cellValue(bytes, 6, 4, 44, 0), 0u);
    EXPECT_EQ(cellValue(bytes, 6, 1, 0, 71), (1u << 11) | (2u << 5));
    // Cell 1 covers y from 128 to 255, and the image ends at y = 199, which is local y 71.
    EXPECT_EQ(cellValue(bytes, 6, 1, 0, 72), 0u);
}

TEST(BLKCompiler, PixelRuleIgnoresTheAlphaCutoff) {
    struct Case {
        const char* name;
        Rgba color;
        bool keepBlack;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"alpha 126 is transparent", packRgba(255, 255, 255, 126), true, 1},
        {"alpha 127 is opaque", packRgba(255, 255, 255, 127), true, 0xFFFF},
        {"transparent without keep-black", packRgba(255, 255, 255, 0), false, 0},
        {"pure black, keep-black on", packRgba(0, 0, 0, 255), true, 1},
        {"pure black, keep-black off", packRgba(0, 0, 0, 255), false, 0},
        {"a colour that encodes to 0 stays 0", packRgba(3, 3, 3, 255), true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The last argument of 255 is the alpha cutoff; the cases show that the threshold stays
        // between 126 and 127 whatever it is.
        const Bytes bytes = blk().compileSpriteFromLoadedImages(frames({filled(1, 1, c.color)}), c.keepBlack,
                                                                std::nullopt, std::nullopt, nullptr, 255);
        EXPECT_EQ(u16At(bytes, 18), c.expected);
        // Offset 20 is the second pixel of the cell, outside the image, so it shows the fill value
        // used for empty pixels.
        EXPECT_EQ(u16At(bytes, 20), c.keepBlack ? 1u : 0u);
    }
}

TEST(BLKCompiler, TransformGoesThroughTheColourMixing) {
    const Rgba colour = packRgba(200, 40, 10, 255);
    const PaletteTransform swap(GameVariant::C2, std::nullopt, std::nullopt, std::nullopt, 0);
    const Bytes bytes = blk().compileSpriteFromLoadedImages(frames({filled(1, 1, colour)}), true,
                                                            ColorEncoding::X_555, swap);
    const auto mix = dededidid::sprite::util::swapAndRotateToIntC2e(ColorEncoding::X_555, std::nullopt, std::nullopt,
                                                                   std::nullopt, 0, std::nullopt);
    EXPECT_EQ(u16At(bytes, 18), static_cast<std::uint32_t>(mix(200, 40, 10)));
    // The first header word is 0 under X_555, where it is 1 under X_565.
    EXPECT_EQ(u32At(bytes, 0), 0u);
}

TEST(BLKCompiler, Refusals) {
    EXPECT_EQ(messageOf<NoSuchElementException>([] { blk().compileSpriteFromLoadedImages(std::vector<Bitmap>{}); }),
              "List is empty.");
    try {
        blk().compileSpriteFromLoadedImages(frames({filled(1, 1, 0), filled(1, 1, 0)}));
        ADD_FAILURE() << "two images accepted";
    } catch (const Exception& e) {
        // Two images raise the base Exception, not a SpriteCompileException.
        EXPECT_STREQ(e.className(), "Exception");
        EXPECT_EQ(e.message(), "BLK compiler can only compile one image at a time");
    }
    EXPECT_EQ(messageOf<SpriteCompileException>([] { blk().compileSpriteFromLoadedImages(frames({Bitmap(0, 7)})); }),
              "BLK image has no size. Width: 0; Height: 7");
    EXPECT_EQ(messageOf<SpriteCompileException>([] { blk().compileSpriteFromLoadedImages(frames({Bitmap(5, 0)})); }),
              "BLK image has no size. Width: 5; Height: 0");
}

TEST(BLKCompiler, ProgressPerCellAndCancellation) {
    const std::vector<Bitmap> image = {Bitmap(129, 1)};
    std::vector<std::pair<int, int>> calls;
    blk().compileSpriteFromLoadedImages(image, true, std::nullopt, [&](std::int32_t i, std::int32_t n) {
        calls.emplace_back(i, n);
        return std::optional<bool>(true);
    });
    // 129 columns need 2 cells, and the callback is called once before each cell and once more at
    // i == n.
    EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{0, 2}, {1, 2}, {2, 2}}));
    for (int stopAt : {0, 1, 2}) {
        // Returning false at any call, including the final one at i == n, cancels the compilation.
        const auto stop = [stopAt](std::int32_t i, std::int32_t) -> std::optional<bool> { return i != stopAt; };
        EXPECT_EQ(messageOf<SpriteCompilerCancelledException>(
                      [&] { blk().compileSpriteFromLoadedImages(image, true, std::nullopt, stop); }),
                  "BLK compilation cancelled during compiler phase");
    }
}

}  // namespace
}  // namespace ziredoro::test::writers
