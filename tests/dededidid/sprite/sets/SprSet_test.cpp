#include <gtest/gtest.h>

#include <random>

#include "dededidid/sprite/parsers/SprSetDecompiler.h"
#include "dededidid/sprite/sets/SetTestUtil.h"

using namespace ziredoro::test::sets;
using ziredoro::test::ByteBuilder;
using ziredoro::dededidid::sprite::parsers::SimpleSpriteFile;
using ziredoro::dededidid::sprite::parsers::SprSetDecompiler;
using ziredoro::dededidid::sprite::parsers::uInt16SizeReader;
using ziredoro::dededidid::sprite::parsers::uInt32SizeReader;
using ziredoro::dededidid::sprite::util::ColorPalette;
using ziredoro::dededidid::sprite::util::SpriteType;
using ziredoro::io::bytes::ByteStreamReaderEx;
using ziredoro::platform::Bitmap;

namespace {

// Read by layout one as one sprite with one frame 1 pixel wide and 2 high; the first test pins its
// pixels.
const Bytes EXAMPLE_26 = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02,
                          0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x05, 0x09, 0x07, 0x08};
// Fails the primary layouts and is read by the short secondary layout as one 2 by 1 frame; read as
// a 32-bit record it names a width of 0x00010002.
const Bytes EXAMPLE_12 = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x0A, 0x0B};

// All frames of every sprite, sprite after sprite.
std::vector<std::vector<Bitmap>> decodeAll(const SprSetDecompiler::SpriteList& sprites) {
    std::vector<std::vector<Bitmap>> out;
    // frames() decodes the sprite; a decoded sprite closes itself, so this step is what lets the
    // last sprite of a set close the shared stream.
    for (const auto& sprite : sprites) out.push_back(*sprite->frames());
    return out;
}

// readSprShort on a record at offset 0, 32-bit form unless told otherwise.
std::shared_ptr<SimpleSpriteFile> readRecord(const Bytes& bytes, bool shortForm = false) {
    auto stream = streamOf(bytes);
    // The cursor starts at offset 0 of a fresh stream; shortForm picks the 16-bit size reader and
    // clears both flags before it, while the other arguments stay fixed.
    return stream->readAtPositionReturning(0, [&](ByteStreamReaderEx& cursor) {
        return SprSetDecompiler::readSprShort(0, cursor, stream, ColorPalette::C1TransparentBlack(), !shortForm,
                                              !shortForm, shortForm ? uInt16SizeReader : uInt32SizeReader, 1,
                                              nullptr, {});
    });
}

// Bytes of a single sprite record, in the form readRecord expects at offset 0.
Bytes record(const std::vector<SetFrame>& frames) {
    ByteBuilder b;
    spriteRecord(b, frames);
    return b.build();
}

}  // namespace

TEST(SprSet, TwentySixByteExampleIsReadAsLayoutOne) {
    // Only lines under the given key are captured, so the expected list holds exactly the one
    // success line.
    LogCapture log({"SPR.SHORT.LOGGING"});
    const auto sprites = SprSetDecompiler::decompileSets(streamOf(EXAMPLE_26), false);
    ASSERT_TRUE(sprites.has_value());
    ASSERT_EQ(sprites->size(), 1u);
    EXPECT_EQ((*sprites)[0]->spriteType(), SpriteType::SPR_SET);
    const auto frames = decodeAll(*sprites);
    ASSERT_EQ(frames[0].size(), 1u);
    const Bitmap& frame = frames[0][0];
    ASSERT_EQ(frame.width(), 1);
    ASSERT_EQ(frame.height(), 2);
    EXPECT_EQ(frame.get(0, 0), c1(7));  // rows are stored bottom-up; 09 and 08 are padding
    EXPECT_EQ(frame.get(0, 1), c1(5));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Read SPR multi-sprite file in primary format"});
}

TEST(SprSet, TwelveByteExampleFallsThroughToTheShortLayout) {
    // The verbose key also captures the failed attempts, so only the last line is checked.
    LogCapture log({"SPR.SHORT.LOGGING", "SPR.SHORT.LOGGING.VERBOSE"});
    const auto sprites = SprSetDecompiler::decompileSets(streamOf(EXAMPLE_12), false);
    ASSERT_TRUE(sprites.has_value());
    ASSERT_EQ(sprites->size(), 1u);
    const auto frames = decodeAll(*sprites);
    ASSERT_EQ(frames[0].size(), 1u);
    ASSERT_EQ(frames[0][0].width(), 2);
    ASSERT_EQ(frames[0][0].height(), 1);
    EXPECT_EQ(frames[0][0].get(0, 0), c1(10));
    EXPECT_EQ(frames[0][0].get(1, 0), c1(11));
    EXPECT_EQ(log.lines().back(), "Read single sprite short SPR file in secondary format");

    // Layout 3 on its own names frame 0 and the width 0x00010002.
    EXPECT_EQ(failureOf([&] { readRecord(EXAMPLE_12); }),
              "SpriteParserException: Invalid sprite[0] fragment width <65538>");
}

