// The world-map stitcher takes its grid from its caller: a grid or tile size
// that is not positive is refused before any tile is looked for or any map
// is made.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "dededidid/sprite/parsers/C1eMapParser.h"
#include "dededidid/sprite/util/PaletteExceptions.h"

using ziredoro::dededidid::sprite::parsers::C1eMapParser;
using ziredoro::dededidid::sprite::util::IndexOutOfBoundsException;
using ziredoro::platform::Bitmap;

TEST(C1eMapSizesTest, SizesThatAreNotPositiveAreRefused) {
    struct Case {
        int frames, columns, rows, tileWidth, tileHeight;
    };
    const std::vector<Case> cases = {
        // two negatives would multiply into a positive map size, with no tile to check
        {0, -128, -128, -1, -1},
        {4, -2, -2, 1, 1},
        {4, 2, 2, -1, -1},
        // zero anywhere
        {4, 0, 2, 1, 1},
        {4, 2, 0, 1, 1},
        {4, 2, 2, 0, 1},
        {4, 2, 2, 1, 0},
        {0, 0, 0, 0, 0},
        // one bad size among good ones, with enough frames for the grid
        {464, 58, 8, 144, -150},
        {464, 58, -8, 144, 150},
    };
    for (const Case& c : cases) {
        const std::string expected = "Map grid and tile sizes must be positive; Columns: " + std::to_string(c.columns) +
                                     ", Rows: " + std::to_string(c.rows) + ", Tile: " + std::to_string(c.tileWidth) +
                                     "x" + std::to_string(c.tileHeight);
        const std::vector<Bitmap> frames(static_cast<std::size_t>(c.frames), Bitmap(1, 1));
        int reports = 0;
        const C1eMapParser::StitchCallback count = [&](int, int, int) {
            ++reports;
            return std::optional<bool>(true);
        };
        try {
            const auto map = C1eMapParser::stitch(frames, c.columns, c.rows, c.tileWidth, c.tileHeight, count);
            ADD_FAILURE() << expected << ": made a map of "
                          << (map ? std::to_string(map->width()) + "x" + std::to_string(map->height()) : "nothing");
        } catch (const IndexOutOfBoundsException& e) {
            EXPECT_EQ(e.message().value_or(""), expected);
        }
        EXPECT_EQ(reports, 0) << expected;
    }
}

// The smallest grid that is allowed still works.
TEST(C1eMapSizesTest, OneTileOfOnePixelMakesAMap) {
    Bitmap tile(1, 1);
    tile.fill(ziredoro::platform::packRgba(10, 20, 30, 255));
    const auto map = C1eMapParser::stitch({tile}, 1, 1, 1, 1, {});
    ASSERT_TRUE(map.has_value());
    EXPECT_EQ(map->width(), 1);
    EXPECT_EQ(map->height(), 1);
    EXPECT_EQ(map->get(0, 0), tile.get(0, 0));
}
