#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dededidid/sprite/cli/parse/ParseFixtures.h"
#include "platform/Bitmap.h"
#include "support/RunProcess.h"

namespace fs = std::filesystem;
using namespace ziredoro::test::parse;
using ziredoro::platform::alpha;
using ziredoro::platform::Bitmap;
using ziredoro::platform::blue;
using ziredoro::platform::green;
using ziredoro::platform::red;
using ziredoro::test::ProcessResult;
using ziredoro::test::runProgram;
using ziredoro::test::TempDir;

namespace {

// 565 values.
constexpr std::uint32_t RED = 0xF800;
constexpr std::uint32_t GREEN = 0x07E0;
constexpr std::uint32_t BLUE = 0x001F;
// 0x7C00 is pure red in 555, but half red and some green in 565.
constexpr std::uint32_t RED_555 = 0x7C00;

// A whole line as the logger writes it to a pipe: the text and a line feed.
std::string logged(const std::string& text) { return text + "\n"; }

// Runs the program in `work` with closed (empty) standard input.
ProcessResult parse(const TempDir& work, const std::vector<std::string>& arguments) {
    std::vector<std::string> all = {"parse"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return runProgram(work.path(), all);
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Channels of a pixel for readable failures.
std::vector<int> rgba(const Bitmap& image, int x, int y) {
    const auto c = image.get(x, y);
    return {red(c), green(c), blue(c), alpha(c)};
}

bool isReddish(const Bitmap& image, int x, int y) {
    const auto c = image.get(x, y);
    return red(c) > 200 && green(c) == 0 && blue(c) == 0 && alpha(c) == 255;
}

}  // namespace

// One C16 given by a relative path, no options: its frames land in the
// working folder, named after the file.
TEST(ParseEndToEnd, OneFileIntoTheWorkingFolder) {
    TempDir work;
    Frame first = Frame::filled(3, 2, RED);
    first.values[1] = 0;  // a transparent pixel in the middle of the top row
    writeBytes(fs::path(work.path()) / "a.c16", c16File({first, Frame::filled(2, 2, GREEN), Frame::filled(1, 4, BLUE)}));

    const ProcessResult r = parse(work, {"a.c16"});
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_EQ(r.out, logged("Parsed all images in sprite a.c16"));
    EXPECT_EQ(filesBelow(work.path()), (std::vector<std::string>{"a-00.png", "a-01.png", "a-02.png", "a.c16"}));

    const Bitmap f0 = loadPng(fs::path(work.path()) / "a-00.png");
    ASSERT_EQ(f0.width(), 3);
    ASSERT_EQ(f0.height(), 2);
    EXPECT_TRUE(isReddish(f0, 0, 0)) << ::testing::PrintToString(rgba(f0, 0, 0));
    EXPECT_EQ(alpha(f0.get(1, 0)), 0);
    EXPECT_TRUE(isReddish(f0, 2, 1));
    const Bitmap f1 = loadPng(fs::path(work.path()) / "a-01.png");
    EXPECT_EQ(rgba(f1, 1, 1)[1] > 200 && rgba(f1, 1, 1)[0] == 0 && rgba(f1, 1, 1)[2] == 0, true);
    const Bitmap f2 = loadPng(fs::path(work.path()) / "a-02.png");
    EXPECT_EQ(f2.width(), 1);
    EXPECT_EQ(f2.height(), 4);
    EXPECT_TRUE(blue(f2.get(0, 3)) > 200 && red(f2.get(0, 3)) == 0);
}

// Several types at once, with a relative output folder and inputs in a
// sub-folder: a sub-folder and prefix per file, the BLK stitched beside them.
TEST(ParseEndToEnd, SeveralTypes) {
    TempDir work;
    const fs::path in = fs::path(work.path()) / "in";
    writeBytes(in / "a.spr", sprFile({Frame{2, 1, {0, 10}}}));
    writeBytes(in / "b.s16", s16File(0, {Frame::filled(2, 2, RED_555), Frame::filled(1, 1, RED_555)}));
    writeBytes(in / "c.c16", c16File({Frame::filled(2, 1, RED)}));
    writeBytes(in / "d.blk", blkFile(2, 1, GREEN));

    const ProcessResult r = parse(work, {"in/a.spr", "in/b.s16", "in/c.c16", "in/d.blk", "-o", "rel/out", "-p", "x"});
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    const fs::path out = fs::path(work.path()) / "rel" / "out";
    EXPECT_EQ(filesBelow(out), (std::vector<std::string>{"a/xa-spr-00.png", "b/xb-s16-00.png", "b/xb-s16-01.png",
                                                         "c/xc-c16-00.png", "xd-blk-stitched.png"}));
    EXPECT_TRUE(contains(r.out, logged("Wrote stitched blk 'd.blk' to '" + (out / "xd-blk-stitched.png").string() + "'")));
    for (const char* name : {"a.spr", "b.s16", "c.c16"}) {
        EXPECT_TRUE(contains(r.out, logged(std::string("Parsed all images in sprite ") + name))) << name;
    }

    const Bitmap spr = loadPng(out / "a" / "xa-spr-00.png");
    EXPECT_EQ(alpha(spr.get(0, 0)), 0);  // index 0: transparent without keep-black
    EXPECT_EQ(alpha(spr.get(1, 0)), 255);
    EXPECT_TRUE(isReddish(loadPng(out / "b" / "xb-s16-00.png"), 1, 1));  // read as 555
    const Bitmap blk = loadPng(out / "xd-blk-stitched.png");
    EXPECT_EQ(blk.width(), 256);
    EXPECT_EQ(blk.height(), 128);
    EXPECT_TRUE(green(blk.get(255, 127)) > 200 && red(blk.get(255, 127)) == 0);
}

// The same name in different folders never shares an output path; neither do
// two stitched backgrounds of the same name.
TEST(ParseEndToEnd, ClashingNames) {
    TempDir work;
    const fs::path w = work.path();
    writeBytes(w / "one" / "foo.c16", c16File({Frame::filled(1, 1, RED)}));
    writeBytes(w / "two" / "foo.c16", c16File({Frame::filled(1, 1, BLUE)}));
    writeBytes(w / "two" / "Foo.s16", s16File(1, {Frame::filled(1, 1, GREEN)}));
    writeBytes(w / "one" / "back.blk", blkFile(1, 1, RED));
    writeBytes(w / "two" / "back.blk", blkFile(1, 1, BLUE));

    const ProcessResult r =
        parse(work, {"one/foo.c16", "two/foo.c16", "two/Foo.s16", "one/back.blk", "two/back.blk", "-o", "out"});
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    const fs::path out = w / "out";
    EXPECT_EQ(filesBelow(out), (std::vector<std::string>{"Foo_s16/Foo-s16-00.png", "back-blk-2-stitched.png",
                                                         "back-blk-stitched.png", "foo_c16/foo-c16-00.png",
                                                         "foo_c16_2/foo-c16-00.png"}));
    EXPECT_TRUE(isReddish(loadPng(out / "foo_c16" / "foo-c16-00.png"), 0, 0));
    EXPECT_GT(blue(loadPng(out / "foo_c16_2" / "foo-c16-00.png").get(0, 0)), 200);
    EXPECT_TRUE(isReddish(loadPng(out / "back-blk-stitched.png"), 5, 5));
    EXPECT_GT(blue(loadPng(out / "back-blk-2-stitched.png").get(5, 5)), 200);
}

TEST(ParseEndToEnd, BlkStitchedOrFrameByFrame) {
    TempDir work;
    writeBytes(fs::path(work.path()) / "x.blk", blkFile(2, 2, BLUE));

    ProcessResult r = parse(work, {"x.blk", "-o", "stitched"});
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_EQ(filesBelow(fs::path(work.path()) / "stitched"), std::vector<std::string>{"x-stitched.png"});
    const Bitmap stitched = loadPng(fs::path(work.path()) / "stitched" / "x-stitched.png");
    EXPECT_EQ(stitched.width(), 256);
    EXPECT_EQ(stitched.height(), 256);

    r = parse(work, {"x.blk", "-o", "frames", "--nostitch"});
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_EQ(r.out, logged("Parsed all images in sprite x.blk"));
    EXPECT_EQ(filesBelow(fs::path(work.path()) / "frames"), std::vector<std::string>{"x-00.png"});
    EXPECT_EQ(loadPng(fs::path(work.path()) / "frames" / "x-00.png"), stitched);
}

TEST(ParseEndToEnd, FrameNumberPadding) {
    struct Case {
        std::size_t frames;
        std::vector<std::string> extra;
        std::string firstName, lastName;
    };
    const std::vector<Case> cases = {
        {12, {}, "s-00.png", "s-11.png"},
        {100, {}, "s-000.png", "s-099.png"},
        {3, {"-n", "5"}, "s-00000.png", "s-00002.png"},
    };
    for (const Case& c : cases) {
        TempDir work;
        std::vector<Frame> frames;
        for (std::size_t i = 0; i < c.frames; ++i) frames.push_back(Frame::filled(1, 1, RED));
        writeBytes(fs::path(work.path()) / "s.s16", s16File(1, frames));
        std::vector<std::string> arguments = {"s.s16", "-o", "out"};
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        const ProcessResult r = parse(work, arguments);
        EXPECT_EQ(r.exitStatus, 0) << r.out;
        const std::vector<std::string> files = filesBelow(fs::path(work.path()) / "out");
        ASSERT_EQ(files.size(), c.frames);
        EXPECT_EQ(files.front(), c.firstName);
        EXPECT_EQ(files.back(), c.lastName);
    }
}

TEST(ParseEndToEnd, KeepBlack) {
    TempDir work;
    writeBytes(fs::path(work.path()) / "k.s16", s16File(1, {Frame{2, 1, {0, RED}}}));
    writeBytes(fs::path(work.path()) / "k.spr", sprFile({Frame{1, 1, {0}}}));
    for (const std::string name : {"k.s16", "k.spr"}) {
        ASSERT_EQ(parse(work, {name, "-o", "plain"}).exitStatus, 0);
        ASSERT_EQ(parse(work, {name, "-o", "black", "-b"}).exitStatus, 0);
        const Bitmap plain = loadPng(fs::path(work.path()) / "plain" / "k-00.png");
        const Bitmap black = loadPng(fs::path(work.path()) / "black" / "k-00.png");
        EXPECT_EQ(rgba(plain, 0, 0)[3], 0) << name;
        EXPECT_EQ(rgba(black, 0, 0), (std::vector<int>{0, 0, 0, 255})) << name;
    }
}

// A transform with values recolours every type; a target alone changes nothing.
TEST(ParseEndToEnd, PaletteTransforms) {
    TempDir work;
    const fs::path w = work.path();
    std::vector<std::uint32_t> colours;
    for (std::uint32_t i = 0; i < 16; ++i) colours.push_back(0x1000u * i + 0x0421u * (15 - i) + 0x20u);
    writeBytes(w / "t.s16", s16File(1, {Frame{16, 1, colours}}));
    writeBytes(w / "t.c16", c16File({Frame{16, 1, colours}}));
    std::vector<std::uint32_t> indices;
    for (std::uint32_t i = 0; i < 16; ++i) indices.push_back(16 + i * 13);
    writeBytes(w / "t.spr", sprFile({Frame{16, 1, indices}}));

    for (const std::string name : {"t.s16", "t.c16", "t.spr"}) {
        ASSERT_EQ(parse(work, {name, "-o", "plain"}).exitStatus, 0) << name;
        ASSERT_EQ(parse(work, {name, "-o", "target", "--transform-target", "C2"}).exitStatus, 0) << name;
        ASSERT_EQ(parse(work, {name, "-o", "tinted", "--tint", "255:40:40", "--swap", "200"}).exitStatus, 0) << name;
        const Bitmap plain = loadPng(w / "plain" / "t-00.png");
        EXPECT_EQ(loadPng(w / "target" / "t-00.png"), plain) << name;
        EXPECT_NE(loadPng(w / "tinted" / "t-00.png"), plain) << name;
    }
}

// A damaged file is reported and skipped; the others are written; the status
// shows the failure. The output, a pipe, is plain text with or without the
// progress display: its failure line and summary, no block and no control
// sequence.
TEST(ParseEndToEnd, CorruptFileAmongGoodOnes) {
    TempDir work;
    const fs::path w = work.path();
    writeBytes(w / "good.c16", c16File({Frame::filled(2, 2, RED)}));
    // Many frames, so several are encoded before the last fails to decode:
    // still none may be written.
    Bytes bad = s16File(1, std::vector<Frame>(40, Frame::filled(8, 8, RED)));
    bad.resize(bad.size() - 10);  // the last frame's data ends early
    writeBytes(w / "bad.s16", bad);
    writeBytes(w / "fine.spr", sprFile({Frame::filled(1, 1, 10)}));

    for (bool progress : {false, true}) {
        std::vector<std::string> arguments = {"good.c16", "bad.s16", "fine.spr", "-o", progress ? "p" : "q"};
        if (progress) arguments.push_back("--progress");
        const ProcessResult r = parse(work, arguments);
        EXPECT_EQ(r.exitStatus, 1) << r.out;  // 1008, mapped
        const std::string prefix = "Error 1008: Failed to parse '" + (w / "bad.s16").string() + "'; ";
        EXPECT_TRUE(contains(r.out, prefix + "NotEnoughBytesException: ")) << r.out;
        EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
        EXPECT_FALSE(contains(r.out, "Parsed sprite")) << r.out;
        EXPECT_FALSE(contains(r.out, "press enter to exit"));
        const fs::path out = w / (progress ? "p" : "q");
        EXPECT_EQ(filesBelow(out), (std::vector<std::string>{"fine/fine-spr-00.png", "good/good-c16-00.png"}));
        const std::string summary = logged("Failed to parse 1/3 sprites successfully");
        EXPECT_EQ(r.out.ends_with("\n" + summary), progress) << r.out;
    }
}

TEST(ParseEndToEnd, MissingInput) {
    TempDir work;
    writeBytes(fs::path(work.path()) / "here.c16", c16File({Frame::filled(1, 1, RED)}));
    const ProcessResult r = parse(work, {"here.c16", "gone.c16", "-o", "out"});
    EXPECT_EQ(r.exitStatus, 1);
    const std::string line = "Error 1008: Failed to locate files:\n\t- " + (fs::path(work.path()) / "gone.c16").string();
    EXPECT_EQ(r.out.substr(0, line.size()), line) << r.out;
    EXPECT_TRUE(contains(r.out, "**press enter to exit**"));
    EXPECT_FALSE(fs::exists(fs::path(work.path()) / "out"));
}

// In a run of several files, a file whose whole name is an extension has no
// sub-folder name; alone, it still gets a readable prefix.
TEST(ParseEndToEnd, NameThatIsOnlyAnExtension) {
    TempDir work;
    const fs::path w = work.path();
    writeBytes(w / "in" / ".spr", sprFile({Frame::filled(1, 1, 10)}));
    writeBytes(w / "in" / "ok.spr", sprFile({Frame::filled(1, 1, 10)}));

    ProcessResult r = parse(work, {"in/.spr", "-o", "alone"});
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_EQ(filesBelow(w / "alone"), std::vector<std::string>{"unnamed-00.png"});

    r = parse(work, {"in/.spr", "in/ok.spr", "-o", "both"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_TRUE(contains(r.out, logged("Could not get sprite name without extension for path: " + (w / "in" / ".spr").string())));
    EXPECT_EQ(filesBelow(w / "both"), std::vector<std::string>{"ok/ok-spr-00.png"});
}

// The samples shipped in examples/ parse, as the README's run command does.
TEST(ParseEndToEnd, ShippedSamples) {
    TempDir work;
    const std::string examples = std::string(RODODIRU_SOURCE_DIR) + "/examples/";
    const ProcessResult r = parse(work, {examples + "walker.spr", examples + "ball_555.s16", examples + "ball_565.s16",
                                         examples + "flame.c16", examples + "garden.blk", "-o", "parsed"});
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    const std::vector<std::string> files = filesBelow(fs::path(work.path()) / "parsed");
    EXPECT_EQ(files.size(), 6u + 8u + 8u + 8u + 1u);
    // The same picture in both encodings.
    EXPECT_EQ(loadPng(fs::path(work.path()) / "parsed" / "ball_555" / "ball_555-s16-03.png").width(),
              loadPng(fs::path(work.path()) / "parsed" / "ball_565" / "ball_565-s16-03.png").width());
}

// Output that cannot be written: a file where a sub-folder belongs fails that
// file only; a folder where frame 1 belongs stops its file after frame 0.
TEST(ParseEndToEnd, OutputThatCannotBeWritten) {
    TempDir work;
    const fs::path w = work.path();
    writeBytes(w / "a.c16", c16File({Frame::filled(1, 1, RED)}));
    writeBytes(w / "b.c16", c16File({Frame::filled(1, 1, RED)}));
    writeBytes(w / "out" / "a", Bytes{1, 2, 3});

    ProcessResult r = parse(work, {"a.c16", "b.c16", "-o", "out"});
    EXPECT_EQ(r.exitStatus, 1) << r.out;
    EXPECT_TRUE(contains(r.out, logged("Error 1004: Output path '" + (w / "out" / "a").string() + "/' is not a directory")))
        << r.out;
    EXPECT_EQ(filesBelow(w / "out"), (std::vector<std::string>{"a", "b/b-c16-00.png"}));

    std::vector<Frame> frames;
    for (int i = 0; i < 40; ++i) frames.push_back(Frame::filled(2, 2, RED));
    writeBytes(w / "s.s16", s16File(1, frames));
    fs::create_directories(w / "frames" / "s-01.png");
    r = parse(work, {"s.s16", "-o", "frames"});
    EXPECT_EQ(r.exitStatus, 1) << r.out;
    const std::string line =
        "Failed writing image 1 to '" + (w / "frames" / "s-01.png").string() + "'; NotAFileException: ";
    EXPECT_EQ(r.out.substr(0, line.size()), line) << r.out;
    EXPECT_EQ(filesBelow(w / "frames"), std::vector<std::string>{"s-00.png"});
}

// A frame of width or height 0 cannot be a PNG: each such frame is reported
// and the file counts as failed, but every other frame is written under its
// own number, alone or among other files.
TEST(ParseEndToEnd, EmptyFramesAreReportedAndTheOthersWritten) {
    TempDir work;
    const fs::path w = work.path();
    // The report's example: an empty frame, then a 1x1 one.
    writeBytes(w / "zero.spr", sprFile({Frame{0, 0, {}}, Frame{1, 1, {10}}}));
    writeBytes(w / "mixed.spr", sprFile({Frame{2, 1, {10, 20}}, Frame{3, 0, {}}, Frame{1, 1, {30}}, Frame{0, 2, {}}}));
    writeBytes(w / "ok.spr", sprFile({Frame{1, 1, {10}}}));
    const auto failedLine = [&](int index, const fs::path& image, const std::string& size) {
        return logged("Failed writing image " + std::to_string(index) + " to '" + image.string() +
                      "'; ImageEncodeException: Failed to encode PNG image: an image of " + size + " pixels is empty");
    };

    ProcessResult r = parse(work, {"zero.spr", "-o", "alone"});
    EXPECT_EQ(r.exitStatus, 1) << r.out;  // 1004, mapped
    EXPECT_EQ(r.out, failedLine(0, w / "alone" / "zero-00.png", "0x0"));
    EXPECT_EQ(filesBelow(w / "alone"), std::vector<std::string>{"zero-01.png"});
    const Bitmap one = loadPng(w / "alone" / "zero-01.png");
    ASSERT_EQ(one.width(), 1);
    ASSERT_EQ(one.height(), 1);
    EXPECT_EQ(alpha(one.get(0, 0)), 255);

    r = parse(work, {"mixed.spr", "ok.spr", "-o", "several", "--progress"});
    EXPECT_EQ(r.exitStatus, 1) << r.out;
    const fs::path out = w / "several";
    EXPECT_TRUE(contains(r.out, failedLine(1, out / "mixed" / "mixed-spr-01.png", "3x0"))) << r.out;
    EXPECT_TRUE(contains(r.out, failedLine(3, out / "mixed" / "mixed-spr-03.png", "0x2"))) << r.out;
    EXPECT_TRUE(r.out.ends_with("\n" + logged("Failed to parse 1/2 sprites successfully"))) << r.out;
    EXPECT_EQ(filesBelow(out), (std::vector<std::string>{"mixed/mixed-spr-00.png", "mixed/mixed-spr-02.png",
                                                         "ok/ok-spr-00.png"}));
    EXPECT_EQ(loadPng(out / "mixed" / "mixed-spr-00.png").width(), 2);
    EXPECT_EQ(loadPng(out / "mixed" / "mixed-spr-02.png").width(), 1);
}

// --stitch-c1e stitches a single input only: with two it is dropped, once.
TEST(ParseEndToEnd, StitchC1eNeedsOneFile) {
    TempDir work;
    const fs::path w = work.path();
    writeBytes(w / "a.s16", s16File(1, {Frame::filled(1, 1, RED)}));
    writeBytes(w / "b.s16", s16File(1, {Frame::filled(1, 1, RED)}));
    const ProcessResult r = parse(work, {"a.s16", "b.s16", "--stitch-c1e", "-o", "out"});
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), logged("Cannot use stitch-c1e flag with more than one sprite"));
    EXPECT_EQ(filesBelow(w / "out"), (std::vector<std::string>{"a/a-s16-00.png", "b/b-s16-00.png"}));
}

// A file named back.spr is the C1 world map: its 58 x 8 tiles of 144 x 150,
// stored column by column, become one image.
TEST(ParseEndToEnd, C1WorldMapIsStitched) {
    TempDir work;
    std::vector<Frame> tiles;
    for (std::uint32_t column = 0; column < 58; ++column) {
        for (std::uint32_t row = 0; row < 8; ++row) {
            tiles.push_back(Frame::filled(144, 150, column == 57 && row == 7 ? 10 : 0));
        }
    }
    writeBytes(fs::path(work.path()) / "back.spr", sprFile(tiles));
    const ProcessResult r = parse(work, {"back.spr", "-o", "map"});
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_EQ(filesBelow(fs::path(work.path()) / "map"), std::vector<std::string>{"back-stitched.png"});
    const Bitmap map = loadPng(fs::path(work.path()) / "map" / "back-stitched.png");
    ASSERT_EQ(map.width(), 8352);
    ASSERT_EQ(map.height(), 1200);
    // The map is read with black kept opaque; only the last tile has colour.
    EXPECT_EQ(rgba(map, 0, 0), (std::vector<int>{0, 0, 0, 255}));
    EXPECT_EQ(map.get(8351, 1199), map.get(57 * 144, 7 * 150));
    EXPECT_NE(map.get(8351, 1199), map.get(57 * 144 - 1, 7 * 150 - 1));
}

// With --progress into a pipe only the summary closes the run: the file's
// progress line, redrawn in place on a terminal, is left out.
TEST(ParseEndToEnd, ProgressDisplayAndSummary) {
    TempDir work;
    writeBytes(fs::path(work.path()) / "a.c16", c16File({Frame::filled(1, 1, RED), Frame::filled(1, 1, RED)}));
    const ProcessResult r = parse(work, {"a.c16", "--progress"});
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_EQ(r.out, logged("Parsed 1 sprites successfully"));
}
