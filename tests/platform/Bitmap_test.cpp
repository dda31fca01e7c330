#include <gtest/gtest.h>

#include "platform/Bitmap.h"

using namespace ziredoro::platform;

TEST(BitmapTest, SizesAboveThePixelCapAreRefusedBeforeAllocating) {
    struct Row {
        std::int64_t width, height;
        bool refused;
    };
    const Row rows[] = {
        {0, 0, false},         {1, 1, false},           {1 << 14, 1 << 14, false},
        {(1 << 14) + 1, 1 << 14, true}, {-1, 1, true},  {1, -1, true},
        {INT32_MAX, INT32_MAX, true},
    };
    for (const Row& row : rows) {
        if (row.refused) {
            EXPECT_THROW(checkBitmapSize(row.width, row.height), BitmapTooLargeException)
                << row.width << "x" << row.height;
        } else {
            EXPECT_NO_THROW(checkBitmapSize(row.width, row.height)) << row.width << "x" << row.height;
        }
    }
    try {
        Bitmap(70000, 70000);
        FAIL() << "no exception";
    } catch (const BitmapTooLargeException& e) {
        EXPECT_EQ(e.message(), "Bitmap of 70000x70000 pixels is too large");
    }
}

TEST(BitmapTest, PackingClampsAndStraightReadsUnpremultiply) {
    EXPECT_EQ(packRgba(-5, 300, 128, 255), 0xFF80FF00u);
    Bitmap premultiplied(1, 1, true);
    premultiplied.set(0, 0, packRgba(64, 32, 0, 128));
    EXPECT_EQ(premultiplied.getStraight(0, 0), packRgba(128, 64, 0, 128));
    premultiplied.set(0, 0, packRgba(10, 10, 10, 0));
    EXPECT_EQ(premultiplied.getStraight(0, 0), 0u);
}

TEST(BitmapTest, CropKeepsTheTopLeftAndRefusesALargerRegion) {
    const auto sample = [] {
        Bitmap b(3, 2, true);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) b.set(x, y, static_cast<Rgba>(10 * y + x));
        return b;
    };
    struct Case {
        int width, height;
        std::vector<Rgba> kept;
    };
    const Case cases[] = {
        {2, 2, {0, 1, 10, 11}}, {3, 1, {0, 1, 2}}, {1, 2, {0, 10}}, {3, 2, {0, 1, 2, 10, 11, 12}}, {0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // Cropping moves the rows together in the bitmap's own memory: a
        // background is never held twice.
        Bitmap given = sample();
        const Rgba* memory = given.pixels().data();
        const Bitmap cropped = std::move(given).crop(c.width, c.height);
        if (!c.kept.empty()) {
            EXPECT_EQ(cropped.pixels().data(), memory);
        }
        EXPECT_TRUE(cropped.premultiplied());
        EXPECT_EQ(cropped.width(), c.width);
        EXPECT_EQ(cropped.height(), c.height);
        EXPECT_EQ((std::vector<Rgba>(cropped.pixels().begin(), cropped.pixels().end())), c.kept);
    }
    for (auto [width, height] : {std::pair{4, 1}, std::pair{1, 3}, std::pair{-1, 1}}) {
        EXPECT_THROW(sample().crop(width, height), ziredoro::Exception);
    }
}

// A decoder's malloc buffer becomes the bitmap's pixels as it is: same
// memory, same colours, no copy (the decoded picture is never held twice).
TEST(BitmapTest, AdoptedPixelsKeepTheirMemoryAndColours) {
    auto* buffer = static_cast<Rgba*>(std::malloc(6 * sizeof(Rgba)));
    ASSERT_NE(buffer, nullptr);
    for (int i = 0; i < 6; ++i) buffer[i] = packRgba(i, 2 * i, 3 * i, 255);
    const Bitmap bitmap = Bitmap::adoptPixels(3, 2, buffer);
    EXPECT_EQ(bitmap.pixels().data(), buffer);
    EXPECT_EQ(bitmap.width(), 3);
    EXPECT_EQ(bitmap.height(), 2);
    EXPECT_EQ(bitmap.get(2, 1), packRgba(5, 10, 15, 255));

    // Copies and zeroed bitmaps are ordinary ones.
    const Bitmap copy = bitmap;
    EXPECT_NE(copy.pixels().data(), buffer);
    EXPECT_EQ(copy, bitmap);
    EXPECT_EQ(Bitmap(2, 2).data(), std::vector<Rgba>(4, 0u));

    // A refused size leaves the buffer with the caller.
    auto* kept = static_cast<Rgba*>(std::malloc(sizeof(Rgba)));
    EXPECT_THROW(Bitmap::adoptPixels(70000, 70000, kept), BitmapTooLargeException);
    std::free(kept);
}

// An unset bitmap has its size and flag and refuses what the constructor
// refuses. Its pixels are left for the decoder, but in the test build they
// all start as UNSET_PIXEL, so a reader that misses a pixel shows it.
TEST(BitmapTest, UnsetBitmapsHaveTheirSizeAndStartAsTheUnsetColourInTests) {
    struct Row {
        int width, height;
        bool premultiplied;
    };
    for (const Row& row : {Row{3, 2, false}, Row{1, 1, true}, Row{0, 5, false}, Row{7, 0, true}}) {
        const Bitmap b = Bitmap::unset(row.width, row.height, row.premultiplied);
        EXPECT_EQ(b.width(), row.width);
        EXPECT_EQ(b.height(), row.height);
        EXPECT_EQ(b.premultiplied(), row.premultiplied);
        EXPECT_EQ(b.size(), static_cast<std::size_t>(row.width) * static_cast<std::size_t>(row.height));
#ifndef NDEBUG
        EXPECT_EQ(b.data(), std::vector<Rgba>(b.size(), UNSET_PIXEL));
#endif
    }
    EXPECT_THROW(Bitmap::unset(70000, 70000), BitmapTooLargeException);
    EXPECT_THROW(Bitmap::unset(-1, 2), BitmapTooLargeException);
}
