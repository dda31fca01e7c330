// The compile subcommand, run as a program with piped standard input in a
// temporary working folder.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/util/StringUtil.h"
#include "dededidid/sprite/cli/compile/CompileTestSupport.h"
#include "dededidid/sprite/compilers/TransparencyDitherUtil.h"
#include "dededidid/sprite/util/ColorPalette.h"
#include "platform/image/ImageFixtures.h"
#include "support/ByteBuilder.h"

using namespace ziredoro::test;
using namespace ziredoro::test::compile;
using ziredoro::dededidid::sprite::compilers::TransparencyDitherUtil;
using ziredoro::dededidid::sprite::util::ColorPalette;
using ziredoro::dededidid::sprite::util::SpriteType;
namespace fs = std::filesystem;
namespace platform = ziredoro::platform;

namespace {

class CompileCommandTest : public ::testing::Test {
protected:
    TempDir work;

    std::string at(const std::string& relative) const { return work.path() + "/" + relative; }

    ProcessResult run(const std::vector<std::string>& arguments, const std::string& input = "",
                      const std::map<std::string, std::optional<std::string>>& environment = {}) const {
        return runProgram(work.path(), arguments, input, environment);
    }

    // Every file under the working folder that is an output's temporary file.
    std::vector<std::string> leftoverTempFiles() const { return temporaryFilesBelow(work.path()); }
};

const Bitmap FRAME_A = imageOf(2, 2, {RED, CLEAR, GREEN, BLUE});
const Bitmap FRAME_B = imageOf(3, 1, {GREY, TEAL, RED});

}  // namespace

// Each output type: the sprite is written where asked (extension added unless
// already there), the success line names that very file, and its frames read
// back as the images, in argument order.
TEST_F(CompileCommandTest, WritesEachOutputType) {
    // SPR holds palette colours only: take three from the C1 palette.
    const auto& palette = *ColorPalette::C1TransparentBlack();
    const Bitmap sprFrame = imageOf(2, 2, {palette.get(20), CLEAR, palette.get(60), palette.get(100)});

    struct Case {
        std::vector<std::string> arguments;
        std::string written;
        SpriteType type;
        std::vector<Bitmap> frames;
        std::optional<std::uint32_t> flags;  // the header's first field, where it says the encoding
    };
    const std::vector<Case> cases = {
        {{"compile", "C16", "out/walk", "a.png", "b.png"}, "out/walk.c16", SpriteType::C16, {FRAME_A, FRAME_B}, 3},
        {{"compile", "C16", "-c", "555", "out/walk555", "b.png", "a.png"}, "out/walk555.c16", SpriteType::C16,
         {FRAME_B, FRAME_A}, 2},
        {{"compile", "S16", "out/deep/er/walk.S16", "a.png", "b.png"}, "out/deep/er/walk.S16", SpriteType::S16,
         {FRAME_A, FRAME_B}, 1},
        {{"compile", "S16", "--encoding", "555", "walk.png", "a.png"}, "walk.png.s16", SpriteType::S16, {FRAME_A}, 0},
        {{"compile", "SPR", "out/c1", "spr.png", "spr2.png"}, "out/c1.spr", SpriteType::SPR, {sprFrame, sprFrame},
         std::nullopt},
        {{"compile", "SPR", "out4.png", "spr.png"}, "out4.png.spr", SpriteType::SPR, {sprFrame}, std::nullopt},
        {{"compile", "BLK", "out/back", "b.png"}, "out/back.blk", SpriteType::BLK, {FRAME_B}, 1},
    };
    writePng(at("a.png"), FRAME_A);
    writePng(at("b.png"), FRAME_B);
    writePng(at("spr.png"), sprFrame);
    writePng(at("spr2.png"), sprFrame);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        const ProcessResult r = run(c.arguments);
        EXPECT_EQ(r.exitStatus, 0) << r.out;
        EXPECT_EQ(splitLines(r.out),
                  std::vector<std::string>{logged("Wrote " + c.type.name() + " sprite to " + at(c.written))});
        ASSERT_TRUE(fs::exists(at(c.written)));
        const std::vector<Bitmap> frames = readSprite(at(c.written), c.type);
        ASSERT_EQ(frames.size(), c.frames.size());
        for (std::size_t i = 0; i < frames.size(); ++i) {
            if (c.type == SpriteType::BLK) {
                // A background has no transparency and is cut from 128-pixel cells.
                ASSERT_GE(frames[i].width(), c.frames[i].width());
                for (int x = 0; x < c.frames[i].width(); ++x) EXPECT_EQ(frames[i].get(x, 0), c.frames[i].get(x, 0));
            } else {
                EXPECT_EQ(frames[i], asRead(c.frames[i])) << "frame " << i;
            }
        }
        if (c.flags) {
            EXPECT_EQ(u32At(readBytes(at(c.written)), 0) & 0xFFFF, *c.flags);
        }
    }
    EXPECT_EQ(leftoverTempFiles(), std::vector<std::string>{});
}