TEST(SprSet, LayoutTwoReadsTheFirstSpriteWhenTheSetHeaderIsBroken) {
    // A set header claiming 1001 frames in the first sprite record fails
    // layout 1; at offset 6 the record itself is good.
    ByteBuilder b;
    // Sprite count 2 and four zero bytes put the first record at offset 6, the index the log line
    // names.
    b.u16(2).zeros(4);
    spriteRecord(b, {{1, 1, 1, {42}}});
    b.u16(1001);  // second sprite record: too many frames
    LogCapture log({"SPR.SHORT.LOGGING"});
    const auto sprites = SprSetDecompiler::decompileSets(streamOf(b.build()), false);
    ASSERT_TRUE(sprites.has_value());
    ASSERT_EQ(sprites->size(), 1u);
    EXPECT_EQ(decodeAll(*sprites)[0][0].get(0, 0), c1(42));
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "Read single sprite SPR file in primary multi-sprite format at index 6"});
}

TEST(SprSet, EmptySetsAndEmptyFiles) {
    // A sprite count of 0 gives an empty list whether or not bytes follow; only a stream with no
    // bytes at all gives no list.
    for (const Bytes& bytes : {Bytes{0, 0}, Bytes{0, 0, 0xAA, 0xBB}}) {
        const auto sprites = SprSetDecompiler::decompileSets(streamOf(bytes), false);
        ASSERT_TRUE(sprites.has_value());
        EXPECT_TRUE(sprites->empty());
    }
    EXPECT_FALSE(SprSetDecompiler::decompileSets(streamOf({}), false).has_value());
}

TEST(SprSet, KeepBlackChoosesTheBlackOfIndexZero) {
    const Bytes bytes = setFile({{{1, 1, 1, {0}}}});
    const auto transparent = SprSetDecompiler::decompileSets(streamOf(bytes), false);
    const auto opaque = SprSetDecompiler::decompileSets(streamOf(bytes), true);
    EXPECT_EQ(decodeAll(*transparent)[0][0].get(0, 0), ColorPalette::TRANSPARENT_BLACK);
    EXPECT_EQ(decodeAll(*opaque)[0][0].get(0, 0), ColorPalette::OPAQUE_BLACK);
}

TEST(SprSet, PaddingColumnsAndRowOrder) {
    // 3 stored columns, 2 visible, 3 rows stored bottom-up.
    const Bytes bytes = setFile({{{3, 3, 2, {1, 2, 99, 3, 4, 99, 5, 6, 99}}}});
    const auto sprites = SprSetDecompiler::decompileSets(streamOf(bytes), false);
    const Bitmap frame = decodeAll(*sprites)[0][0];
    ASSERT_EQ(frame.width(), 2);
    ASSERT_EQ(frame.height(), 3);
    // Stored rows [1 2 99], [3 4 99] and [5 6 99] come bottom-up, so the top row is 5 6; each 99
    // sits in the third, padding column and is dropped.
    const std::vector<ziredoro::platform::Rgba> expected = {c1(5), c1(6), c1(3), c1(4), c1(1), c1(2)};
    EXPECT_EQ(std::vector<ziredoro::platform::Rgba>(frame.pixels().begin(), frame.pixels().end()), expected);

    // The 16-bit form stores rows top-down and has no padding.
    const Bytes shortBytes = ByteBuilder().u16(1).zeros(4).u16(2).u16(2).bytes({1, 2, 3, 4}).build();
    const auto shortSprite = readRecord(shortBytes, true);
    const Bitmap shortFrame = (*shortSprite->frames())[0];
    EXPECT_EQ(shortFrame.get(0, 0), c1(1));
    EXPECT_EQ(shortFrame.get(1, 1), c1(4));
}

