/*
 * Tests for SpriteParser::imagesCount, which reads a sprite file's frame count from a field picked
 * by the name's extension. It answers nullopt when the extension is unknown or the read fails.
 * Each case first moves the stream's cursor to 3, so the test can check that the probe puts it
 * back.
 */
#include "dededidid/sprite/parsers/SpriteParser.h"

#include <gtest/gtest.h>

#include "log/Log.h"
#include "support/LogCapture.h"
#include "support/SpriteFiles.h"

namespace ziredoro::dededidid::sprite::parsers {
namespace {

using test::ByteBuilder;
using test::sprites::streamOf;

TEST(FrameCountProbeTest, ExtensionChoosesTheField) {
    // Distinct values at offsets 0, 4 and 8.
    const auto bytes = ByteBuilder().u16(11).u16(0).u16(22).u16(0).u16(33).u16(0).build();
    struct Case {
        std::string name;
        std::optional<std::int32_t> count;
    };
    // Matching ignores case and any leading path, and uses the last dot, so "a.b.C16" reads offset
    // 4. A name with no dot, a trailing dot or no text at all gives nullopt.
    const std::vector<Case> cases = {
        {"file.spr", 11},  {"DIR/FILE.SPR", 11}, {"file.s16", 22},  {"file.c16", 22},
        {"file.png", 22},  {"a.b.C16", 22},      {"file.blk", 33},  {"file.BLK", 33},
        {"file.back", 33}, {"file", std::nullopt}, {"file.", std::nullopt}, {"", std::nullopt},
    };
    for (const Case& c : cases) {
        auto stream = streamOf(bytes);
        stream->readAtCurrentPosition([](io::bytes::ByteStreamReaderEx& cursor) { cursor.setPosition(3); });
        EXPECT_EQ(SpriteParser::imagesCount(c.name, *stream), c.count) << c.name;
        EXPECT_EQ(stream->position(), 3) << c.name;  // put back after the read
    }
    // The .spr count is read unsigned from two bytes, so 0xFF 0xFF gives 65535 rather than a
    // negative number.
    EXPECT_EQ(SpriteParser::imagesCount("x.spr", *streamOf({0xFF, 0xFF})), 65535);
}

TEST(FrameCountProbeTest, FailuresAnswerNothingAndLogOnlyUnderDebug) {
    test::LogCapture log;
    std::string& out = log.text;

    // One byte cannot hold the two-byte .spr count. The probe answers nullopt, and outside DEBUG
    // mode it writes nothing to the log.
    EXPECT_EQ(SpriteParser::imagesCount("x.spr", *streamOf({1})), std::nullopt);
    EXPECT_EQ(out, "");

    log::Log::instance().addMode("DEBUG");
    EXPECT_EQ(SpriteParser::imagesCount("x.spr", *streamOf({1})), std::nullopt);
    EXPECT_NE(out.find("Failed to get image count: NotEnoughBytesException: Cannot read past end of stream; "
                       "Requested index: 1"),
              std::string::npos);
    // A name without extension reads nothing, so nothing fails, even on a closed stream.
    out.clear();
    auto closed = streamOf({1, 2, 3, 4});
    closed->close();
    EXPECT_EQ(SpriteParser::imagesCount("noextension", *closed), std::nullopt);
    EXPECT_EQ(out, "");
    // A known extension does try to read, so the closed stream's failure is caught, logged under
    // DEBUG and turned into nullopt.
    EXPECT_EQ(SpriteParser::imagesCount("x.s16", *closed), std::nullopt);
    EXPECT_NE(out.find("Failed to get image count: "), std::string::npos);
}

}  // namespace
}  // namespace ziredoro::dededidid::sprite::parsers
