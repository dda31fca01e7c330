// convert-sprite as a program: which types it writes from which, what it
// refuses, and when an input is copied unchanged or re-encoded.

#include <string>
#include <vector>

#include "dededidid/sprite/cli/convert/ConvertTestSupport.h"
#include "dededidid/sprite/util/ColorEncoding.h"

using namespace ziredoro::test;
using namespace ziredoro::test::convert;
using ziredoro::dededidid::sprite::util::ColorEncoding;
namespace platform = ziredoro::platform;

namespace {

// 565 values whose decoded colours survive a 565 write exactly.
const Frame WIDE = {3, 2, {0xF800, 0x07E0, 0x001F, 0x1234, 0xFFFF, 0x8410}};
const Frame TALL = {1, 3, {0x0001, 0x7BEF, 0xA5A0}};

// The colour a 565 writer keeps of a decoded colour.
platform::Rgba quantized565(platform::Rgba c) {
    return platform::packRgba(platform::red(c) & 0xF8, platform::green(c) & 0xFC, platform::blue(c) & 0xF8,
                              platform::alpha(c));
}

}  // namespace

TEST_F(ConvertTest, S16ToC16AndBackKeepsThePixels) {
    const Frame withClear = {2, 2, {0xF800, 0x0000, 0x001F, 0xFFFF}};  // 0 is transparent
    const Bytes original = s16File(1, {WIDE, TALL, withClear});
    put("a.s16", original);

    const ProcessResult toC16 = convert({"C16", "a.s16", "-o", "c"});
    ASSERT_EQ(toC16.exitStatus, 0) << toC16.out;
    const ProcessResult back = convert({"S16", "c/a.c16", "-o", "s"});
    ASSERT_EQ(back.exitStatus, 0) << back.out;

    EXPECT_EQ(u32At(get("c/a.c16"), 0), 3u);  // C16, 565
    EXPECT_EQ(decode(SpriteType::S16, get("s/a.s16")), decode(SpriteType::S16, original));
    EXPECT_EQ(decode(SpriteType::C16, get("c/a.c16")), decode(SpriteType::S16, original));
}

// Every target type from every input type the command takes (one frame
// each): the output is named after the input with the target's extension,
// holds one frame of the input's size (BLK: at least) and, for 16-bit
// targets, its colours.
TEST_F(ConvertTest, EveryTargetFromEveryInputType) {
    struct Input {
        std::string name;
        SpriteType type;
        Bytes bytes;
    };
    const std::vector<Input> inputs = {
        {"pic.spr", SpriteType::SPR, sprFile({{3, 2, {40, 80, 120, 160, 200, 240}}})},
        {"pic.s16", SpriteType::S16, s16File(1, {WIDE})},
        {"pic.c16", SpriteType::C16, c16File(3, {WIDE})},
        {"pic.blk", SpriteType::BLK, blkFile(1, WIDE)},
    };
    const std::vector<std::pair<std::string, SpriteType>> targets = {
        {"SPR", SpriteType::SPR}, {"S16", SpriteType::S16}, {"C16", SpriteType::C16}, {"BLK", SpriteType::BLK}};

    for (const Input& input : inputs) {
        const std::vector<Bitmap> source = decode(input.type, input.bytes);
        ASSERT_EQ(source.size(), 1u);
        for (const auto& [name, type] : targets) {
            SCOPED_TRACE(input.name + " to " + name);
            const std::string folder = "in-" + input.type.name() + "-to-" + name;
            put(folder + "/" + input.name, input.bytes);
            const ProcessResult r = convert({name, folder + "/" + input.name, "-o", folder + "/out"});
            ASSERT_EQ(r.exitStatus, 0) << r.out;
            const std::vector<std::string> lines = outputLines(r.out);
            EXPECT_TRUE(hasLine(lines, "Converting 1 sprites to " + name + " format")) << r.out;
            EXPECT_TRUE(hasLine(lines, "Converted 1 sprites")) << r.out;

            const std::vector<Bitmap> written = decode(type, get(folder + "/out/pic." + type.extension()));
            ASSERT_EQ(written.size(), 1u);
            if (type == SpriteType::BLK) {
                // Whole 128 x 128 cells; the picture stands at the top left.
                EXPECT_GE(written[0].width(), source[0].width());
                EXPECT_GE(written[0].height(), source[0].height());
            } else {
                EXPECT_EQ(written[0].width(), source[0].width());
                EXPECT_EQ(written[0].height(), source[0].height());
            }
            if (type != SpriteType::SPR) {
                for (int y = 0; y < source[0].height(); ++y)
                    for (int x = 0; x < source[0].width(); ++x)
                        EXPECT_EQ(written[0].get(x, y), quantized565(source[0].get(x, y))) << x << "," << y;
            }
        }
    }
}

// Refusals: SPR_SET is no type the command line takes; a photo album and a
// BLK of several frames are refused per file, with the 3001 line.
TEST_F(ConvertTest, TargetsThatCannotBeWritten) {
    put("two.s16", s16File(1, {WIDE, TALL}));

    const ProcessResult set = convert({"SPR_SET", "two.s16"});
    EXPECT_EQ(set.exitStatus, 127);
    EXPECT_FALSE(exists("two.spr_set"));

    struct Case {
        std::string type;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"PHOTO_ALBUM",
         "Error: 3001: Failed to convert two.s16 to PHOTO_ALBUM sprite format with error: "
         "Cannot compile photo album generically"},
        {"BLK", "Error: 3001: Failed to convert two.s16 to BLK sprite format with error: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const ProcessResult r = convert({c.type, "two.s16"});
        EXPECT_EQ(r.exitStatus, 1);
        const std::vector<std::string> lines = outputLines(r.out);
        ASSERT_GE(lines.size(), 3u) << r.out;
        EXPECT_EQ(lines[lines.size() - 2].rfind(c.line, 0), 0u) << r.out;
        EXPECT_EQ(lines.back(), "**press enter to exit**");
        EXPECT_EQ(countOf(r.out, "Error: 3001"), 1u) << r.out;
        EXPECT_EQ(countOf(r.out, "Converted "), 0u) << r.out;
    }
    EXPECT_FALSE(exists("two.blk"));
}