TEST(SprSet, RecordLimits) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::string failure;  // empty: accepted
    };
    // Frames of zero size carry no pixels, so a record of many frames stays small.
    auto zeroFrames = [](std::size_t n) { return std::vector<SetFrame>(n, SetFrame{0, 0, 0, {}}); };
    // Each limit is tried at its edge and one past it: up to 1000 frames and up to 1600 in width
    // and height are accepted. Sizes are read as signed 32-bit values, so 0xFFFFFFFF reports as -1
    // and 2^31 as negative. True width may range from 0 to the stored width, the pixel block must
    // hold stored width times height bytes, and a cut inside a size or the count fails with the
    // index of the first missing byte.
    const std::vector<Case> cases = {
        {"1000 frames", record(zeroFrames(1000)), ""},
        {"1001 frames", record(zeroFrames(1001)),
         "SpriteParserException: Image count is too great for Sprite[0] as multi-sprite short SPR primary format. "
         "Might be secondary format"},
        {"width 1600", record({{1600, 1, 1600, Bytes(1600, 1)}}), ""},
        {"width 1601", record({{1601, 1, 1, Bytes(1601, 1)}}), "SpriteParserException: Invalid sprite[0] fragment width <1601>"},
        {"height 1600", record({{1, 1600, 1, Bytes(1600, 1)}}), ""},
        {"height 1601", record({{1, 1601, 1, Bytes(1601, 1)}}), "SpriteParserException: Invalid sprite[0] height <1601>"},
        {"width FFFFFFFF", record({{0xFFFFFFFFu, 1, 1, {}}}), "SpriteParserException: Invalid sprite[0] fragment width <-1>"},
        {"height 2^31", record({{1, 0x80000000u, 1, {}}}), "SpriteParserException: Invalid sprite[0] height <-2147483648>"},
        {"true width = stored", record({{2, 1, 2, {1, 2}}}), ""},
        {"true width above stored", record({{2, 1, 3, {1, 2}}}),
         "SpriteParserException: Invalid true image[0] width <3>. Should have been 0..2"},
        {"second frame named", record({{1, 1, 1, {1}}, {5000, 1, 1, {}}}),
         "SpriteParserException: Invalid sprite[1] fragment width <5000>"},
        {"block ends at the end", record({{2, 2, 2, {1, 2, 3, 4}}}), ""},
        {"block one byte short", record({{2, 2, 2, {1, 2, 3}}}),
         "SpriteParserException: Not enough bytes for sprite[0]. Expected 4. Remaining 3"},
        {"ends inside a size", ByteBuilder().u16(1).zeros(4).u16(2).build(),
         "NotEnoughBytesException: Cannot read past end of stream; Requested index: 8"},
        {"ends inside the count", Bytes{1}, "NotEnoughBytesException: Cannot read past end of stream; Requested index: 1"},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE adds the case name to any failure reported inside the loop.
        SCOPED_TRACE(c.name);
        if (c.failure.empty()) {
            EXPECT_NO_THROW(readRecord(c.bytes));
        } else {
            EXPECT_EQ(failureOf([&] { readRecord(c.bytes); }), c.failure);
        }
    }
    // The 16-bit form has the same limit.
    EXPECT_EQ(failureOf([&] { readRecord(ByteBuilder().u16(1).zeros(4).u16(1601).u16(1).build(), true); }),
              "SpriteParserException: Invalid sprite[0] fragment width <1601>");
}

TEST(SprSet, ZeroTrueWidthGivesAnEmptyFrame) {
    // Stored 3 by 2 with true width 0: all six pixel bytes are still consumed, and the frame keeps
    // height 2 with width 0.
    const auto sprite = readRecord(record({{3, 2, 0, Bytes(6, 9)}}));
    ASSERT_EQ(sprite->frameCount(), 1);
    const Bitmap frame = (*sprite->frames())[0];
    EXPECT_EQ(frame.width(), 0);
    EXPECT_EQ(frame.height(), 2);
}

TEST(SprSet, PixelBlockAtTheEndIsSteppedOverSoNoRecordIsReadFromPixels) {
    // Frame 0's ten pixel bytes end the data and happen to form a valid 0 x 0
    // frame record; the sprite claims a second frame. The second record must
    // not come out of frame 0's pixels: the record is cut short instead.
    const Bytes bytes = ByteBuilder().u16(2).zeros(4).u32(10).u32(1).u16(10).zeros(10).build();
    EXPECT_EQ(failureOf([&] { readRecord(bytes); }),
              "NotEnoughBytesException: Cannot read past end of stream; Requested index: 26");

    // The whole reader then goes on to the other layouts: the short layout
    // reads the record as two frames of height 0.
    const auto sprites = SprSetDecompiler::decompileSets(streamOf(bytes), false);
    ASSERT_TRUE(sprites.has_value());
    ASSERT_EQ(sprites->size(), 1u);
    const auto& sprite = static_cast<const SimpleSpriteFile&>(*(*sprites)[0]);
    ASSERT_EQ(sprite.frameCount(), 2);
    EXPECT_EQ(sprite.frameList()[0].width(), 10);
    EXPECT_EQ(sprite.frameList()[0].height(), 0);
    EXPECT_EQ(sprite.frameList()[1].width(), 1);
    EXPECT_EQ(sprite.frameList()[1].height(), 0);
}

