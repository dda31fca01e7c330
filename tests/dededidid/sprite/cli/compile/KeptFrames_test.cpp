// A compile keeps each frame apart from the heap its picture was decoded in
// (compilers::FrameKeeper), with a memory limit and without one. Left in the
// heap, the frames of a run without a limit pushed every later picture's
// file and pixels into memory never touched before: compiling a folder of
// tiny pictures took a quarter more peak memory and half as much system
// time again, and every other test still passed. The test build's program
// runs without a limit (its sanitizers reserve more than any limit leaves);
// it stops where a frame has been moved into a block of its own
// (platform::STOP_FRAME_KEPT).

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "dededidid/sprite/cli/OutputFixtures.h"
#include "platform/Process.h"
#include "support/ChildProcess.h"

using namespace ziredoro::test;
using namespace ziredoro::test::outputs;
namespace fs = std::filesystem;

// Every writer of frames, before the sprite is put together: the run stops
// with nothing written, and then ends as ever.
TEST(CompileKeptFrames, EveryWriterOfFramesKeepsThemApartWithoutALimit) {
    TempDir work;
    fs::create_directories(work / "pictures");
    for (int i = 0; i < 3; ++i) writePng(work / ("pictures/walker-" + std::to_string(i) + ".png"), 8, 40 * i);
    for (const std::string type : {"SPR", "S16", "C16"}) {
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
