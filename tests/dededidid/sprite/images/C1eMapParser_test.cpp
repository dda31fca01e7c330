#include "dededidid/sprite/parsers/C1eMapParser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dededidid/sprite/util/PaletteExceptions.h"
#include "dededidid/sprite/util/SpriteExceptions.h"
#include "dededidid/sprite/util/ColorPalette.h"
#include "support/SpriteFiles.h"

using namespace ziredoro::dededidid::sprite::parsers;
using ziredoro::dededidid::sprite::util::IndexOutOfBoundsException;
using ziredoro::dededidid::sprite::util::ColorPalette;
using ziredoro::platform::Bitmap;
using ziredoro::platform::packRgba;
using ziredoro::platform::Rgba;
using ziredoro::test::sprites::RawFrame;
using ziredoro::test::sprites::s16File;
using ziredoro::test::sprites::sprFile;

namespace {

constexpr int kTileW = C1eMapParser::TILE_WIDTH;
constexpr int kTileH = C1eMapParser::TILE_HEIGHT;

// Tiles are kept tiny (2 x 1 pixels) so the files stay small; the map still
// has its full size and each tile's corner tells which frame landed there.
// C1 tile i holds the palette indices (1 + i % 250, 1 + i / 250).
std::vector<std::uint8_t> c1MapSpr(int frames) {
    std::vector<RawFrame> tiles;
    for (int i = 0; i < frames; ++i) {
        tiles.push_back({2, 1, {static_cast<std::uint32_t>(1 + i % 250), static_cast<std::uint32_t>(1 + i / 250)}});
    }
    return sprFile(tiles);
}

// C2 tile i is one 565 pixel of value i + 1: every tile a different colour.
std::vector<std::uint8_t> c2MapS16(int frames) {
    std::vector<RawFrame> tiles;
    for (int i = 0; i < frames; ++i) tiles.push_back({1, 1, {static_cast<std::uint32_t>(i + 1)}});
    return s16File(1, tiles);
}

Rgba rgb565(int v) { return packRgba((v & 0xF800) >> 8, (v & 0x07E0) >> 3, (v & 0x001F) << 3, 255); }

std::string indexMessage(const IndexOutOfBoundsException& e) { return e.message().value_or(""); }

}  // namespace

TEST(C1eMapParserTest, C1TilesGoColumnByColumn) {
    const auto map = C1eMapParser::parseC1(c1MapSpr(464));
    ASSERT_TRUE(map.has_value());
    ASSERT_EQ(map->width(), 8352);
    ASSERT_EQ(map->height(), 1200);
    const auto& palette = *ColorPalette::C1OpaqueBlack();
    for (int c = 0; c < 58; ++c) {
        for (int r = 0; r < 8; ++r) {
            const int i = c * 8 + r;
            ASSERT_EQ(map->get(c * kTileW, r * kTileH), palette.get(1 + i % 250)) << c << "," << r;
            ASSERT_EQ(map->get(c * kTileW + 1, r * kTileH), palette.get(1 + i / 250)) << c << "," << r;
            // Outside the small tile the map stays transparent.
            ASSERT_EQ(map->get(c * kTileW + 2, r * kTileH), 0u);
            ASSERT_EQ(map->get(c * kTileW, r * kTileH + 1), 0u);
        }
    }
    // The tile at column 1, row 0 is frame 8.
    EXPECT_EQ(map->get(kTileW, 0), palette.get(9));
}

TEST(C1eMapParserTest, C2UsesSixteenRowsAndIgnoresExtraFrames) {
    const auto map = C1eMapParser::parseC2(c2MapS16(930));
    ASSERT_TRUE(map.has_value());
    ASSERT_EQ(map->width(), 8352);
    ASSERT_EQ(map->height(), 2400);
    for (int c = 0; c < 58; ++c) {
        for (int r = 0; r < 16; ++r) {
            ASSERT_EQ(map->get(c * kTileW, r * kTileH), rgb565(c * 16 + r + 1)) << c << "," << r;
        }
    }
}