TEST(SprSet, TheLastSpriteToCloseClosesTheStream) {
    // Three sprites holding one, two and one 1 by 1 frames; each pixel index marks its sprite and
    // frame.
    auto stream = streamOf(setFile({{{1, 1, 1, {11}}}, {{1, 1, 1, {12}}, {1, 1, 1, {13}}}, {{1, 1, 1, {14}}}}));
    const auto sprites = SprSetDecompiler::decompileSets(stream, false);
    ASSERT_TRUE(sprites.has_value());
    ASSERT_EQ(sprites->size(), 3u);
    EXPECT_EQ(stream->position(), 0);  // the detection puts the cursor back

    // Decoding sprite 0 leaves the stream open while the other sprites still need it.
    EXPECT_EQ((*(*sprites)[0]->frames())[0].get(0, 0), c1(11));
    EXPECT_FALSE(stream->closed());
    const auto second = *(*sprites)[1]->frames();
    EXPECT_EQ(second[0].get(0, 0), c1(12));
    EXPECT_EQ(second[1].get(0, 0), c1(13));
    EXPECT_FALSE(stream->closed());
    // A sprite closes itself once its frames are decoded; the stream closes only after all three
    // have been.
    EXPECT_TRUE((*sprites)[1]->closed());
    EXPECT_EQ((*(*sprites)[2]->frames())[0].get(0, 0), c1(14));
    EXPECT_TRUE(stream->closed());
    // A second close of a sprite does nothing and answers true.
    EXPECT_TRUE((*sprites)[0]->close());
}

TEST(SprSet, ProgressReportsTheSpriteAsPassAndNeverStops) {
    // Each entry records one call as pass, index and total.
    std::vector<std::array<int, 3>> calls;
    const auto sprites = SprSetDecompiler::decompileSets(
        streamOf(setFile({{{1, 1, 1, {1}}}, {{1, 1, 1, {2}}}})), false, std::nullopt,
        [&](int pass, int index, int total) -> std::optional<bool> {
            calls.push_back({pass, index, total});
            return false;  // never stops a sprite of a set
        });
    ASSERT_TRUE(sprites.has_value());
    EXPECT_NO_THROW(decodeAll(*sprites));
    // Each sprite gives three calls with its position in the set as the pass: index 0 twice, then
    // index 1, with total 1 every time.
    const std::vector<std::array<int, 3>> expected = {{0, 0, 1}, {0, 0, 1}, {0, 1, 1},
                                                      {1, 0, 1}, {1, 0, 1}, {1, 1, 1}};
    EXPECT_EQ(calls, expected);
}

TEST(SprSet, VerboseLogWhenNoLayoutFits) {
    LogCapture log({"SPR.SHORT.LOGGING.VERBOSE"});
    EXPECT_FALSE(SprSetDecompiler::decompileSets(streamOf({}), false).has_value());
    // Two opening lines, then five failure lines: one for each layout tried, in order, and one for
    // the set as a whole.
    ASSERT_EQ(log.lines().size(), 7u);
    EXPECT_EQ(log.lines()[0], "Reading applet format file; Bytes: 0");
    EXPECT_EQ(log.lines()[1], "Trying to read SPR short single sprite file.");
    const std::vector<std::string> leads = {
        "Failed to read applet SPR multi-sprite file. NotEnoughBytesException: Cannot read past end of stream; "
        "Requested index: 0\n",
        "Failed to read applet SPR single-sprite file in multi-sprite format. NotEnoughBytesException: Cannot read "
        "past end of stream; Requested index: 6\n",
        "Failed to read applet SPR single-sprite file. NotEnoughBytesException: Cannot read past end of stream; "
        "Requested index: 0\n",
        "Failed to read applet SPR short single-sprite file. NotEnoughBytesException: Cannot read past end of "
        "stream; Requested index: 0\n",
        "Failed to decompile sprite set. NotEnoughBytesException: Cannot read past end of stream; Requested "
        "index: 0\n",
    };
    for (std::size_t i = 0; i < leads.size(); ++i) {
        // rfind at position 0 tests only for a prefix, so anything after the newline is not
        // checked.
        EXPECT_EQ(log.lines()[2 + i].rfind(leads[i], 0), 0u) << log.lines()[2 + i];
    }
}

