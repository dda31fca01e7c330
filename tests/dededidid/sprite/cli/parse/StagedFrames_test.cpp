// What parse holds of a sprite's frames: each frame's PNG goes into its
// temporary file beside its target as soon as it is encoded, a window of
// frames at a time, and the frames are renamed into place only once the
// whole sprite has decoded. So a sprite of many frames never holds its PNGs
// in memory, and one that turns out broken leaves nothing.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "dededidid/sprite/cli/LimitRuns.h"
#include "dededidid/sprite/cli/OutputFixtures.h"
#include "platform/Process.h"
#include "support/ChildProcess.h"
#include "support/RunProcess.h"

using namespace ziredoro::test;
using namespace ziredoro::test::outputs;
namespace fs = std::filesystem;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The program's arguments run on one processor (where the pool has two
// threads, a window four frames), so that a sprite of a few dozen frames has
// several windows on any machine.
std::vector<std::string> onOneProcessor(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> all = {"-c", limits::processorList(limits::ownProcessors(), 0, 1), program};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return all;
}

const std::string TASKSET = "/usr/bin/taskset";

// The target a temporary file ".<name>.XXXXXX.tmp" was made for.
std::string targetOf(const std::string& temporary) {
    return temporary.substr(1, temporary.size() - 1 - std::string(".XXXXXX.tmp").size());
}

}  // namespace

// A sprite whose last frame is cut short: its first frames are already in
// their temporary files (the run stops itself as the first of them has its
// bytes) before the reader gets to the damage. The damage then fails the
// sprite as ever, and neither a frame, a temporary file nor the folder the
// run made for the frames stays.
TEST(ParseStagedFrames, FramesAreOnDiskBeforeTheSpriteHasDecoded) {
    TempDir work;
    Bytes broken = s16Of(5, 40, 16);
    broken.resize(broken.size() - 10);
    writeBytes(work / "parade.s16", broken);
    fs::create_directories(work / "out");

    ChildProcess run(work.path(), onOneProcessor(RODODIRU_BIN, {"parse", "parade.s16", "-o", "out", "-p", "frames/parade-"}),
                     {{STOP_AT, std::to_string(STEPS_PER_WRITE)}}, TASKSET);
    ASSERT_TRUE(run.waitUntilStopped()) << "no frame was written before the sprite decoded\n" << run.output();
    const std::vector<std::string> waiting = entriesOf(work / "out/frames");
    EXPECT_FALSE(waiting.empty());
    for (const std::string& name : waiting) {
        EXPECT_TRUE(isTemporaryFileName(name)) << name;
        EXPECT_TRUE(targetOf(name).starts_with("parade-")) << name;
    }
    run.signal(SIGCONT);
    const ChildProcess::End end = run.waitForEnd();
    EXPECT_EQ(end.exitStatus, 1) << run.output();
    EXPECT_TRUE(contains(run.output(), "Error 1008: Failed to parse '" + (work / "parade.s16") +
                                           "'; NotEnoughBytesException: "))
        << run.output();
    EXPECT_EQ(entriesOf(work / "out"), std::vector<std::string>{});
}

// Stopped once a window of frames is written: the window's PNGs wait whole in
// their temporary files, none in place, and they are exactly the frames the
// run puts in place at its end.
TEST(ParseStagedFrames, AWindowWaitsWholeInItsTemporaryFiles) {
    TempDir work;
    writeBytes(work / "parade.s16", s16Of(8, 12, 24));
    ChildProcess run(work.path(), onOneProcessor(RODODIRU_BIN, {"parse", "parade.s16", "-o", "out"}),
                     {{STOP_AT_POINT, ziredoro::platform::STOP_FRAMES_WINDOW_WRITTEN}}, TASKSET);
    ASSERT_TRUE(run.waitUntilStopped()) << run.output();
    std::map<std::string, Bytes> waiting;
    for (const std::string& name : entriesOf(work / "out")) {
        ASSERT_TRUE(isTemporaryFileName(name)) << "in place before the sprite decoded: " << name;
        waiting[targetOf(name)] = readBytes(work / ("out/" + name));
    }
    ASSERT_FALSE(waiting.empty());
    EXPECT_LT(waiting.size(), 12u);
    run.signal(SIGCONT);
    EXPECT_EQ(run.waitForEnd().exitStatus, 0) << run.output();
    EXPECT_EQ(entriesOf(work / "out").size(), 12u);
    for (const auto& [name, bytes] : waiting) EXPECT_EQ(readBytes(work / ("out/" + name)), bytes) << name;
}

// The program as users run it, on one processor, under a data limit that
// leaves room for the sprite's file (36 MB, held while it decodes) and a
// window of its frames, but not for its 200 PNGs of about 220 KB each beside
// it: it parses the sprite, into the same frames as without a limit. (It
// works from about 40 MiB on; holding the PNGs until the end took 86 MiB.)
TEST(ParseStagedFrames, ManyFramesParseUnderALimitBelowTheirPngs) {
    constexpr std::size_t LIMIT_MIB = 62;
    TempDir work;
    writeBytes(work / "parade.s16", limits::noisyS16(17, 200, 300));
    const std::string program = limits::programForMemoryLimits();
    const ProcessResult free = runProgram(work.path(), {"parse", "parade.s16", "-o", "free"}, "", {}, program);
    ASSERT_EQ(free.exitStatus, 0) << free.out << free.err;
    std::uintmax_t pngBytes = 0;
    for (const auto& [name, bytes] : contentsBelow(work / "free")) pngBytes += bytes.size();
    ASSERT_GT(pngBytes, std::uintmax_t{40} << 20) << "the frames must be noisy enough";

    const std::string limit = "--data=" + std::to_string(LIMIT_MIB << 20);
    const ProcessResult limited = runProgram(
        work.path(),
        onOneProcessor("/usr/bin/prlimit", {limit, program, "parse", "parade.s16", "-o", "limited"}), "", {}, TASKSET);
    EXPECT_EQ(limited.exitStatus, 0) << limited.out << limited.err;
    EXPECT_FALSE(contains(limited.out, "out of memory")) << limited.out;
    EXPECT_TRUE(contentsBelow(work / "limited") == contentsBelow(work / "free"));
}
