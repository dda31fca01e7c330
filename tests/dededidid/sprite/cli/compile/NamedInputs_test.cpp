// compile leaves out the inputs that are no image it reads; a file named on
// the command line that is left out gets one line saying so, while the files
// a folder or a pattern brings in are left out quietly.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dededidid/sprite/cli/compile/CompileTestSupport.h"

using namespace ziredoro::test;
using namespace ziredoro::test::compile;
using ziredoro::dededidid::sprite::util::SpriteType;
namespace fs = std::filesystem;

namespace {

class NamedInputsTest : public ::testing::Test {
protected:
    TempDir work;

    std::string at(const std::string& relative) const { return work.path() + "/" + relative; }

    std::string skipped(const std::string& relative) const {
        return "Skipping '" + at(relative) + "': only .png, .bmp and .gif images are read";
    }
};

const Bitmap WALKER = imageOf(2, 1, {RED, BLUE});
const Bitmap FLAME = imageOf(1, 2, {GREEN, TEAL});

}  // namespace

TEST_F(NamedInputsTest, ANamedFileThatIsNoImageIsMentioned) {
    writePng(at("walker.png"), WALKER);
    writePng(at("FLAME.PNG"), FLAME);
    writeBytes(at("walker.spr"), {1, 2, 3});
    writeBytes(at("x.s16"), {4, 5, 6});
    writeBytes(at("notes"), {'x'});
    writeBytes(at("[1].txt"), {'x'});
    writeBytes(at("frames/notes.txt"), {'x'});
    writeBytes(at("frames/ball.psd"), {'8', 'B', 'P', 'S'});
    writePng(at("frames/ball.png"), FLAME);

    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> lines;  // the whole output
        std::string written;             // relative; empty: nothing
        std::vector<Bitmap> frames;
    };
    const std::vector<Case> cases = {
        // "-o" typed by habit: it becomes the output name and the sprite meant as output an input
        {{"compile", "S16", "-o", "x.s16", "walker.png"},
         {skipped("x.s16"), "Wrote S16 sprite to " + at("-o.s16")},
         "-o.s16",
         {WALKER}},
        {{"compile", "C16", "walk", "walker.png", "walker.spr", "FLAME.PNG"},
         {skipped("walker.spr"), "Wrote C16 sprite to " + at("walk.c16")},
         "walk.c16",
         {WALKER, FLAME}},
        // each named file once, in the order named; a name with wildcard characters is a name
        {{"compile", "C16", "walk", "notes", "walker.png", "[1].txt", "notes"},
         {skipped("notes"), skipped("[1].txt"), "Wrote C16 sprite to " + at("walk.c16")},
         "walk.c16",
         {WALKER}},
        // what a folder or a pattern brings in is filtered without a word
        {{"compile", "C16", "walk", "frames"}, {"Wrote C16 sprite to " + at("walk.c16")}, "walk.c16", {FLAME}},
        {{"compile", "C16", "walk", "frames/*"}, {"Wrote C16 sprite to " + at("walk.c16")}, "walk.c16", {FLAME}},
        {{"compile", "C16", "walk", "walker.*"}, {"Wrote C16 sprite to " + at("walk.c16")}, "walk.c16", {WALKER}},
        // nothing left: the lines, then the refusal
        {{"compile", "C16", "walk", "walker.spr", "frames/notes.txt"},
         {skipped("walker.spr"), skipped("frames/notes.txt"), "Error 1001: No valid images found",
          "**press enter to exit**"},
         "",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        fs::remove(at("walk.c16"));
        fs::remove(at("-o.s16"));
        const ProcessResult r = runProgram(work.path(), c.arguments);
        EXPECT_EQ(r.exitStatus, c.written.empty() ? 1 : 0) << r.out;
        EXPECT_EQ(splitLines(r.out), c.lines);
        if (c.written.empty()) {
            EXPECT_FALSE(fs::exists(at("walk.c16")));
        } else {
            const SpriteType type = SpriteType::fromString(fs::path(c.written).extension().string().substr(1));
            EXPECT_EQ(readSprite(at(c.written), type), c.frames);
        }
    }
    // The sprite named by mistake as an input is left as it was.
    EXPECT_EQ(readBytes(at("x.s16")), (Bytes{4, 5, 6}));
}
