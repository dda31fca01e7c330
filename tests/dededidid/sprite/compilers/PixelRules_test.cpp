// Pixel rules shared by the 16-bit writers, the alpha cut-off and the
// refusals every writer makes before writing anything.

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/coroutines/MapAsync.h"
#include "dededidid/sprite/compilers/BlkCompiler.h"
#include "dededidid/sprite/compilers/C16Compiler.h"
#include "dededidid/sprite/compilers/S16Compiler.h"
#include "dededidid/sprite/compilers/SprCompiler.h"
#include "dededidid/sprite/util/PaletteTransform.h"
#include "WriterTestUtil.h"

namespace ziredoro::test::writers {
namespace {

using dededidid::sprite::compilers::BLKCompiler;
using dededidid::sprite::compilers::C16Compiler;
using dededidid::sprite::compilers::DEFAULT_ALPHA_CUTOFF;
using dededidid::sprite::compilers::programAlphaCutoff;
using dededidid::sprite::compilers::S16Compiler;
using dededidid::sprite::compilers::SprCompiler;
using dededidid::sprite::compilers::SpriteCompileException;
using dededidid::sprite::compilers::SpriteCompiler;
using dededidid::common::structs::GameVariant;
using dededidid::sprite::util::ColorEncoding;
using dededidid::sprite::util::PaletteTransform;
using dededidid::sprite::util::SpriteType;

// The value an S16 file stores for a 1 x 1 frame of this colour.
std::uint32_t s16Value(const Bitmap& image, bool keepBlack, ColorEncoding encoding, std::int32_t cutoff,
                       const std::optional<PaletteTransform>& transform = std::nullopt) {
    // No progress callback is given, and the cut-off is passed explicitly.
    const Bytes bytes = S16Compiler::instance().compileSpriteFromLoadedImages(frames({image}), keepBlack, encoding,
                                                                              transform, nullptr, cutoff);
    // A 1 x 1 file is 14 bytes before its one 16-bit pixel value.
    EXPECT_EQ(bytes.size(), 16u);
    return u16At(bytes, 14);
}

// The same pixel through the C16 writer: 0 for a transparent run of one,
// else the value of a colour run of one.
std::uint32_t c16Value(const Bitmap& image, bool keepBlack, ColorEncoding encoding, std::int32_t cutoff,
                       const std::optional<PaletteTransform>& transform = std::nullopt) {
    const Bytes bytes = C16Compiler::instance().compileSpriteFromLoadedImages(frames({image}), keepBlack, encoding,
                                                                              transform, nullptr, cutoff);
    const std::uint32_t word = u16At(bytes, 14);
    // A clear run of one; 0 stands for transparent, matching the S16 value.
    if (word == 2) return 0;
    // Anything else must be a colour run of one, whose value follows at byte 16.
    EXPECT_EQ(word, 3u);
    return u16At(bytes, 16);
}

// The pixel values of a C16 file's only row (one frame of height 1): 0 for
// each pixel of a transparent run, the stored value for a colour run.
std::vector<std::uint32_t> c16RowValues(const Bytes& bytes) {
    std::vector<std::uint32_t> values;
    std::size_t at = 14;
    // A zero word ends the row, so only the first row is read.
    for (std::uint32_t word = u16At(bytes, at); word != 0; word = u16At(bytes, at)) {
        at += 2;
        // The high bits give the run length and the low bit says whether values follow. For
        // example, 5 gives two stored values and 4 gives two zeros.
        for (std::uint32_t i = 0; i < word >> 1; ++i) {
            if (word & 1) {
                values.push_back(u16At(bytes, at));
                at += 2;
            } else {
                values.push_back(0);
            }
        }
    }
    return values;
}

// `expected` is the 16-bit value both writers must produce, with 0 meaning transparent.
struct RuleCase {
    const char* name;
    Rgba color;
    bool keepBlack;
    ColorEncoding encoding;
    std::int32_t cutoff;
    std::uint32_t expected;
};

TEST(PixelRules16, TableForS16AndC16) {
    const ColorEncoding e555 = ColorEncoding::X_555;
    const ColorEncoding e565 = ColorEncoding::X_565;
    // The cut-off is inclusive: alpha 100 passes a cut-off of 100 and 99 does not. For example,
    // 10,20,30 in 565 is (10>>3)<<11 | (20>>2)<<5 | 30>>3 = 0x0800 | 0x00A0 | 0x0003 = 0x08A3. A
    // colour that encodes to 0, such as 3,3,3 in either encoding or 7,7,7 in 555, becomes 1 under
    // keep-black and transparent without it. In 565, 7,7,7 keeps 7>>2 = 1 in green, giving 0x0020.
    const RuleCase cases[] = {
        {"alpha just below the cut-off", packRgba(255, 255, 255, 99), false, e565, 100, 0},
        {"alpha at the cut-off", packRgba(255, 255, 255, 100), false, e565, 100, 0xFFFF},
        {"transparent beats keep-black", packRgba(0, 0, 0, 99), true, e565, 100, 0},
        {"cut-off 0 keeps alpha 0", packRgba(10, 20, 30, 0), false, e565, 0, 0x08A3},
        {"cut-off above 255 hides everything", packRgba(255, 255, 255, 255), true, e565, 256, 0},
        {"pure black, keep-black off", packRgba(0, 0, 0, 255), false, e565, 100, 0},
        {"pure black, keep-black on", packRgba(0, 0, 0, 255), true, e555, 100, 1},
        {"near black 3,3,3 is K in 565", packRgba(3, 3, 3, 255), true, e565, 100, 1},
        {"near black 3,3,3 is K in 555", packRgba(3, 3, 3, 255), true, e555, 100, 1},
        {"near black 3,3,3 without keep-black", packRgba(3, 3, 3, 255), false, e555, 100, 0},
        {"7,7,7 is K in 555", packRgba(7, 7, 7, 255), true, e555, 100, 1},
        {"7,7,7 keeps its green step in 565", packRgba(7, 7, 7, 255), true, e565, 100, 0x0020},
        {"red in 565", packRgba(255, 0, 0, 255), false, e565, 100, 0xF800},
        {"red in 555", packRgba(255, 0, 0, 255), false, e555, 100, 0x7C00},
        {"white in 555", packRgba(255, 255, 255, 255), false, e555, 100, 0x7FFF},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bitmap image = filled(1, 1, c.color);
        EXPECT_EQ(s16Value(image, c.keepBlack, c.encoding, c.cutoff), c.expected);
        // Both writers must agree on every rule.
        EXPECT_EQ(c16Value(image, c.keepBlack, c.encoding, c.cutoff), c.expected);
    }
}

// Under a C1 recolouring, a visible pixel whose recoloured value encodes to 0
// is the encoding's near-black (0x0020 in 565, 0x0421 in 555), never
// transparent; pure black alone follows keep-black. Other variants keep the
// rule of the table above.
TEST(PixelRules16, NearBlackUnderC1StaysVisible) {
    const ColorEncoding e555 = ColorEncoding::X_555;
    const ColorEncoding e565 = ColorEncoding::X_565;
    const PaletteTransform tintC1(GameVariant::C1, 200, 128, 128);
    const PaletteTransform swapC2(GameVariant::C2, std::nullopt, std::nullopt, std::nullopt, 0);
    struct Case {
        const char* name;
        PaletteTransform transform;
        RuleCase rule;
    };
    // 0x0421 is one step in each 555 channel (0x400 + 0x20 + 1), and 0x0020 is one step of 565
    // green. Under C2 the table's ordinary keep-black rule applies.
    const Case cases[] = {
        {"C1: 3,3,3 in 565", tintC1, {"", packRgba(3, 3, 3, 255), false, e565, 100, 0x0020}},
        {"C1: 3,3,3 in 555", tintC1, {"", packRgba(3, 3, 3, 255), false, e555, 100, 0x0421}},
        {"C1: 3,3,3 with keep-black in 565", tintC1, {"", packRgba(3, 3, 3, 255), true, e565, 100, 0x0020}},
        {"C1: 3,3,3 with keep-black in 555", tintC1, {"", packRgba(3, 3, 3, 255), true, e555, 100, 0x0421}},
        {"C1: 7,7,7 in 555", tintC1, {"", packRgba(7, 7, 7, 255), false, e555, 100, 0x0421}},
        {"C1: pure black without keep-black", tintC1, {"", packRgba(0, 0, 0, 255), false, e565, 100, 0}},
        {"C1: pure black with keep-black", tintC1, {"", packRgba(0, 0, 0, 255), true, e555, 100, 1}},
        {"C1: transparent stays transparent", tintC1, {"", packRgba(3, 3, 3, 99), true, e565, 100, 0}},
        {"C2: 3,3,3 without keep-black", swapC2, {"", packRgba(3, 3, 3, 255), false, e565, 100, 0}},
        {"C2: 3,3,3 with keep-black", swapC2, {"", packRgba(3, 3, 3, 255), true, e555, 100, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bitmap image = filled(1, 1, c.rule.color);
        EXPECT_EQ(s16Value(image, c.rule.keepBlack, c.rule.encoding, c.rule.cutoff, c.transform), c.rule.expected);
        EXPECT_EQ(c16Value(image, c.rule.keepBlack, c.rule.encoding, c.rule.cutoff, c.transform), c.rule.expected);
    }
}

// Every visible colour but pure black gets exactly the value the C1 palette's
// own converter answers, in both encodings and with either keep-black flag.
TEST(PixelRules16, C1WritersAgreeWithTheConverterOnEveryColour) {
    std::vector<Rgba> colours;
    // Steps of 15 give 18 values per channel (0 to 255), so 5832 colours, plus all 729 near-black
    // colours from 0 to 8. All of them go into one row of 6561 pixels.
    for (int r = 0; r < 256; r += 15) {
        for (int g = 0; g < 256; g += 15) {
            for (int b = 0; b < 256; b += 15) colours.push_back(packRgba(r, g, b, 255));
        }
    }
    for (int r = 0; r < 9; ++r) {
        for (int g = 0; g < 9; ++g) {
            for (int b = 0; b < 9; ++b) colours.push_back(packRgba(r, g, b, 255));
        }
    }
    Bitmap image(static_cast<int>(colours.size()), 1);
    for (std::size_t i = 0; i < colours.size(); ++i) image.set(static_cast<int>(i), colours[i]);

    const PaletteTransform transform(GameVariant::C1, 200, 60, 128, 90, 170);
    for (const ColorEncoding encoding : {ColorEncoding::X_555, ColorEncoding::X_565}) {
        for (const bool keepBlack : {false, true}) {
            SCOPED_TRACE(std::string(encoding == ColorEncoding::X_555 ? "555" : "565") +
                         (keepBlack ? ", keep-black" : ""));
            // This is the expected conversion for each colour. The writers must match it pixel for
            // pixel.
            const auto toInt = transform.transform(encoding, keepBlack)->toInt(keepBlack, encoding);
            const Bytes s16 = S16Compiler::instance().compileSpriteFromLoadedImages(frames({image}), keepBlack,
                                                                                    encoding, transform);
            const std::vector<std::uint32_t> c16 = c16RowValues(C16Compiler::instance().compileSpriteFromLoadedImages(
                frames({image}), keepBlack, encoding, transform));
            ASSERT_EQ(c16.size(), colours.size());
            int mismatches = 0;
            // Reporting stops after five failures, so one wrong rule does not flood the output.
            for (std::size_t i = 0; i < colours.size() && mismatches < 5; ++i) {
                const Rgba c = colours[i];
                // Only the colour bits are masked; every pixel here is opaque.
                const bool pureBlack = (c & 0xFFFFFFu) == 0;
                const std::uint32_t expected =
                    pureBlack ? (keepBlack ? 1u : 0u)
                              : static_cast<std::uint32_t>(toInt(platform::red(c), platform::green(c), platform::blue(c)));
                // One frame of height 1 puts pixel i at byte 14 + 2 * i.
                const std::uint32_t written = u16At(s16, 14 + 2 * i);
                if (written != expected) {
                    ++mismatches;
                    ADD_FAILURE() << "S16 colour " << std::hex << c << ": " << written << " != " << expected;
                }
                if (c16[i] != expected) {
                    ++mismatches;
                    ADD_FAILURE() << "C16 colour " << std::hex << c << ": " << c16[i] << " != " << expected;
                }
            }
        }
    }
}

TEST(PixelRules16, PremultipliedImagesAreReadStraight) {
    Bitmap premultiplied(2, 1, true);
    premultiplied.set(0, packRgba(100, 50, 0, 128));
    premultiplied.set(1, packRgba(0, 0, 0, 0));
    Bitmap straight(2, 1);
    straight.set(0, premultiplied.getStraight(0, 0));
    straight.set(1, 0);
    // 100 * 255 / 128 is about 199.2 and 50 * 255 / 128 is about 99.6, giving 199 and 100.
    ASSERT_EQ(straight.get(0), packRgba(199, 100, 0, 128));
    for (const SpriteCompiler* writer : std::initializer_list<const SpriteCompiler*>{
             &S16Compiler::instance(), &C16Compiler::instance(), &SprCompiler::instance(), &BLKCompiler::instance()}) {
        // Keep-black is on so that the black pixel of alpha 0 goes through the same rules in both
        // images.
        EXPECT_EQ(writer->compileSpriteFromLoadedImages(frames({premultiplied}), true),
                  writer->compileSpriteFromLoadedImages(frames({straight}), true));
    }
    // Alpha 128 passes the default cut-off. 199,100,0 in 565 is (199>>3)<<11 | (100>>2)<<5 =
    // 0xC000 | 0x0320 = 0xC320.
    EXPECT_EQ(u16At(S16Compiler::instance().compileSpriteFromLoadedImages(frames({premultiplied})), 14), 0xC320u);
}

// The writers of frames that leave out the pixels below a cut-off.
struct CutoffWriter {
    const char* name;
    const SpriteCompiler& writer;
    // The type tells `framesOf` how to read the file back.
    SpriteType type;
};
const CutoffWriter CUTOFF_WRITERS[] = {
    {"SPR", SprCompiler::instance(), SpriteType::SPR},
    {"S16", S16Compiler::instance(), SpriteType::S16},
    {"C16", C16Compiler::instance(), SpriteType::C16},
};

// Whether each frame of the file kept its one pixel.
std::vector<bool> framesShown(const Bytes& file, SpriteType type) {
    std::vector<bool> shown;
    // A frame counts as shown when its decoded pixel has any alpha.
    for (const Bitmap& frame : framesOf(file, type)) shown.push_back(platform::alpha(frame.get(0)) != 0);
    return shown;
}

// Without a cut-off of its own a compile gets the default, the process-wide
// value the program never changes; one of its own wins over it, for that
// call alone.
TEST(AlphaCutoff, TheCallsOwnWinsOverTheDefault) {
    // The test relies on no other test having changed the process-wide value.
    ASSERT_EQ(programAlphaCutoff.load(), DEFAULT_ALPHA_CUTOFF);
    struct Case {
        const char* name;
        std::uint8_t alpha;
        std::optional<std::int32_t> cutoff;
        bool shown;
    };
    // The default passes alpha 100 and not 99. An own cut-off below the default lets through an
    // alpha the default would hide.
    const Case cases[] = {
        {"default, alpha just below it", 99, std::nullopt, false},
        {"default, alpha at it", 100, std::nullopt, true},
        {"own cut-off above the alpha", 150, 151, false},
        {"own cut-off at the alpha", 150, 150, true},
        {"own cut-off below the default", 60, 50, true},
    };
    for (const CutoffWriter& w : CUTOFF_WRITERS) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(w.name) + ": " + c.name);
            const Bitmap image = filled(1, 1, packRgba(255, 255, 255, c.alpha));
            const Bytes file = w.writer.compileSpriteFromLoadedImages(frames({image}), false, std::nullopt,
                                                                      std::nullopt, nullptr, c.cutoff);
            EXPECT_EQ(framesShown(file, w.type), std::vector<bool>{c.shown});
        }
    }
    // The call's own cut-off must not leak into the process-wide value.
    EXPECT_EQ(programAlphaCutoff.load(), DEFAULT_ALPHA_CUTOFF);
}

// The frames are encoded a window at a time, ahead of their turn: every
// frame of a file longer than a window gets the same cut-off, the call's own
// or the default.
TEST(AlphaCutoff, EveryFrameOfAFileGetsTheSameCutoff) {
    // This gives more than twice four times the background thread count; for example, 4 threads
    // make 35 frames.
    const std::size_t count =
        2 * static_cast<std::size_t>(std::max(1, 4 * common::coroutines::backgroundThreadCount())) + 3;
    const std::vector<Bitmap> images(count, filled(1, 1, packRgba(255, 255, 255, 150)));
    for (const CutoffWriter& w : CUTOFF_WRITERS) {
        SCOPED_TRACE(w.name);
        // Alpha 150 passes the default cut-off, so every frame shows.
        EXPECT_EQ(framesShown(w.writer.compileSpriteFromLoadedImages(images), w.type), std::vector<bool>(count, true));
        // A cut-off of 200 hides every frame, including those encoded ahead of their turn.
        EXPECT_EQ(framesShown(w.writer.compileSpriteFromLoadedImages(images, false, std::nullopt, std::nullopt,
                                                                     nullptr, 200),
                              w.type),
                  std::vector<bool>(count, false));
    }
}

TEST(Refusals, HeaderFieldsAbove16BitsAreRefusedBeforeWriting) {
    const std::vector<Bitmap> wide = {Bitmap(65536, 1)};
    const std::vector<Bitmap> tall = {Bitmap(1, 65536)};
    // 65536 default bitmaps, one more than a 16-bit count can hold.
    const std::vector<Bitmap> many(65536);
    const std::vector<Bitmap> fits = {Bitmap(65535, 1)};
    for (const SpriteCompiler* writer : std::initializer_list<const SpriteCompiler*>{
             &SprCompiler::instance(), &S16Compiler::instance(), &C16Compiler::instance()}) {
        bool reported = false;
        // The callback records any call. The refusals must come before the first report, so
        // `reported` stays false.
        const auto progress = [&](std::int32_t, std::int32_t) -> std::optional<bool> {
            reported = true;
            return true;
        };
        EXPECT_EQ(messageOf<SpriteCompileException>(
                      [&] { writer->compileSpriteFromLoadedImages(wide, true, std::nullopt, progress); }),
                  "Sprite width too large for its 16-bit field. Max: 65535; Found: 65536");
        EXPECT_EQ(messageOf<SpriteCompileException>([&] { writer->compileSpriteFromLoadedImages(tall); }),
                  "Sprite height too large for its 16-bit field. Max: 65535; Found: 65536");
        EXPECT_EQ(messageOf<SpriteCompileException>([&] { writer->compileSpriteFromLoadedImages(many); }),
                  "Sprite frameCount too large for its 16-bit field. Max: 65535; Found: 65536");
        EXPECT_FALSE(reported);
        // 65535 is the largest value each field accepts.
        EXPECT_NO_THROW(writer->compileSpriteFromLoadedImages(fits));
    }
    // 65,536 cells of 128 x 128 would need more pixels than a bitmap may hold,
    // so only the grid sides can overflow.
    EXPECT_EQ(messageOf<SpriteCompileException>(
                  [] { BLKCompiler::instance().compileSpriteFromLoadedImages(frames({Bitmap(1, 65535 * 128 + 1)})); }),
              "Sprite cellsHigh too large for its 16-bit field. Max: 65535; Found: 65536");
    EXPECT_EQ(messageOf<SpriteCompileException>(
                  [] { BLKCompiler::instance().compileSpriteFromLoadedImages(frames({Bitmap(65535 * 128 + 1, 1)})); }),
              "Sprite cellsWide too large for its 16-bit field. Max: 65535; Found: 65536");
}

TEST(Refusals, FilesBeyondTwoGigabytesAreRefused) {
    // 65,535 cells fit the header but not a byte array the readers can take.
    EXPECT_EQ(messageOf<SpriteCompileException>(
                  [] { BLKCompiler::instance().compileSpriteFromLoadedImages(frames({Bitmap(1, 65535 * 128)})); }),
              "Sprite file too large. Max: 2147483647 bytes; Found: " +
                  std::to_string(10 + 8LL * 65535 + 32768LL * 65535));
}

}  // namespace
}  // namespace ziredoro::test::writers