// Folders and glob patterns become their images in natural order; other
// files and a PSD are left out by their extension.
TEST_F(CompileCommandTest, FoldersAndPatternsInNaturalOrder) {
    const std::vector<Bitmap> images = {imageOf(1, 1, {RED}), imageOf(1, 1, {GREEN}), imageOf(1, 1, {BLUE})};
    writePng(at("frames/walk2.png"), images[1]);
    writePng(at("frames/walk10.png"), images[2]);
    writePng(at("frames/walk1.png"), images[0]);
    writeBytes(at("frames/notes.txt"), {'x'});
    writeBytes(at("frames/layer.psd"), {'8', 'B', 'P', 'S'});

    for (const std::string& input : {std::string("frames"), std::string("frames/walk*.png")}) {
        SCOPED_TRACE(input);
        fs::remove(at("walk.c16"));
        const ProcessResult r = run({"compile", "C16", "walk", input});
        EXPECT_EQ(r.exitStatus, 0) << r.out;
        const std::vector<Bitmap> frames = readSprite(at("walk.c16"), SpriteType::C16);
        EXPECT_EQ(frames, images);
    }
}

// Requests that end without a sprite: their message is the first line (a
// named file that is no image is mentioned first: the whole output of that
// case is in NamedInputs_test), then the closing pause; the status is never
// 0; nothing is written.
TEST_F(CompileCommandTest, FailuresWriteNothing) {
    writePng(at("a.png"), FRAME_A);
    writePng(at("b.png"), FRAME_B);
    writeBytes(at("noext"), platform::image::encodePng(FRAME_A));
    writeBytes(at("bad.png"), {'n', 'o', 't', ' ', 'p', 'n', 'g'});
    // An image that ends while it is read.
    const std::optional<std::string> early = fileThatEndsEarly();
    ASSERT_TRUE(early) << "this system has no file whose size says more than it holds";
    fs::create_symlink(*early, at("short.png"));

    struct Case {
        std::vector<std::string> arguments;
        std::string firstLine;
        std::string target;
    };
    const std::vector<Case> cases = {
        {{"compile", "C16", "out/walk", "a.png", "b.png", "--expect", "3"},
         "Unexpected number of frames for sprite walk. Expected 3; Found: 2", "out/walk.c16"},
        {{"compile", "C16", "out/walk", "a.png", "absent.png"}, "Error 1008: Failed to locate files:", "out/walk.c16"},
        {{"compile", "C16", "out/walk", "noext"},
         "Skipping '" + at("noext") + "': only .png, .bmp and .gif images are read", "out/walk.c16"},
        {{"compile", "C16", "out/walk", "a.png", "bad.png"},
         "Error 1008: Failed to load image '" + at("bad.png") +
             "' with error: Failed to decode PNG image: not a PNG file",
         "out/walk.c16"},
        {{"compile", "C16", "out/walk", "a.png", "short.png"},
         "Error 1008: Failed to load image '" + at("short.png") + "' with error: " + endedEarlyMessage(*early),
         "out/walk.c16"},
        {{"compile", "BLK", "out/back", "a.png", "b.png"}, "BLK compiler expects exactly one image", "out/back.blk"},
        {{"compile", "BLK", "-c", "555", "out/back", "a.png", "b.png"}, "BLK compiler expects exactly one image",
         "out/back.blk"},
        {{"compile", "BLK", "out/back", "a.png", "--tint", "10:20:30"}, "BLK parser does not support palette transforms",
         "out/back.blk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firstLine);
        const ProcessResult r = run(c.arguments);
        EXPECT_EQ(r.exitStatus, 1);
        const std::vector<std::string> lines = splitLines(r.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), logged(c.firstLine));
        EXPECT_EQ(lines.back(), "**press enter to exit**");
        EXPECT_FALSE(fs::exists(at(c.target)));
    }
    EXPECT_EQ(leftoverTempFiles(), std::vector<std::string>{});
}

