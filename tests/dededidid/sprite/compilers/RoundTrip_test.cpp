// Seeded random frames written by each writer and read back by the matching
// reader give back the same pixels. Only colours a file can hold exactly are
// used: decoded 16-bit values (and transparency), or C1 palette colours.

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "dededidid/sprite/compilers/BlkCompiler.h"
#include "dededidid/sprite/compilers/C16Compiler.h"
#include "dededidid/sprite/compilers/S16Compiler.h"
#include "dededidid/sprite/compilers/SprCompiler.h"
#include "dededidid/sprite/util/ColorPalette.h"
#include "WriterTestUtil.h"

namespace ziredoro::test::writers {
namespace {

using dededidid::sprite::compilers::BLKCompiler;
using dededidid::sprite::compilers::C16Compiler;
using dededidid::sprite::compilers::S16Compiler;
using dededidid::sprite::compilers::SprCompiler;
using dededidid::sprite::util::ColorEncoding;
using dededidid::sprite::util::ColorPalette;
using dededidid::sprite::util::SpriteType;

// Both bounds are inclusive. A fresh distribution is built on each call, but every draw comes from
// the one shared engine, so a fixed seed and a fixed call order repeat the same frames.
int uniform(std::mt19937& rng, int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); }

// A non-zero value of the encoding, decoded: a colour the encoding holds exactly.
Rgba encodable(std::mt19937& rng, ColorEncoding encoding) {
    // X_555 values fit in 15 bits, so the top is 0x7FFF; X_565 uses all 16. Drawing from 1 upward
    // skips 0, the value the writers use for a clear pixel.
    const int top = encoding == ColorEncoding::X_555 ? 0x7FFF : 0xFFFF;
    return encoding.decode(uniform(rng, 1, top));
}

// Rows made of stretches of one kind (clear or colours) of random length up
// to `longest`, so runs of every length appear.
Bitmap randomFrame(std::mt19937& rng, int width, int height, ColorEncoding encoding, int longest) {
    Bitmap image(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width;) {
            // The last stretch is cut at the row end: with width 10, x at 7 and a draw of 8, the
            // length is 3 and x then reaches 10.
            const int length = std::min(width - x, uniform(rng, 1, longest));
            // One stretch in three is clear. The others draw a fresh colour for each pixel, so a
            // coloured stretch holds mixed values.
            const bool clear = uniform(rng, 0, 2) == 0;
            for (int i = 0; i < length; ++i, ++x) image.set(x, y, clear ? 0 : encodable(rng, encoding));
        }
    }
    return image;
}

TEST(RoundTrip, S16) {
    std::mt19937 rng(20240611);
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        // Rounds alternate the two encodings. The same encoding is passed to the writer, so the
        // file's flags match the colours drawn.
        const ColorEncoding encoding = round % 2 == 0 ? ColorEncoding::X_555 : ColorEncoding::X_565;
        std::vector<Bitmap> images;
        // Zero frames, and below that zero widths or heights, are allowed, so empty lists and
        // frames without pixels are covered too.
        const int count = uniform(rng, 0, 4);
        for (int i = 0; i < count; ++i) {
            images.push_back(randomFrame(rng, uniform(rng, 0, 40), uniform(rng, 0, 40), encoding, 8));
        }
        const Bytes bytes = S16Compiler::instance().compileSpriteFromLoadedImages(images, false, encoding);
        EXPECT_EQ(framesOf(bytes, SpriteType::S16), images);
    }
}

