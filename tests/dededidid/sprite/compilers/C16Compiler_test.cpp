/*
 * Checks the C16 compiler's exact output bytes. The file opens with a 32-bit flags word (3 by
 * default, 2 under X_555) and a 16-bit frame count. Each frame then has an entry: a 32-bit data
 * offset, 16-bit width and height, and a 32-bit offset for each row after the first. Each row is a
 * series of run words, count * 2 plus 1 for a colour run, with a colour run followed by its
 * values. A 0 ends each row, and one more 0 ends the frame.
 */
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dededidid/sprite/compilers/C16Compiler.h"
#include "support/ByteBuilder.h"
#include "WriterTestUtil.h"

namespace ziredoro::test::writers {
namespace {

using dededidid::sprite::compilers::C16Compiler;
using dededidid::sprite::compilers::SpriteCompileException;
using dededidid::sprite::util::ColorEncoding;

// Every test goes through the one shared compiler instance.
const C16Compiler& c16() { return C16Compiler::instance(); }

// The 16-bit words from `at` to the end of the file.
std::vector<std::uint32_t> wordsFrom(const Bytes& bytes, std::size_t at) {
    std::vector<std::uint32_t> words;
    // `i + 1 < size` stops before a trailing odd byte, so half a word is never read.
    for (std::size_t i = at; i + 1 < bytes.size(); i += 2) words.push_back(u16At(bytes, i));
    return words;
}

TEST(C16Compiler, OneTransparentPixelIsTwentyBytes) {
    // Alpha 0 makes the pixel transparent whatever its colour channels hold.
    const Bytes bytes = c16().compileSpriteFromLoadedImages(frames({filled(1, 1, packRgba(40, 50, 60, 0))}));
    // 14 header bytes (6 for the file, 8 for the entry), then the clear run word 2, the row end 0
    // and the frame end 0.
    EXPECT_EQ(bytes, (Bytes{3, 0, 0, 0, 1, 0, 14, 0, 0, 0, 1, 0, 1, 0, 2, 0, 0, 0, 0, 0}));
    // Only the first word changes under X_555, from 3 to 2.
    EXPECT_EQ(u32At(c16().compileSpriteFromLoadedImages(frames({filled(1, 1, 0)}), false, ColorEncoding::X_555), 0),
              2u);
}

TEST(C16Compiler, TransparentRunThenColourRun) {
    const Rgba clear = packRgba(255, 255, 255, 0);
    const Bytes bytes = c16().compileSpriteFromLoadedImages(
        frames({imageOf(5, 1, {clear, clear, clear, packRgba(255, 0, 0, 255), packRgba(0, 0, 255, 255)})}));
    // 6 is three clear pixels (3 * 2 + 0). 5 is two colours (2 * 2 + 1), followed by red 0xF800
    // and blue 0x001F in 565.
    EXPECT_EQ(wordsFrom(bytes, 14), (std::vector<std::uint32_t>{6, 5, 0xF800, 0x001F, 0, 0}));
}

TEST(C16Compiler, TableAndLineOffsetsOfTwoFrames) {
    const Rgba clear = 0;
    const Rgba white = packRgba(255, 255, 255, 255);
    const Bytes bytes = c16().compileSpriteFromLoadedImages(
        frames({filled(1, 2, clear), imageOf(2, 3, {white, white, clear, white, white, clear})}), false,
        ColorEncoding::X_555);
    // The table is 6 + (8 + 4) + (8 + 8) = 34 bytes, so frame 0 starts at 34. Its five words take
    // 10 bytes, so frame 1 starts at 44. Frame 1's rows take 8 bytes each, giving offsets 52 and
    // 60.
    const Bytes expected = ByteBuilder()
                               .u32(2)
                               .u16(2)
                               .u32(34).u16(1).u16(2).u32(38)           // frame 0: rows at 34, 38
                               .u32(44).u16(2).u16(3).u32(52).u32(60)   // frame 1: rows at 44, 52, 60
                               .u16s({2, 0, 2, 0, 0})                   // frame 0
                               .u16s({5, 0x7FFF, 0x7FFF, 0})            // row 0: colour run of 2
                               .u16s({2, 3, 0x7FFF, 0})                 // row 1: clear, then colour
                               .u16s({3, 0x7FFF, 2, 0, 0})              // row 2 and the image end
                               .build();
    EXPECT_EQ(bytes, expected);
}

// Pixels that change kind at every step cost a word and a half each, more
// than a row of one colour run: the rows of such frames, many and of several
// widths, come out whole, each row and frame at the offset the table gives.
TEST(C16Compiler, RowsOfAlternatingPixelsTakeTheirFullLength) {
    const Rgba red = packRgba(248, 0, 0, 255);
    for (const int width : {1, 2, 7, 64, 301}) {
        SCOPED_TRACE(width);
        const int height = 40;
        Bitmap image(width, height);
        std::vector<std::uint32_t> expected;
        std::vector<std::size_t> rowStarts;
        for (int y = 0; y < height; ++y) {
            // This is the row's byte offset inside the frame, which is twice the words written
            // before it.
            rowStarts.push_back(2 * expected.size());
            for (int x = 0; x < width; ++x) {
                const bool colour = (x + y) % 2 == 0;
                image.set(x, y, colour ? red : 0);
                if (colour) {
                    // A colour run of one is 1 * 2 + 1 = 3 words' worth, followed by red's 565
                    // value.
                    expected.insert(expected.end(), {3, 0xF800});
                } else {
                    // A clear run of one is 1 * 2 = 2 and carries no value.
                    expected.push_back(2);
                }
            }
            expected.push_back(0);
        }
        expected.push_back(0);
        const Bytes bytes = c16().compileSpriteFromLoadedImages(frames({image, image}));
        // 6 header bytes, plus for each of the two frames an 8-byte entry and 39 row offsets. For
        // height 40 that is 6 + 2 * 164 = 334.
        const std::size_t table = 6 + 2 * (8 + 4 * (height - 1));
        const std::size_t frameBytes = 2 * expected.size();
        ASSERT_EQ(bytes.size(), table + 2 * frameBytes);
        for (std::size_t frame = 0; frame < 2; ++frame) {
            const std::size_t entry = 6 + frame * (8 + 4 * (height - 1));
            const std::size_t start = table + frame * frameBytes;
            EXPECT_EQ(u32At(bytes, entry), start);
            for (int y = 1; y < height; ++y) {
                // Row 0 has no entry of its own; it starts at the frame offset.
                EXPECT_EQ(u32At(bytes, entry + 8 + 4 * static_cast<std::size_t>(y - 1)), start + rowStarts[y]);
            }
            const Bytes frameData(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                                  bytes.begin() + static_cast<std::ptrdiff_t>(start + frameBytes));
            EXPECT_EQ(wordsFrom(frameData, 0), expected);
        }
    }
}

TEST(C16Compiler, KeepBlackDecidesTheRunKindOfBlack) {
    const Bitmap image = imageOf(2, 1, {packRgba(0, 0, 0, 255), packRgba(0, 0, 0, 255)});
    // With keep-black on, black is a colour run of two (5) holding value 1 twice.
    EXPECT_EQ(wordsFrom(c16().compileSpriteFromLoadedImages(frames({image}), true), 14),
              (std::vector<std::uint32_t>{5, 1, 1, 0, 0}));
    // With keep-black off, black is a clear run of two (4).
    EXPECT_EQ(wordsFrom(c16().compileSpriteFromLoadedImages(frames({image}), false), 14),
              (std::vector<std::uint32_t>{4, 0, 0}));
}

TEST(C16Compiler, LongStretchesSplitAt32767) {
    const Rgba colour = packRgba(8, 4, 8, 255);  // 565 value 0x0821
    const std::uint32_t v = 0x0821;
    struct Case {
        int width;
        bool opaque;
    };
    for (const Case& c : {Case{16384, true}, Case{32767, true}, Case{32768, true}, Case{65534, true},
                          Case{32767, false}, Case{32768, false}, Case{65534, false}}) {
        SCOPED_TRACE(testing::Message() << c.width << (c.opaque ? " colour" : " clear"));
        const Bytes bytes = c16().compileSpriteFromLoadedImages(frames({filled(c.width, 1, c.opaque ? colour : 0)}));
        std::vector<std::uint32_t> expected;
        for (int left = c.width; left > 0;) {
            const int run = std::min(left, 32767);
            // The cap of 32767 keeps run * 2 + 1 within a 16-bit word: 65535. For example, 32768
            // pixels become runs of 32767 and 1.
            expected.push_back(static_cast<std::uint32_t>(run) * 2 + (c.opaque ? 1 : 0));
            if (c.opaque) expected.insert(expected.end(), static_cast<std::size_t>(run), v);
            left -= run;
        }
        expected.push_back(0);
        expected.push_back(0);
        EXPECT_EQ(wordsFrom(bytes, 14), expected);
    }
}

TEST(C16Compiler, RunSplitsEvenWhenTheKindChangesRightAfter) {
    // 32767 colours, then one more colour and a clear pixel: the second
    // colour run holds just the one value.
    Bitmap image = filled(32769, 1, packRgba(255, 255, 255, 255));
    image.set(32768, 0);
    const std::vector<std::uint32_t> words = wordsFrom(c16().compileSpriteFromLoadedImages(frames({image})), 14);
    // One run word plus 32767 values, then the run of one with its value, then the clear run, the
    // row end and the frame end.
    ASSERT_EQ(words.size(), 1u + 32767u + 2u + 1u + 2u);
    // 32767 * 2 + 1.
    EXPECT_EQ(words[0], 65535u);
    EXPECT_EQ(words[32768], 3u);
    EXPECT_EQ(words[32769], 0xFFFFu);
    EXPECT_EQ(words[32770], 2u);
}

TEST(C16Compiler, FrameOfHeightZeroIsRefused) {
    // The first frame is valid, but a height-0 frame anywhere fails the whole compile with this
    // message.
    EXPECT_EQ(messageOf<SpriteCompileException>(
                  [] { c16().compileSpriteFromLoadedImages(frames({filled(1, 1, 0), Bitmap(3, 0)})); }),
              "Compiler returned invalid line offset information. Expected: -1; Found: 0");
}

TEST(C16Compiler, ProgressIsReportedButNeverStops) {
    std::vector<std::pair<int, int>> calls;
    const Bytes bytes = c16().compileSpriteFromLoadedImages(
        frames({filled(1, 1, 0), filled(1, 1, 0)}), false, std::nullopt, [&](std::int32_t i, std::int32_t n) {
            calls.emplace_back(i, n);
            return std::optional<bool>(false);
        });
    // The callback runs once per frame index and once more with i equal to n. Returning false
    // still lets the compile finish.
    EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{0, 2}, {1, 2}, {2, 2}}));
    // 6 header bytes plus two 8-byte entries, plus two frames of three words (2, 0, 0) each.
    EXPECT_EQ(bytes.size(), 6u + 16u + 12u);
}

}  // namespace
}  // namespace ziredoro::test::writers
