/*
 * Decodes the C1 and C2 world-map sprites and stitches their tiles into one bitmap. parseC1 and
 * parseC2 wrap the bytes in a stream, build the matching sprite reader with a progress wrapper
 * that doubles the total, take its decoded frames and hand them to stitch with the placing-pass
 * callback. stitch checks the grid sizes and that every needed tile exists, then allocates the map
 * and copies the tiles row by row from the top, each row right to left, reporting after each tile.
 * Decoding and placing share one progress scale of twice the tile count, so placing continues
 * where decoding stopped.
 */
#include "dededidid/sprite/parsers/C1eMapParser.h"

#include <algorithm>
#include <string>
#include <utility>

#include "dededidid/sprite/util/PaletteExceptions.h"
#include "dededidid/sprite/parsers/S16SpriteFile.h"
#include "dededidid/sprite/parsers/SprSpriteFile.h"
#include "dededidid/sprite/util/ColorPalette.h"
#include "io/bytes/ByteStreamReader.h"

namespace ziredoro::dededidid::sprite::parsers {

using platform::Bitmap;

namespace {

// An absent, zero or negative interval becomes 1, so the modulo in callback never divides by zero.
std::int32_t intervalOrOne(std::optional<std::int32_t> interval) {
    return interval && *interval >= 1 ? *interval : 1;
}

// Clamps a 64-bit progress figure into the callback's 32-bit range.
std::int32_t narrow(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

// The decoding pass reports on the doubled scale.
ProgressCallback decodePass(const ProgressCallback& progress) {
    if (!progress) return {};
    return [progress](std::int32_t index, std::int32_t total) {
        // The total is doubled in 64 bits and then clamped, so a huge total cannot wrap; for
        // example, 464 tiles report a total of 928.
        return progress(index, narrow(std::int64_t{total} * 2));
    };
}

// Copies the tile's pixels as they are into the map at (x0, y0), cut at the
// map's right and bottom edges.
void place(Bitmap& map, const Bitmap& tile, std::int64_t x0, std::int64_t y0) {
    // An origin past the right or bottom edge copies nothing, which keeps the clipped width below
    // from going negative.
    if (x0 >= map.width() || y0 >= map.height()) return;
    const auto width = static_cast<int>(std::min<std::int64_t>(tile.width(), map.width() - x0));
    const auto height = static_cast<int>(std::min<std::int64_t>(tile.height(), map.height() - y0));
    const auto x = static_cast<int>(x0);
    for (int row = 0; row < height; ++row) {
        const int y = static_cast<int>(y0) + row;
        // Straight-alpha tiles copy whole row spans at once. Premultiplied tiles are converted
        // pixel by pixel through getStraight, because the map holds straight alpha.
        if (!tile.premultiplied()) {
            // The row offset steps by the tile's full width, not by the clipped width, so a tile
            // cut at the right edge still reads its own rows.
            const std::size_t from = static_cast<std::size_t>(row) * static_cast<std::size_t>(tile.width());
            map.setRow(x, y, tile.pixels().subspan(from, static_cast<std::size_t>(width)));
        } else {
            for (int col = 0; col < width; ++col) map.set(x + col, y, tile.getStraight(col, row));
        }
    }
}

}  // namespace

std::optional<Bitmap> C1eMapParser::parseC1(io::bytes::ByteArray bytes, std::optional<std::int32_t> progressInterval,
                                           ProgressCallback progress) {
    auto stream = io::bytes::ByteStreamReader::create(std::move(bytes));
    SprSpriteFile sprite(stream, util::ColorPalette::C1OpaqueBlack(), intervalOrOne(progressInterval),
                         decodePass(progress));
    // Every tile is decoded here, before any placing. A false answer during decoding throws from
    // the reader instead of giving an empty result.
    const SpriteFile::Frames frames = sprite.frames();
    return stitch(*frames, COLUMNS_WIDE, ROWS_HIGH_C1, TILE_WIDTH, TILE_HEIGHT,
                  callback(progressInterval, std::move(progress)));
}

std::optional<Bitmap> C1eMapParser::parseC2(io::bytes::ByteArray bytes, std::optional<std::int32_t> progressInterval,
                                           ProgressCallback progress) {
    auto stream = io::bytes::ByteStreamReader::create(std::move(bytes));
    S16SpriteFile sprite(stream, true, std::nullopt, intervalOrOne(progressInterval), decodePass(progress));
    const SpriteFile::Frames frames = sprite.frames();
    return stitch(*frames, COLUMNS_WIDE, ROWS_HIGH_C2, TILE_WIDTH, TILE_HEIGHT,
                  callback(progressInterval, std::move(progress)));
}

std::optional<Bitmap> C1eMapParser::stitch(const std::vector<Bitmap>& frames, std::int32_t columns, std::int32_t rows,
                                          std::int32_t tileWidth, std::int32_t tileHeight,
                                          const StitchCallback& callback) {
    // The grid comes from the caller: a size of zero or below would check no
    // tile, and two negatives would multiply into a map of positive size.
    if (columns <= 0 || rows <= 0 || tileWidth <= 0 || tileHeight <= 0) {
        throw util::IndexOutOfBoundsException(
            "Map grid and tile sizes must be positive; Columns: " + std::to_string(columns) +
            ", Rows: " + std::to_string(rows) + ", Tile: " + std::to_string(tileWidth) + "x" +
            std::to_string(tileHeight));
    }
    // Every tile must be there before the map is made: a sprite short of
    // tiles costs no map-sized allocation. The tile named is the first one
    // the placing order meets.
    const auto frameCount = static_cast<std::int64_t>(frames.size());
    for (std::int32_t r = 0; r < rows; ++r) {
        for (std::int32_t c = columns - 1; c >= 0; --c) {
            // Tiles are stored column by column: in C1's 8-row grid, column 3, row 2 is index 26.
            const std::int64_t index = std::int64_t{c} * rows + r;
            if (index >= frameCount) {
                throw util::IndexOutOfBoundsException(
                    "Sprite index invalid for column: " + std::to_string(c) + ", row: " + std::to_string(r) +
                    "; At index: " + std::to_string(index) + "; Max Index; " + std::to_string(frameCount - 1));
            }
        }
    }

    const std::int64_t mapWidth = std::int64_t{columns} * tileWidth;
    const std::int64_t mapHeight = std::int64_t{rows} * tileHeight;
    // The map size is checked in 64 bits, before the narrowing casts.
    platform::checkBitmapSize(mapWidth, mapHeight);
    Bitmap map(static_cast<int>(mapWidth), static_cast<int>(mapHeight));

    const std::int64_t total = std::int64_t{columns} * rows;
    std::int64_t placed = 0;
    for (std::int32_t r = 0; r < rows; ++r) {
        for (std::int32_t c = columns - 1; c >= 0; --c) {
            const std::int64_t index = std::int64_t{c} * rows + r;
            place(map, frames[static_cast<std::size_t>(index)], std::int64_t{c} * tileWidth,
                  std::int64_t{r} * tileHeight);
            ++placed;
            // Only an explicit false stops the placing. Nothing (a skipped report) or true lets it
            // go on.
            if (callback && callback(narrow(placed), narrow(total), 1) == std::optional<bool>(false)) {
                return std::nullopt;
            }
        }
    }
    return map;
}

C1eMapParser::StitchCallback C1eMapParser::callback(std::optional<std::int32_t> progressInterval,
                                                    ProgressCallback progress) {
    if (!progress) return {};
    const std::int64_t interval = intervalOrOne(progressInterval);
    return [interval, progress = std::move(progress)](std::int32_t count, std::int32_t total,
                                                      std::int32_t pass) -> std::optional<bool> {
        // Pass 1 shifts the count by the total. For C1's 464 tiles, the 10th placed tile reports
        // index 474 of 928.
        const std::int64_t index = std::int64_t{count} + std::int64_t{total} * pass;
        // The interval applies to the combined index, not to the tile count. With an interval of
        // 5, index 474 is skipped and 475 is reported.
        if (index % interval != 0) return std::nullopt;
        return progress(narrow(index), narrow(std::int64_t{total} * 2));
    };
}

}  // namespace ziredoro::dededidid::sprite::parsers
