// A compile keeps each frame apart from the heap its picture was decoded in
// (compilers::FrameKeeper), with a memory limit and without one. Left in the
// heap, the frames of a run without a limit pushed every later picture's
// file and pixels into memory never touched before: compiling a folder of
// tiny pictures took a quarter more peak memory and half as much system
// time again, and every other test still passed. The test build's program
// runs without a limit (its sanitizers reserve more than any limit leaves);
// it stops where a frame has been moved into a block of its own
// (platform::STOP_FRAME_KEPT).
//
// The blocks hold no more than the frames still to come, and a block that
// cannot be had fails its frame, and so the compile, rather than leave the
// frame in the heap: each of these, undone alone, once passed every other
// test.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "common/util/StringUtil.h"
#include "dededidid/sprite/cli/OutputFixtures.h"
#include "dededidid/sprite/compilers/SpriteCompiler.h"
#include "platform/Process.h"
#include "support/ChildProcess.h"

using namespace ziredoro::test;
using namespace ziredoro::test::outputs;
namespace fs = std::filesystem;

namespace {

const char* const WRITERS_OF_FRAMES[] = {"SPR", "S16", "C16"};

// `count` tiny pictures in `folder`, in input order.
void writeTinyPictures(const std::string& folder, int count) {
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i)
        writePng(folder + "/walker-" + std::to_string(1000 + i) + ".png", 8, static_cast<std::uint8_t>(7 * i));
}

}  // namespace

// Every writer of frames, before the sprite is put together: the run stops
// with nothing written, and then ends as ever.
TEST(CompileKeptFrames, EveryWriterOfFramesKeepsThemApartWithoutALimit) {
    TempDir work;
    fs::create_directories(work / "pictures");
    for (int i = 0; i < 3; ++i) writePng(work / ("pictures/walker-" + std::to_string(i) + ".png"), 8, 40 * i);
    for (const std::string type : WRITERS_OF_FRAMES) {
        fs::remove_all(work / "out");
        fs::create_directories(work / "out");
        ChildProcess run(work.path(), {"compile", type, "out/walker", "pictures"},
                         {{STOP_AT_POINT, ziredoro::platform::STOP_FRAME_KEPT}});
        ASSERT_TRUE(run.waitUntilStopped()) << type << ": no frame was kept apart\n" << run.output();
        EXPECT_EQ(entriesOf(work / "out"), std::vector<std::string>{}) << type;
        run.signal(SIGCONT);
        const ChildProcess::End end = run.waitForEnd();
        EXPECT_EQ(end.exitStatus, 0) << type << "\n" << run.output();
        EXPECT_EQ(filesBelow(work / "out").size(), 1u) << type;
    }
}

// A block holds no more than the frames still to come: a compile of 300
// pictures of 8 x 8 takes a block of their size, a few tens of KiB. Sized
// for as many such frames as fill 4 MiB, the block took 4 MiB for any
// sprite, however small: under a memory limit a mapping of its own, that
// much less for the rest of the run. The sanitized program here refuses any
// single allocation of 1 MiB or more, with no limit set (it cannot run under
// one).
TEST(CompileKeptFrames, TinyPicturesTakeABlockOfTheirSize) {
    if (!SANITIZED) GTEST_SKIP() << "only the sanitized program refuses large allocations without a limit";
    TempDir work;
    writeTinyPictures(work / "pictures", 300);
    for (const std::string type : WRITERS_OF_FRAMES) {
        fs::remove_all(work / "out");
        fs::create_directories(work / "out");
        const ProcessResult run =
            runProgram(work.path(), {"compile", type, "out/walker", "pictures"}, "",
                       {{"ASAN_OPTIONS", "allocator_may_return_null=1:max_allocation_size_mb=1:detect_leaks=0"}});
        EXPECT_EQ(run.exitStatus, 0) << type << "\n" << run.out << run.err;
        EXPECT_EQ(filesBelow(work / "out"),
                  std::vector<std::string>{"walker." + ziredoro::common::util::asciiLower(type)});
    }
}

// A block that cannot be had fails its frame for want of memory, and the
// compile with it: the run names its sprite, out of memory, and writes
// nothing. It never goes on with the frame left in the heap, which needs
// less: such a run worked under a limit too tight for the block and ran out
// of memory under larger ones that let it have the block (5,000 pictures of
// 8 x 8: it worked at --data 7,000 KiB and failed from 8,500 to 10,250). The
// test build's seam refuses every block, as the system would.
TEST(CompileKeptFrames, ARefusedBlockFailsTheCompile) {
    TempDir work;
    writeTinyPictures(work / "pictures", 3);
    for (const std::string type : WRITERS_OF_FRAMES) {
        fs::remove_all(work / "out");
        fs::create_directories(work / "out");
        const ProcessResult run =
            runProgram(work.path(), {"compile", type, "out/walker", "pictures"}, "",
                       {{ziredoro::dededidid::sprite::compilers::FRAME_BLOCKS_REFUSED_ENTRY, "1"}});
        EXPECT_EQ(run.exitStatus, 1) << type << "\n" << run.out << run.err;
        const std::string sprite = work / ("out/walker." + ziredoro::common::util::asciiLower(type));
        EXPECT_TRUE(hasLine(splitLines(run.out),
                            "Error 1: Failed to compile sprite '" + sprite + "' with error: out of memory"))
            << type << "\n" << run.out << run.err;
        EXPECT_EQ(entriesOf(work / "out"), std::vector<std::string>{}) << type;
    }
}
