#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "dededidid/sprite/parsers/SpriteFile.h"
#include "io/bytes/ByteStreamReaderEx.h"
#include "platform/Bitmap.h"

namespace ziredoro::dededidid::sprite::parsers {

// Puts the world maps of C1 and C2 back together. Each map is a sprite whose
// frames are 144 x 150 tiles, stored column by column (tile index = column *
// rows + row, column 0 at the left, row 0 at the top): an SPR of 58 x 8 tiles
// for C1 (8352 x 1200 pixels) and an S16 of 58 x 16 tiles for C2 (8352 x 2400).
//
// Progress runs over one scale of twice the tile count: the decoding reports
// (i, 2n) for the reader's (i, n); the placing reports (T + k, 2T) after the
// k-th of T tiles, so the last report is (2T, 2T).
class C1eMapParser {
public:
    static constexpr std::int32_t COLUMNS_WIDE = 58;
    static constexpr std::int32_t ROWS_HIGH_C1 = 8;
    static constexpr std::int32_t ROWS_HIGH_C2 = 16;
    static constexpr std::int32_t TILE_WIDTH = 144;
    static constexpr std::int32_t TILE_HEIGHT = 150;

    // The placing pass's callback: (count, total, pass) -> false stops.
    using StitchCallback =
        std::function<std::optional<bool>(std::int32_t count, std::int32_t total, std::int32_t pass)>;

    // Decodes the C1 map SPR (through the opaque-black C1 palette, so the map
    // has no transparent pixels) and stitches its tiles. Empty when the
    // progress callback answered false while the tiles were placed; a false
    // answer while decoding throws the reader's SpriteParserCancelledException.
    // Reader failures pass unchanged; too few tiles throw
    // util::IndexOutOfBoundsException (see stitch). `progressInterval` absent means 1.
    static std::optional<platform::Bitmap> parseC1(io::bytes::ByteArray bytes,
                                                   std::optional<std::int32_t> progressInterval = std::nullopt,
                                                   ProgressCallback progress = {});
    // The same for the C2 map S16, decoded with keep-black on and no palette
    // transform.
    static std::optional<platform::Bitmap> parseC2(io::bytes::ByteArray bytes,
                                                   std::optional<std::int32_t> progressInterval = std::nullopt,
                                                   ProgressCallback progress = {});

    // A straight-alpha bitmap of columns*tileWidth x rows*tileHeight, all 0,
    // with frame (c * rows + r) copied as it is (no blending, cut at the
    // edges) to (c * tileWidth, r * tileHeight). Tiles are placed row by row
    // from the top, each row from the right. After each tile the callback, if
    // any, gets (k, T, 1); false stops and gives an empty result. A missing
    // frame throws util::IndexOutOfBoundsException "Sprite index invalid for
    // column: <c>, row: <r>; At index: <index>; Max Index; <frames - 1>" for
    // the first one the placing order meets, before the map is made or any
    // tile placed. Frames beyond T - 1 are not used. Columns, rows and tile
    // sizes must all be above 0; any other throws
    // util::IndexOutOfBoundsException "Map grid and tile sizes must be
    // positive; Columns: <c>, Rows: <r>, Tile: <w>x<h>" before anything else.
    static std::optional<platform::Bitmap> stitch(const std::vector<platform::Bitmap>& frames, std::int32_t columns,
                                                  std::int32_t rows, std::int32_t tileWidth,
                                                  std::int32_t tileHeight, const StitchCallback& callback);

    // Empty when `progress` is empty. Otherwise a callback that computes
    // index = count + total * pass and, when index is a multiple of the
    // interval (absent or below 1 counts as 1), answers progress(index,
    // 2 * total); otherwise it answers nothing without calling.
    static StitchCallback callback(std::optional<std::int32_t> progressInterval, ProgressCallback progress);
};

}  // namespace ziredoro::dededidid::sprite::parsers