TEST(RoundTrip, C16IncludingRowsWiderThan16384) {
    std::mt19937 rng(77);
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        const ColorEncoding encoding = round % 2 == 0 ? ColorEncoding::X_565 : ColorEncoding::X_555;
        std::vector<Bitmap> images;
        const int count = uniform(rng, 1, 4);
        for (int i = 0; i < count; ++i) {
            images.push_back(randomFrame(rng, uniform(rng, 0, 60), uniform(rng, 1, 30), encoding, 12));
        }
        const Bytes bytes = C16Compiler::instance().compileSpriteFromLoadedImages(images, false, encoding);
        EXPECT_EQ(framesOf(bytes, SpriteType::C16), images);
    }
    // Wide frames whose stretches run past 16,384 and 32,767 pixels.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // With stretches up to 40,000 pixels, the first frame can hold one run longer than 32,767.
        // The second frame is 20,000 wide with stretches up to its width, so one run can cover a
        // whole row.
        const std::vector<Bitmap> images = {randomFrame(rng, uniform(rng, 16385, 70000), 3, ColorEncoding::X_565, 40000),
                                            randomFrame(rng, 20000, 2, ColorEncoding::X_565, 20000)};
        // No encoding is given, so the writer's default applies. The frames hold X_565 colours and
        // read back equal only if that default holds them exactly.
        const Bytes bytes = C16Compiler::instance().compileSpriteFromLoadedImages(images, false);
        EXPECT_EQ(framesOf(bytes, SpriteType::C16), images);
    }
}

TEST(RoundTrip, Blk) {
    std::mt19937 rng(4242);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        const ColorEncoding encoding = round % 2 == 0 ? ColorEncoding::X_555 : ColorEncoding::X_565;
        const int width = uniform(rng, 1, 300);
        const int height = uniform(rng, 1, 300);
        Bitmap image(width, height);
        // Every pixel is opaque and non-zero: the file holds no clear pixels, so none are drawn.
        for (int i = 0; i < width * height; ++i) image.set(i, encodable(rng, encoding));
        const Bytes bytes = BLKCompiler::instance().compileSpriteFromLoadedImages(frames({image}), true, encoding);
        // Keep-black fills the cells past the edges with value 1, which the
        // reader does not trim: it gives back the whole cell grid.
        const Bitmap back = framesOf(bytes, SpriteType::BLK).at(0);
        // Sizes round up to whole 128-pixel cells: width 130 gives (130 + 127) / 128 = 2 cells,
        // which is 256 pixels, while width 128 stays 128.
        const int fullWidth = (width + 127) / 128 * 128;
        const int fullHeight = (height + 127) / 128 * 128;
        ASSERT_EQ(back.width(), fullWidth);
        ASSERT_EQ(back.height(), fullHeight);
        EXPECT_EQ(Bitmap(back).crop(width, height), image);
        // When either size is not a multiple of 128, this corner pixel lies in the padding.
        EXPECT_EQ(back.get(fullWidth - 1, fullHeight - 1), encoding.decode(1));
    }
}

TEST(RoundTrip, SprWithC1PaletteColours) {
    const ColorPalette& palette = *ColorPalette::C1TransparentBlack();
    std::vector<Rgba> colours;
    // Index 0 is left out because it is the clear pixel written for transparency.
    for (int i = 1; i <= 235; ++i) {
        const Rgba c = palette.get(i);
        // Black entries are left out, since without keep-black the writer turns black into index
        // 0.
        const bool black = (c & 0x00FFFFFFu) == 0;
        // Of the near-white entries, only entry 10 is kept, because it is the index that opaque
        // white is written as.
        const bool nearWhite = platform::red(c) >= 249 && platform::green(c) >= 249 && platform::blue(c) >= 249;
        if (!black && (!nearWhite || c == palette.get(10))) colours.push_back(c);
    }
    ASSERT_GT(colours.size(), 200u);
    std::mt19937 rng(99);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        std::vector<Bitmap> images;
        const int count = uniform(rng, 0, 4);
        for (int i = 0; i < count; ++i) {
            Bitmap image(uniform(rng, 0, 30), uniform(rng, 0, 30));
            for (std::size_t p = 0; p < image.size(); ++p) {
                // One pixel in four is clear. The others pick a kept palette colour at random.
                const bool clear = uniform(rng, 0, 3) == 0;
                image.set(static_cast<int>(p),
                          clear ? 0 : colours[static_cast<std::size_t>(uniform(rng, 0, static_cast<int>(colours.size()) - 1))]);
            }
            images.push_back(std::move(image));
        }
        const Bytes bytes = SprCompiler::instance().compileSpriteFromLoadedImages(images, false);
        EXPECT_EQ(framesOf(bytes, SpriteType::SPR), images);
    }
}

}  // namespace
}  // namespace ziredoro::test::writers
