#include "dededidid/sprite/parsers/C16SpriteFile.h"

#include <gtest/gtest.h>

#include <thread>

#include "dededidid/common/structs/GameVariant.h"
#include "dededidid/sprite/util/ColorEncoding.h"
#include "dededidid/sprite/util/PaletteTransform.h"
#include "dededidid/sprite/util/RecolouredFramePalettes.h"
#include "dededidid/sprite/parsers/S16SpriteFile.h"
#include "support/SpriteFiles.h"
#include "support/Thrown.h"

namespace ziredoro::dededidid::sprite::parsers {
namespace {

using common::structs::GameVariant;
using io::bytes::ByteStreamReaderEx;
using platform::Bitmap;
using platform::Rgba;
using test::ByteBuilder;
using test::sprites::C16Frame;
using test::sprites::C16Run;
using test::sprites::c16File;
using test::failureOf;
using test::sprites::streamOf;
using util::ColorEncoding;
using util::PaletteTransform;

Rgba d565(std::uint32_t v) { return ColorEncoding::X_565.decode(static_cast<std::int32_t>(v)); }

// 4 x 3: transparent and colour runs mixed, an empty run word, a split row.
C16Frame frameA() {
    return {4,
            {{C16Run::transparent(1), C16Run::of({0x1111, 0x2222}), C16Run::transparent(1)},
             {C16Run::of({0xF800, 0x07E0, 0x001F, 0xFFFF})},
             {C16Run::rawWord(0x0000), C16Run::of({0x0001}), C16Run::rawWord(0x0001), C16Run::transparent(3)}}};
}
const std::vector<Rgba> kPixelsA = {0,           d565(0x1111), d565(0x2222), 0,           d565(0xF800), d565(0x07E0),
                                    d565(0x001F), d565(0xFFFF), d565(0x0001), 0,           0,            0};

// 2 x 2, all colour.
C16Frame frameB() { return {2, {{C16Run::of({0x0101, 0x0202})}, {C16Run::of({0x0303, 0x0404})}}}; }
const std::vector<Rgba> kPixelsB = {d565(0x0101), d565(0x0202), d565(0x0303), d565(0x0404)};

TEST(C16ReaderTest, FlagsTable) {
    const std::string masquerade =
        "SpriteParserException: Failed to init frames for decode; Exception: C16 parse exception. This file is "
        "probably a S16 masquerading as a C16!";
    struct Case {
        std::uint32_t flags;
        std::string failure;  // empty: decodes
        ColorEncoding encoding = ColorEncoding::X_565;
    };
    const std::vector<Case> cases = {
        {0, masquerade},
        {1, masquerade},
        {2, "", ColorEncoding::X_555},
        {3, "", ColorEncoding::X_565},
        {4, masquerade},
        {5, masquerade},
        {6, "SpriteParserException: Failed to init frames for decode; Exception: C16 file encoding not recognised. ('6')"},
        {7, "SpriteParserException: Failed to init frames for decode; Exception: C16 file encoding not recognised. ('7')"},
        {0xFFFFFFFFu, "SpriteParserException: Failed to init frames for decode; Exception: C16 file encoding not "
                      "recognised. ('4294967295')"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        C16SpriteFile sprite(streamOf(c16File(c.flags, {{1, {{C16Run::of({0x7FFF})}}}})), false);
        if (!c.failure.empty()) {
            EXPECT_EQ(failureOf([&] { sprite.frames(); }), c.failure);
            continue;
        }
        EXPECT_EQ(sprite.frames()->at(0).get(0), c.encoding.decode(0x7FFF));
    }
}

TEST(C16ReaderTest, DecodesRunsInPlaceAndFromCopies) {
    for (std::size_t gap : {0u, 6u}) {
        SCOPED_TRACE(gap);
        C16SpriteFile sprite(streamOf(c16File(3, {frameA(), frameB()}, gap)), false);
        const auto frames = sprite.frames();
        ASSERT_EQ(frames->size(), 2u);
        EXPECT_EQ(frames->at(0).width(), 4);
        EXPECT_EQ(frames->at(0).height(), 3);
        EXPECT_EQ(frames->at(0).data(), kPixelsA);
        EXPECT_EQ(frames->at(1).data(), kPixelsB);
    }
}

TEST(C16ReaderTest, InPlaceDecodeMovesTheCursorAndCopiesLeaveIt) {
    const auto bytes = c16File(3, {frameA(), frameB()});
    auto stream = streamOf(bytes);
    C16SpriteFile sprite(stream, false);
    auto frames = sprite.initFrames();
    // The header leaves the cursor after the table, where frame 0 starts.
    const std::int64_t tableEnd = 6 + (8 + 4 * 2) + 8 + 4;
    EXPECT_EQ(stream->position(), tableEnd);
    EXPECT_EQ(frames[0].image().data(), kPixelsA);
    // Frame A's rows take 12 bytes each; the cursor stops on the image terminator.
    EXPECT_EQ(stream->position(), tableEnd + 36);
    EXPECT_EQ(frames[1].image().data(), kPixelsB);
    EXPECT_EQ(stream->position(), tableEnd + 36);

    // The same frame through the copy path gives the same pixels.
    auto other = streamOf(bytes);
    const FramePalettePtr palette = std::make_shared<const FramePalette>(ColorEncoding::X_565.toRgbWithTables(false), 65536);
    const std::int64_t nextFrame = tableEnd + 38;
    EXPECT_EQ(getC16ParserFunction(other, tableEnd, nextFrame, 4, 3, palette, 0)().data(), kPixelsA);
    EXPECT_EQ(other->position(), 0);
}

TEST(C16ReaderTest, HeightsZeroAndOneAndTransparentRows) {
    const std::vector<C16Frame> frames = {
        {5, {}},                                  // no rows, no line offsets
        {3, {{C16Run::transparent(3)}}},          // one row, no line offsets
        {0, {{}, {}}},                            // rows of width 0: only terminators
        {2, {{C16Run::of({0x0000, 0x0020})}}},    // colour value 0
    };
    for (bool keepBlack : {false, true}) {
        C16SpriteFile sprite(streamOf(c16File(3, frames)), keepBlack);
        const auto decoded = sprite.frames();
        const Rgba black = keepBlack ? 0xFF000000u : 0u;
        EXPECT_EQ(decoded->at(0).width(), 5);
        EXPECT_EQ(decoded->at(0).size(), 0u);
        EXPECT_EQ(decoded->at(1).data(), std::vector<Rgba>(3, black));
        EXPECT_EQ(decoded->at(2).height(), 2);
        EXPECT_EQ(decoded->at(3).data(), (std::vector<Rgba>{black, d565(0x0020)}));
    }
}

TEST(C16ReaderTest, RunLengthsUseFifteenBits) {
    // A 20,000-pixel row: a colour run of 16,385 pixels (word 0x8003) and a
    // transparent run of 3,615; then a transparent run of 20,000 (0x9C40).
    std::vector<std::uint32_t> colours(16385);
    for (std::size_t i = 0; i < colours.size(); ++i) colours[i] = static_cast<std::uint32_t>(i + 1);
    const C16Frame wide{20000, {{C16Run::of(colours), C16Run::transparent(3615)}, {C16Run::transparent(20000)}}};
    C16SpriteFile sprite(streamOf(c16File(3, {wide})), false);
    const Bitmap& b = sprite.frames()->at(0);
    ASSERT_EQ(b.width(), 20000);
    EXPECT_EQ(b.get(0, 0), d565(1));
    EXPECT_EQ(b.get(16384, 0), d565(16385));
    EXPECT_EQ(b.get(16385, 0), 0u);
    EXPECT_EQ(b.get(19999, 1), 0u);

    // The word with bits 15, 1 and 0 set is a 16,385-pixel colour run.
    C16SpriteFile narrow(streamOf(c16File(3, {{1, {{C16Run::rawWord(0x8003, {0x1234})}}}})), false);
    EXPECT_EQ(failureOf([&] { narrow.frames(); }),
              "SpriteParserException: RunLength (16385) + X(0) is greater than width(1) sprite '0'");
}

TEST(C16ReaderTest, RowFaults) {
    // One pixel too many in frame 1 names that frame.
    const C16Frame over{3, {{C16Run::of({1, 2}), C16Run::transparent(2)}}};
    C16SpriteFile sprite(streamOf(c16File(3, {frameB(), over})), false);
    EXPECT_EQ(failureOf([&] { sprite.frames(); }),
              "SpriteParserException: RunLength (2) + X(2) is greater than width(3) sprite '1'");

    // A row terminator of any value is accepted.
    C16Frame odd = frameB();
    odd.rowTerminator = 0xBEEF;
    C16SpriteFile oddSprite(streamOf(c16File(3, {odd, frameB()})), false);
    EXPECT_EQ(oddSprite.frames()->at(0).data(), kPixelsB);

    // A last frame without image terminator lies one byte short of its copy range.
    C16Frame bare = frameB();
    bare.imageTerminator = false;
    const auto bytes = c16File(3, {frameB(), bare});
    C16SpriteFile bareSprite(streamOf(bytes), false);
    // Frame 1's range is [start, size - 1): 15 bytes of its 16; the last row terminator is cut.
    EXPECT_EQ(failureOf([&] { bareSprite.frames(); }),
              "NotEnoughBytesException: Cannot read past end of stream; Requested index: 15");
}

TEST(C16ReaderTest, OffsetsAtAndPastTheEnd) {
    // Frame 1 at exactly the data size: accepted in the table...
    ByteBuilder b(c16File(3, {frameB(), {0, {}}}));
    const std::size_t size = b.size();
    b.patchU32(6 + 8 + 4, size);
    auto stream = streamOf(b.build());
    C16SpriteFile sprite(stream, false);
    auto frames = sprite.initFrames();
    ASSERT_EQ(frames.size(), 2u);
    // ... but frame 0, read in place, finds its range ending past the last byte.
    EXPECT_EQ(failureOf([&] { frames[0].image(); }),
              "Exception: Not enough bytes for next C16 image. Position " + std::to_string(size) + " > limit " +
                  std::to_string(size - 1));

    b.patchU32(6 + 8 + 4, size + 1);
    C16SpriteFile past(streamOf(b.build()), false);
    EXPECT_EQ(failureOf([&] { past.frames(); }),
              "SpriteParserException: Failed to init frames for decode; Exception: Offset for data out of range. "
              "Max: " + std::to_string(size) + "; Offset: " + std::to_string(size + 1));
}

TEST(C16ReaderTest, TransformAndKeepBlackApplyToTheFramePalette) {
    const PaletteTransform transform(GameVariant::C2, 60, 200, 128, 30, 100);
    for (bool keepBlack : {false, true}) {
        C16SpriteFile sprite(streamOf(c16File(3, {frameA()})), keepBlack, transform);
        const Bitmap& b = sprite.frames()->at(0);
        const auto palette = transform.transform(ColorEncoding::X_565, keepBlack);
        EXPECT_EQ(b.get(0, 0), palette->get(0));
        EXPECT_EQ(b.get(0, 0), keepBlack ? 0xFF000000u : 0u);
        EXPECT_EQ(b.get(1, 0), palette->get(0x1111));
        EXPECT_NE(b.get(1, 0), d565(0x1111));
        EXPECT_EQ(b.get(3, 1), palette->get(0xFFFF));
    }
}

// A run over many files recolours once: the C16 and S16 readers of one
// encoding decode through the same process-wide palette for a transform.
TEST(C16ReaderTest, ReadersShareTheRecolouredPalette) {
    util::RecolouredFramePalettes& shared = util::RecolouredFramePalettes::shared();
    shared.clear();
    const PaletteTransform transform(GameVariant::C2, 60, 200, 128, 30, 100);
    C16SpriteFile(streamOf(c16File(3, {frameA()})), false, transform).frames();
    C16SpriteFile(streamOf(c16File(3, {frameA()})), false, transform).frames();
    S16SpriteFile(streamOf(test::sprites::s16File(1, {{1, 1, {0x1111}}})), false, transform).frames();
    EXPECT_EQ(shared.size(), 1u);
    C16SpriteFile(streamOf(c16File(3, {frameA()})), true, transform).frames();
    EXPECT_EQ(shared.size(), 2u);
}

// Readers on several threads at once, with one transform (whose colours are
// computed per value and shared between readers) and with the other black:
// every pixel is the transform's colour for that reader's own keep-black.
TEST(C16ReaderTest, ConcurrentReadersWithOneTransform) {
    std::vector<std::uint32_t> values(4096);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint32_t>((i * 40503u) & 0xFFFFu);
    C16Frame frame{64, {}};
    for (std::size_t y = 0; y < 64; ++y) {
        frame.rows.push_back({C16Run::transparent(1),
                              C16Run::of({values.begin() + static_cast<std::ptrdiff_t>(y * 64 + 1),
                                          values.begin() + static_cast<std::ptrdiff_t>(y * 64 + 64)})});
    }
    const auto bytes = c16File(3, {frame, frame});
    const PaletteTransform transform(GameVariant::C1, 77, 151, 33, 200, 12);
    std::vector<std::vector<Rgba>> decoded(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < decoded.size(); ++t) {
        threads.emplace_back([&, t] {
            C16SpriteFile sprite(streamOf(bytes), t % 2 == 1, transform);
            const auto frames = sprite.frames();
            decoded[t].assign(frames->at(0).data().begin(), frames->at(0).data().end());
            decoded[t].insert(decoded[t].end(), frames->at(1).data().begin(), frames->at(1).data().end());
        });
    }
    for (std::thread& t : threads) t.join();
    for (bool keepBlack : {false, true}) {
        const auto palette = transform.transform(ColorEncoding::X_565, keepBlack);
        std::vector<Rgba> expected;
        for (int f = 0; f < 2; ++f) {
            for (std::size_t y = 0; y < 64; ++y) {
                expected.push_back(palette->get(0));
                for (std::size_t x = 1; x < 64; ++x) expected.push_back(palette->get(static_cast<std::int32_t>(values[y * 64 + x])));
            }
        }
        for (std::size_t t = keepBlack ? 1 : 0; t < decoded.size(); t += 2) EXPECT_EQ(decoded[t], expected) << t;
    }
}

TEST(C16ReaderTest, CountSurvivesClose) {
    auto stream = streamOf(c16File(3, {frameB(), frameB(), frameB()}));
    C16SpriteFile sprite(stream, false);
    sprite.frames();
    EXPECT_TRUE(stream->closed());
    EXPECT_EQ(sprite.bytesBuffer(), nullptr);
    EXPECT_EQ(sprite.sizeInternal(), 3);  // cached by close
    EXPECT_EQ(failureOf([&] { sprite.initFrames(); }),
              "SpriteParserException: Cannot init frames as byte buffer is already closed");

    // A stream closed behind the reader's back is dropped when found.
    auto closedBehind = streamOf(c16File(3, {frameB()}));
    C16SpriteFile orphan(closedBehind, false);
    closedBehind->close();
    EXPECT_EQ(failureOf([&] { orphan.sizeInternal(); }),
              "SpriteParserException: Failed to get sprite frame count. File stream already closed");
    EXPECT_TRUE(orphan.close());
}

}  // namespace
}  // namespace ziredoro::dededidid::sprite::parsers