// Images refused before they are decoded: data too short for the size the
// header declares, a declared size without pixels (before the sprite type's
// own limits, and for a background too), and a declared size the target
// sprite type cannot store (the header-only PNGs would fail decoding with
// another reason, so the size reason shows that it was checked first). The
// file and the reason are named; nothing is written.
TEST_F(CompileCommandTest, ImagesRefusedBeforeDecodingWriteNothing) {
    using namespace ziredoro::test::images;
    struct Case {
        std::string type;
        std::string name;
        std::vector<std::uint8_t> bytes;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"S16", "huge.bmp", bmpWithPixelBytes(16384, 16384, 24, 0),
         "Failed to decode BMP image: image data ends before the 16384x16384 image is filled"},
        {"C16", "empty.bmp", bmpWithPixelBytes(4, 4, 24, 0),
         "Failed to decode BMP image: image data ends before the 4x4 image is filled"},
        {"S16", "huge.gif", gifScreen(16384, 16384, GifImage{16384, 16384, {}}),
         "Failed to decode GIF image: image data ends before the 16384x16384 image is filled"},
        {"SPR", "none.gif", gifScreen(4, 4, std::nullopt), "Failed to decode GIF image: no image"},
        {"C16", "flat.bmp", bmpWithPixelBytes(0, 1, 24, 4), "Failed to decode BMP image: an image of 0x1 pixels is empty"},
        {"BLK", "flat.bmp", bmpWithPixelBytes(0, 1, 24, 4), "Failed to decode BMP image: an image of 0x1 pixels is empty"},
        {"S16", "thin.bmp", bmpWithPixelBytes(0, 70000, 24, 0),
         "Failed to decode BMP image: an image of 0x70000 pixels is empty"},
        {"S16", "wide.png", pngHeaderOnly(70000, 1),
         "Sprite width too large for its 16-bit field. Max: 65535; Found: 70000"},
        {"SPR", "tall.png", pngHeaderOnly(1, 65536),
         "Sprite height too large for its 16-bit field. Max: 65535; Found: 65536"},
        {"BLK", "wide.png", pngHeaderOnly(65535 * 128 + 1, 1),
         "Sprite cellsWide too large for its 16-bit field. Max: 65535; Found: 65536"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(at(c.name), c.bytes);
        const ProcessResult r = run({"compile", c.type, "out/sprite", c.name});
        EXPECT_EQ(r.exitStatus, 1);
        const std::vector<std::string> lines = splitLines(r.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(),
                  logged("Error 1008: Failed to load image '" + at(c.name) + "' with error: " + c.reason));
        EXPECT_FALSE(fs::exists(at("out/sprite." + ziredoro::common::util::asciiLower(c.type))));
    }
    EXPECT_EQ(leftoverTempFiles(), std::vector<std::string>{});
}

// Pictures are decoded side by side, yet the picture named is the first one,
// in input order, that cannot be used: here one that fails only at its last
// row, though a later one fails at its first byte, long before.
TEST_F(CompileCommandTest, TheFirstUnusablePictureInInputOrderIsNamed) {
    const std::uint32_t side = 3000;
    std::vector<std::uint8_t> rows;
    rows.reserve(static_cast<std::size_t>(side) * (side + 1));
    for (std::uint32_t y = 0; y < side; ++y) {
        rows.push_back(y + 1 < side ? 0 : 9);  // no filter; the last row's filter type does not exist
        rows.insert(rows.end(), side, static_cast<std::uint8_t>(y));
    }
    writePng(at("a.png"), FRAME_A);
    writeBytes(at("b.png"), ziredoro::test::images::greyPngWithRawRows(side, side, rows));
    writePng(at("c.png"), FRAME_B);
    writeBytes(at("d.png"), {'n', 'o', 't', ' ', 'p', 'n', 'g'});

    for (const std::string& type : {std::string("C16"), std::string("BLK")}) {
        SCOPED_TRACE(type);
        const ProcessResult r = run({"compile", type, "out/walk", "a.png", "b.png", "c.png", "d.png"});
        EXPECT_EQ(r.exitStatus, 1);
        const std::vector<std::string> lines = splitLines(r.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front().rfind("Error 1008: Failed to load image '" + at("b.png") + "' with error: ", 0), 0u)
            << lines.front();
        EXPECT_FALSE(fs::exists(at("out/walk." + ziredoro::common::util::asciiLower(type))));
    }
}