TEST(C1eMapParserTest, MissingTilesNameTheFirstOneInPlacingOrder) {
    struct Case {
        bool c2;
        int frames;
        const char* message;
    };
    const std::vector<Case> cases = {
        {false, 0, "Sprite index invalid for column: 57, row: 0; At index: 456; Max Index; -1"},
        {false, 460, "Sprite index invalid for column: 57, row: 4; At index: 460; Max Index; 459"},
        {false, 463, "Sprite index invalid for column: 57, row: 7; At index: 463; Max Index; 462"},
        {true, 927, "Sprite index invalid for column: 57, row: 15; At index: 927; Max Index; 926"},
        {true, 900, "Sprite index invalid for column: 57, row: 0; At index: 912; Max Index; 899"},
    };
    for (const Case& c : cases) {
        try {
            if (c.c2) {
                C1eMapParser::parseC2(c2MapS16(c.frames));
            } else {
                C1eMapParser::parseC1(c1MapSpr(c.frames));
            }
            ADD_FAILURE() << c.message;
        } catch (const IndexOutOfBoundsException& e) {
            EXPECT_EQ(indexMessage(e), c.message);
        }
    }
}

// stitch takes its grid from its caller and refuses before any tile is placed
// (no progress report) and before any map is made: a grid or tile size that
// is not positive, then a missing tile (every tile is looked for first), named
// as the first one in placing order even where the map's size would be
// refused too.
TEST(C1eMapParserTest, StitchRefusesBeforeAnyProgress) {
    struct Case {
        int frames, columns, rows, tileWidth, tileHeight;
        std::string message;
    };
    const auto notPositive = [](int columns, int rows, int tileWidth, int tileHeight) {
        return "Map grid and tile sizes must be positive; Columns: " + std::to_string(columns) +
               ", Rows: " + std::to_string(rows) + ", Tile: " + std::to_string(tileWidth) + "x" +
               std::to_string(tileHeight);
    };
    const std::vector<Case> cases = {
        // two negatives would multiply into a positive map size, with no tile to check
        {0, -128, -128, -1, -1, notPositive(-128, -128, -1, -1)},
        {4, -2, -2, 1, 1, notPositive(-2, -2, 1, 1)},
        {4, 2, 2, -1, -1, notPositive(2, 2, -1, -1)},
        // zero anywhere
        {4, 0, 2, 1, 1, notPositive(0, 2, 1, 1)},
        {4, 2, 0, 1, 1, notPositive(2, 0, 1, 1)},
        {4, 2, 2, 0, 1, notPositive(2, 2, 0, 1)},
        {4, 2, 2, 1, 0, notPositive(2, 2, 1, 0)},
        {0, 0, 0, 0, 0, notPositive(0, 0, 0, 0)},
        // one bad size among good ones, with enough frames for the grid
        {464, 58, 8, 144, -150, notPositive(58, 8, 144, -150)},
        {464, 58, -8, 144, 150, notPositive(58, -8, 144, 150)},
        // a missing tile
        {5, 3, 2, 1, 1, "Sprite index invalid for column: 2, row: 1; At index: 5; Max Index; 4"},
        {3, 3, 2, 1, 1, "Sprite index invalid for column: 2, row: 0; At index: 4; Max Index; 2"},
        // a map far above the pixel cap
        {1, 2, 1, 1 << 20, 1 << 20, "Sprite index invalid for column: 1, row: 0; At index: 1; Max Index; 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const std::vector<Bitmap> frames(static_cast<std::size_t>(c.frames), Bitmap(1, 1));
        int reports = 0;
        const C1eMapParser::StitchCallback count = [&](int, int, int) {
            ++reports;
            return std::optional<bool>(true);
        };
        try {
            const auto map = C1eMapParser::stitch(frames, c.columns, c.rows, c.tileWidth, c.tileHeight, count);
            ADD_FAILURE() << "made a map of "
                          << (map ? std::to_string(map->width()) + "x" + std::to_string(map->height()) : "nothing");
        } catch (const IndexOutOfBoundsException& e) {
            EXPECT_EQ(indexMessage(e), c.message);
        }
        EXPECT_EQ(reports, 0);
    }
}

// The smallest grid that is allowed still works.
TEST(C1eMapParserTest, OneTileOfOnePixelMakesAMap) {
    Bitmap tile(1, 1);
    tile.fill(packRgba(10, 20, 30, 255));
    const auto map = C1eMapParser::stitch({tile}, 1, 1, 1, 1, {});
    ASSERT_TRUE(map.has_value());
    EXPECT_EQ(map->width(), 1);
    EXPECT_EQ(map->height(), 1);
    EXPECT_EQ(map->get(0, 0), tile.get(0, 0));
}

TEST(C1eMapParserTest, LaterTilesOverwriteEarlierOnesAndEdgesCut) {
    // Four 2 x 2 frames on 1 x 1 places in a 2 x 2 map. Placing order:
    // frame 2 at (1, 0), frame 0 at (0, 0), frame 3 at (1, 1), frame 1 at (0, 1).
    std::vector<Bitmap> frames;
    for (int i = 0; i < 4; ++i) {
        Bitmap f(2, 2);
        f.fill(packRgba(10 * (i + 1), 0, 0, 255));
        frames.push_back(std::move(f));
    }
    const auto map = C1eMapParser::stitch(frames, 2, 2, 1, 1, {});
    ASSERT_TRUE(map.has_value());
    EXPECT_EQ(map->data(), (std::vector<Rgba>{frames[0].get(0), frames[0].get(0), frames[1].get(0), frames[1].get(0)}));
    EXPECT_FALSE(map->premultiplied());
}

TEST(C1eMapParserTest, ProgressRunsOverTwiceTheTileCount) {
    std::vector<std::pair<int, int>> reports;
    const auto map = C1eMapParser::parseC1(c1MapSpr(464), std::nullopt, [&](int index, int total) {
        reports.emplace_back(index, total);
        return std::optional<bool>(true);
    });
    ASSERT_TRUE(map.has_value());
    // Decoding: (0, 928) twice, then (1, 928) .. (464, 928); placing: (465, 928) .. (928, 928).
    ASSERT_EQ(reports.size(), 2u + 464u + 464u);
    EXPECT_EQ(reports[0], std::make_pair(0, 928));
    EXPECT_EQ(reports[1], std::make_pair(0, 928));
    for (std::size_t k = 2; k < reports.size(); ++k) {
        ASSERT_EQ(reports[k], std::make_pair(static_cast<int>(k) - 1, 928)) << k;
    }
}

TEST(C1eMapParserTest, FalseAnswerStopsEitherPass) {
    // While placing: no map, nothing thrown.
    int calls = 0;
    const auto stopped = C1eMapParser::parseC2(c2MapS16(928), std::nullopt, [&](int index, int) {
        ++calls;
        return std::optional<bool>(index < 1000);
    });
    EXPECT_FALSE(stopped.has_value());
    EXPECT_EQ(calls, 2 + 928 + (1000 - 928));

    // While decoding: the reader's cancellation.
    EXPECT_THROW(C1eMapParser::parseC1(c1MapSpr(464), std::nullopt,
                                       [](int index, int) { return std::optional<bool>(index < 10); }),
                 SpriteParserCancelledException);
}

TEST(C1eMapParserTest, PlacingCallbackReportsOnlyMultiplesOfTheInterval) {
    EXPECT_FALSE(C1eMapParser::callback(3, {}));
    std::vector<std::pair<int, int>> reports;
    const auto cb = C1eMapParser::callback(3, [&](int index, int total) {
        reports.emplace_back(index, total);
        return std::optional<bool>(false);
    });
    for (int k = 1; k <= 4; ++k) {
        const auto answer = cb(k, 4, 1);  // indices 5, 6, 7, 8
        EXPECT_EQ(answer.has_value(), k == 2) << k;
    }
    EXPECT_EQ(reports, (std::vector<std::pair<int, int>>{{6, 8}}));
    // An interval below 1 counts as 1 instead of dividing by zero.
    EXPECT_EQ(C1eMapParser::callback(0, [](int, int) { return std::optional<bool>(true); })(1, 2, 1),
              std::optional<bool>(true));
}