TEST(SprSet, NoLinesWithoutTheirKeys) {
    // Without keys the capture gets no lines, even from failures that verbose logging would
    // report.
    LogCapture log;
    SprSetDecompiler::decompileSets(streamOf(EXAMPLE_12), false);
    SprSetDecompiler::decompileSets(streamOf({}), false);
    EXPECT_TRUE(log.lines().empty());
}

TEST(SprSet, ClosedStreamGivesNoList) {
    auto stream = streamOf(EXAMPLE_26);
    // Once the stream is closed before detection no layout can read, so no list is returned.
    stream->close();
    EXPECT_FALSE(SprSetDecompiler::decompileSets(stream, false).has_value());
}

TEST(SprSet, DecodingAfterTheStreamClosedFails) {
    // A frame with pixel bytes fails as a read on the closed cursor does; a
    // frame without any reads nothing and decodes.
    auto stream = streamOf(EXAMPLE_26);
    const auto sprites = SprSetDecompiler::decompileSets(stream, false);
    ASSERT_TRUE(sprites.has_value());
    stream->close();
    EXPECT_EQ(failureOf([&] { (*sprites)[0]->frames(); }), "IOException: Byte stream already closed");

    // Stored width 0 and height 3 give a pixel block of zero bytes.
    auto empty = streamOf(setFile({{{0, 3, 0, {}}}}));
    const auto emptySprites = SprSetDecompiler::decompileSets(empty, false);
    ASSERT_TRUE(emptySprites.has_value());
    empty->close();
    const auto frames = (*emptySprites)[0]->frames();
    ASSERT_EQ(frames->size(), 1u);
    EXPECT_EQ(frames->at(0).height(), 3);
}

// Every cut of a set and many corrupted copies: each ends in no list, or in
// sprites whose frames decode or fail with the system's own exceptions.
TEST(SprSet, TruncatedAndCorruptedSetsNeverCrash) {
    // Two sprites: the first with a 3 by 2 frame and a 1 by 1 frame, the second with one 2 by 2
    // frame.
    const Bytes full = setFile({{{3, 2, 2, {1, 2, 3, 4, 5, 6}}, {1, 1, 1, {7}}}, {{2, 2, 2, {8, 9, 10, 11}}}});
    // Sums up one run as "none", or as the sprite count followed by the class name of each
    // frames() failure; exceptions outside ziredoro::Exception are not caught here.
    auto run = [](const Bytes& bytes) -> std::string {
        const auto sprites = SprSetDecompiler::decompileSets(streamOf(bytes), false);
        if (!sprites) return "none";
        std::string outcome = "sprites:" + std::to_string(sprites->size());
        for (const auto& sprite : *sprites) {
            try {
                sprite->frames();
            } catch (const ziredoro::Exception& e) {
                outcome += std::string(" ") + e.className();
            }
        }
        return outcome;
    };

    EXPECT_EQ(run(full), "sprites:2");
    // Any cut of the second sprite record leaves layout 1 short; the single
    // sprite layouts then decide. Whatever they read decodes.
    for (std::size_t length = 0; length < full.size(); ++length) {
        SCOPED_TRACE(length);
        const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(length));
        const std::string outcome = run(cut);
        EXPECT_NE(outcome, "sprites:2");
        EXPECT_EQ(outcome.find("Exception"), std::string::npos) << outcome;
    }
    // One byte cannot hold the 16-bit sprite count, so no layout reads anything.
    EXPECT_EQ(run(Bytes(full.begin(), full.begin() + 1)), "none");

    // A fixed seed repeats the same 500 corrupted copies on every run.
    std::mt19937 random(20240521u);
    for (int round = 0; round < 500; ++round) {
        Bytes copy = full;
        const int flips = 1 + static_cast<int>(random() % 4);
        // One to four bytes at random positions are overwritten with random values.
        for (int i = 0; i < flips; ++i) copy[random() % copy.size()] = static_cast<std::uint8_t>(random());
        // Only that the run neither crashes nor lets an exception escape is checked; a corrupted
        // copy may give any list.
        EXPECT_NO_FATAL_FAILURE(run(copy));
    }

    // Hostile headers stay cheap: many sprites and frames claimed, no data.
    EXPECT_EQ(run(ByteBuilder().u16(0xFFFF).zeros(4).build()), "none");
    // Both end in no list rather than in a list of empty or failing sprites.
    EXPECT_EQ(run(ByteBuilder().u16(1000).zeros(4).u32(1600).u32(1600).u16(1600).build()), "none");
}