// Whether an input of the target type is copied byte for byte or decoded
// and written again: only when nothing would change is it copied.
TEST_F(ConvertTest, SameTypeInputIsCopiedOnlyWhenNothingWouldChange) {
    const Frame withBlack = {2, 1, {0x0000, 0xF800}};
    const Bytes c16of565 = c16File(3, {WIDE, withBlack});
    const Bytes c16of555 = c16File(2, {{2, 1, {0x7C00, 0x03E0}}});
    const Bytes s16of565 = s16File(1, {WIDE});

    struct Case {
        std::string label;
        std::string input;
        Bytes bytes;
        std::vector<std::string> options;
        bool copied;
    };
    const std::vector<Case> cases = {
        {"plain run", "a.c16", c16of565, {}, true},
        {"plain run keeps a 555 file as it is", "a.c16", c16of555, {}, true},
        {"asked encoding already there", "a.c16", c16of565, {"-c", "565"}, true},
        {"asked 555 already there", "a.c16", c16of555, {"-c", "555"}, true},
        {"transform target alone changes no colour", "a.c16", c16of565, {"--transform-target", "C2"}, true},
        {"neutral tint changes no colour", "a.c16", c16of565, {"--tint", "128:128:128"}, true},
        {"S16 plain run", "a.s16", s16of565, {}, true},
        {"other encoding asked", "a.c16", c16of565, {"-c", "555"}, false},
        {"tint", "a.c16", c16of565, {"--tint", "200:128:60"}, false},
        {"keep black", "a.c16", c16of565, {"-b"}, false},
        {"S16 other encoding asked", "a.s16", s16of565, {"-c", "555"}, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string folder = "case" + std::to_string(n++);
        put(folder + "/" + c.input, c.bytes);
        const SpriteType type = SpriteType::fromString(c.input.substr(2));
        std::vector<std::string> arguments = {type.name(), folder + "/" + c.input, "-o", folder + "/out", "-p"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const ProcessResult r = convert(arguments);
        ASSERT_EQ(r.exitStatus, 0) << r.out;
        const Bytes written = get(folder + "/out/" + c.input);
        if (c.copied) {
            EXPECT_EQ(written, c.bytes);
            // A copy is no conversion: it prints no progress line.
            EXPECT_EQ(countOf(r.out, "Converting Sprite "), 0u) << r.out;
        } else {
            EXPECT_NE(written, c.bytes);
            EXPECT_TRUE(hasLine(outputLines(r.out), "Converting Sprite 1/1: " + c.input)) << r.out;
        }
    }
}

// -c 555 on a 565 C16 gives a 555 C16 of the same pictures; a tint changes
// the colours while keeping type and sizes; keep-black makes black visible.
TEST_F(ConvertTest, ReEncodedOutputs) {
    const Frame withBlack = {2, 1, {0x0000, 0xF800}};
    put("a.c16", c16File(3, {WIDE, withBlack}));
    const std::vector<Bitmap> source = decode(SpriteType::C16, get("a.c16"));

    ASSERT_EQ(convert({"C16", "a.c16", "-o", "x555", "-c", "555"}).exitStatus, 0);
    const Bytes in555 = get("x555/a.c16");
    EXPECT_EQ(u32At(in555, 0), 2u);
    const std::vector<Bitmap> decoded555 = decode(SpriteType::C16, in555);
    ASSERT_EQ(decoded555.size(), 2u);
    for (std::size_t f = 0; f < source.size(); ++f) {
        ASSERT_EQ(decoded555[f].width(), source[f].width());
        for (int y = 0; y < source[f].height(); ++y)
            for (int x = 0; x < source[f].width(); ++x) {
                const platform::Rgba c = source[f].get(x, y);
                const platform::Rgba expected =
                    platform::alpha(c) == 0 ? c : ColorEncoding::X_555.decode(ColorEncoding::X_555.encode(
                                                      platform::red(c), platform::green(c), platform::blue(c)));
                EXPECT_EQ(decoded555[f].get(x, y), expected) << f << ": " << x << "," << y;
            }
    }

    ASSERT_EQ(convert({"C16", "a.c16", "-o", "tinted", "--tint", "255:128:0"}).exitStatus, 0);
    const std::vector<Bitmap> tinted = decode(SpriteType::C16, get("tinted/a.c16"));
    ASSERT_EQ(tinted.size(), 2u);
    EXPECT_EQ(tinted[0].width(), source[0].width());
    EXPECT_NE(tinted[0], source[0]);

    ASSERT_EQ(convert({"C16", "a.c16", "-o", "black", "-b"}).exitStatus, 0);
    const std::vector<Bitmap> black = decode(SpriteType::C16, get("black/a.c16"));
    ASSERT_EQ(black.size(), 2u);
    EXPECT_EQ(platform::alpha(source[1].get(0, 0)), 0);
    EXPECT_EQ(platform::alpha(black[1].get(0, 0)), 255);
}