// An existing output: -x keeps it (status 0), -f replaces it keeping its
// mode, and without either the question decides; at the end of input nothing
// is overwritten.
TEST_F(CompileCommandTest, ExistingOutput) {
    writePng(at("a.png"), FRAME_A);
    const Bytes old = {'o', 'l', 'd'};
    const std::string target = at("walk.c16");

    struct Case {
        std::vector<std::string> flags;
        std::string input;
        bool replaced;
    };
    const std::vector<Case> cases = {
        {{"-x"}, "", false},
        {{"--skip-existing"}, "y\n", false},
        {{"-f"}, "", true},
        {{}, "n\n", false},
        {{}, "y\n", true},
        {{}, "", false},           // end of input: no consent
        {{}, "maybe\ny\n", true},  // asked again after an answer it cannot read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.flags) + " input " + testing::PrintToString(c.input));
        writeBytes(target, old);
        ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
        std::vector<std::string> arguments = {"compile", "C16", "walk", "a.png"};
        arguments.insert(arguments.end(), c.flags.begin(), c.flags.end());
        const ProcessResult r = run(arguments, c.input);
        EXPECT_EQ(r.exitStatus, 0) << r.out;
        if (c.replaced) {
            EXPECT_EQ(readSprite(target, SpriteType::C16), std::vector<Bitmap>{asRead(FRAME_A)});
            EXPECT_TRUE(hasLine(splitLines(r.out), logged("Wrote C16 sprite to " + at("walk.c16"))));
        } else {
            EXPECT_EQ(readBytes(target), old);
            EXPECT_FALSE(hasLine(splitLines(r.out), logged("Wrote C16 sprite to " + at("walk.c16"))));
        }
        struct stat st{};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
    }
    EXPECT_EQ(entriesOf(work.path()), (std::vector<std::string>{"a.png", "walk.c16"}));
}

