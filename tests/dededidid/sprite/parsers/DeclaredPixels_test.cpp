// The pixels a sprite's header declares, read without decoding: what the
// conversion of many files at once plans its memory by. Headers are built
// field by field; a table cut short counts only what is there.

#include "dededidid/sprite/parsers/SpriteParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/SpriteFiles.h"

namespace ziredoro::dededidid::sprite::parsers {
namespace {

using test::ByteBuilder;
using util::SpriteType;
namespace sprites = test::sprites;

TEST(DeclaredPixelsTest, CountsTheFramesOrCellsTheHeaderStates) {
    // A C16 table entry holds height - 1 row offsets after its size: skipping
    // them wrongly would read an offset as the next frame's size.
    const std::vector<std::uint8_t> c16 =
        sprites::c16File(3, {sprites::c16Runs(sprites::RawFrame::filled(5, 3, 0x1234)),
                             sprites::c16Runs(sprites::RawFrame::filled(7, 2, 0))});
    const std::vector<std::uint8_t> c16Cut(c16.begin(), c16.begin() + 6 + 8 + 8);  // second entry missing
    const std::vector<std::uint8_t> s16 =
        sprites::s16File(1, {sprites::RawFrame::filled(4, 4, 1), sprites::RawFrame::filled(100, 3, 2)});
    const std::vector<std::uint8_t> spr = sprites::sprFile({sprites::RawFrame::filled(9, 2, 3)});
    // The cells alone say the picture's size; no cell data is needed.
    const std::vector<std::uint8_t> blk = ByteBuilder().u32(1).u16(3).u16(2).u16(6).build();
    // A table of 65535 frames of 65535 x 65535 in a few bytes: counted, not believed.
    ByteBuilder huge;
    huge.u32(1).u16(65535);
    for (int i = 0; i < 65535; ++i) huge.u32(0).u16(65535).u16(65535);

    struct Case {
        std::string label;
        SpriteType type;
        std::vector<std::uint8_t> bytes;
        std::int64_t pixels;
    };
    const std::vector<Case> cases = {
        {"C16 with row offsets", SpriteType::C16, c16, 5 * 3 + 7 * 2},
        {"C16 table cut short", SpriteType::C16, c16Cut, 5 * 3},
        {"S16", SpriteType::S16, s16, 4 * 4 + 100 * 3},
        {"SPR", SpriteType::SPR, spr, 9 * 2},
        {"BLK cells", SpriteType::BLK, blk, 3 * 2 * 128 * 128},
        {"S16 of huge frames", SpriteType::S16, huge.build(), std::int64_t{65535} * 65535 * 65535},
        {"empty S16", SpriteType::S16, {}, 0},
        {"S16 without its count", SpriteType::S16, {1, 0, 0, 0, 1}, 0},
        {"BLK without its size", SpriteType::BLK, {1, 0, 0, 0, 3, 0, 2}, 0},
        {"SPR set: its size", SpriteType::SPR_SET, std::vector<std::uint8_t>(37, 1), 37},
    };
    for (const Case& c : cases) EXPECT_EQ(SpriteParser::declaredPixels(c.type, c.bytes), c.pixels) << c.label;
}

}  // namespace
}  // namespace ziredoro::dededidid::sprite::parsers