// Pure black is transparent unless kept; the alpha cut-off of -a decides
// which half-transparent pixels stay.
TEST_F(CompileCommandTest, KeepBlackAndAlphaCutoff) {
    const Rgba halfRed = packRgba(248, 0, 0, 150);
    writePng(at("a.png"), imageOf(3, 1, {BLACK, halfRed, GREEN}));
    struct Case {
        std::vector<std::string> options;
        bool blackVisible;
        bool halfVisible;
    };
    const std::vector<Case> cases = {
        {{}, false, true},
        {{"--keep-black"}, true, true},
        {{"-a", "200"}, false, false},
        {{"--alpha-cutoff", "150", "--keep-black"}, true, true},
        {{"--alpha-cutoff", "151"}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        std::vector<std::string> arguments = {"compile", "C16", "-f", "walk", "a.png"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const ProcessResult r = run(arguments);
        ASSERT_EQ(r.exitStatus, 0) << r.out;
        const Bitmap frame = readSprite(at("walk.c16"), SpriteType::C16).at(0);
        EXPECT_EQ(platform::alpha(frame.get(0)), c.blackVisible ? 255 : 0);
        EXPECT_EQ(frame.get(1), c.halfVisible ? RED : CLEAR);
        EXPECT_EQ(frame.get(2), GREEN);
    }
}

// The transparency dither turns partial alpha into on/off pixels by its mask;
// with jitter the scan direction alternates image by image, starting flipped.
TEST_F(CompileCommandTest, TransparencyDitherAndJitter) {
    const int width = 16;
    const int height = 4;
    Bitmap source(width, height);
    const Rgba colours[] = {RED, GREEN, BLUE, TEAL};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            source.set(x, y, platform::withAlpha(colours[(x + y) % 4], (x * 255) / (width - 1) / (y + 1)));
    // The same image three times (a file given twice is taken once).
    for (const char* name : {"a.png", "b.png", "c.png"}) writePng(at(name), source);

    // What a frame reads back as for each scan direction: the mask's black is
    // transparency, every other pixel is the source colour made opaque.
    auto expected = [&](bool flip) {
        Bitmap mask = TransparencyDitherUtil::applyTransparencyDitherMask(source, TransparencyDitherUtil::color(), flip);
        for (std::size_t i = 0; i < mask.size(); ++i)
            if (mask.get(static_cast<int>(i)) == BLACK) mask.set(static_cast<int>(i), CLEAR);
        return mask;
    };
    const Bitmap straight = expected(false);
    const Bitmap flipped = expected(true);
    ASSERT_NE(straight, flipped) << "the fixture must tell the scan directions apart";

    const ProcessResult plain = run({"compile", "C16", "plain", "a.png", "b.png", "--transparency-dither"});
    ASSERT_EQ(plain.exitStatus, 0) << plain.out;
    EXPECT_EQ(readSprite(at("plain.c16"), SpriteType::C16), (std::vector<Bitmap>{straight, straight}));

    // keep-black is overruled: the mask's black must stay transparent.
    const ProcessResult jitter = run({"compile", "C16", "jitter", "a.png", "b.png", "c.png", "--transparency-dither",
                                      "--transparency-jitter", "--keep-black"});
    ASSERT_EQ(jitter.exitStatus, 0) << jitter.out;
    EXPECT_EQ(readSprite(at("jitter.c16"), SpriteType::C16), (std::vector<Bitmap>{flipped, straight, flipped}));

    // Jitter alone changes nothing: the images go in as they are.
    const ProcessResult alone = run({"compile", "C16", "alone", "a.png", "--transparency-jitter"});
    ASSERT_EQ(alone.exitStatus, 0) << alone.out;
    const Bitmap undithered = readSprite(at("alone.c16"), SpriteType::C16).at(0);
    EXPECT_NE(undithered, straight);
    for (int i = 0; i < width * height; ++i) {
        const bool kept = platform::alpha(source.get(i)) >= 100;
        EXPECT_EQ(undithered.get(i), kept ? platform::withAlpha(source.get(i), 255) : CLEAR) << i;
    }
}

// The temporary file lives beside the target, so a temporary folder that does
// not exist (or is another file system) does not matter, and none is left.
TEST_F(CompileCommandTest, TemporaryFolderIsNotUsed) {
    writePng(at("a.png"), FRAME_A);
    const std::string missing = at("no-such-tmp");
    const ProcessResult r = run({"compile", "C16", "out/walk", "a.png"}, "", {{"TMPDIR", missing}});
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_EQ(readSprite(at("out/walk.c16"), SpriteType::C16), std::vector<Bitmap>{asRead(FRAME_A)});
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_EQ(entriesOf(at("out")), std::vector<std::string>{"walk.c16"});
}

// A folder where the sprite should go: the failure is reported, the folder is
// left alone and no temporary file stays behind.
TEST_F(CompileCommandTest, TargetThatIsAFolder) {
    writePng(at("a.png"), FRAME_A);
    fs::create_directories(at("walk.c16/inside"));
    const ProcessResult r = run({"compile", "C16", "-f", "walk", "a.png"});
    EXPECT_EQ(r.exitStatus, 1);
    const std::vector<std::string> lines = splitLines(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().rfind(logged("Failed to move compiled sprite into place; "), 0), 0u) << lines.front();
    EXPECT_TRUE(fs::is_directory(at("walk.c16/inside")));
    EXPECT_EQ(leftoverTempFiles(), std::vector<std::string>{});
}

// A near-black visible pixel recoloured for C1 is written as the encoding's
// near-black, not as 0 (transparent in S16, a transparent run in C16).
TEST_F(CompileCommandTest, NearBlackRecolouredForC1StaysVisible) {
    writePng(at("a.png"), imageOf(1, 1, {packRgba(3, 3, 3, 255)}));
    struct Case {
        const char* type;
        const char* encoding;
        std::vector<std::uint8_t> pixelBytes;  // from byte 14 of the file
    };
    const std::vector<Case> cases = {
        {"S16", "565", {0x20, 0x00}},
        {"S16", "555", {0x21, 0x04}},
        {"C16", "565", {0x03, 0x00, 0x20, 0x00}},  // a colour run of one
        {"C16", "555", {0x03, 0x00, 0x21, 0x04}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.encoding);
        const ProcessResult r = run({"compile", c.type, "-f", "out/a", "a.png", "-c", c.encoding,
                                     "--transform-target", "C1", "--tint", "200:128:128"});
        ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
        const Bytes bytes = readBytes(at(std::string("out/a.") + (c.type[0] == 'S' ? "s16" : "c16")));
        ASSERT_GE(bytes.size(), 14 + c.pixelBytes.size());
        EXPECT_EQ(Bytes(bytes.begin() + 14, bytes.begin() + 14 + static_cast<long>(c.pixelBytes.size())), c.pixelBytes);
    }
}
