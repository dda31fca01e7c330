// Runs under the tightest memory limits, where nothing but the work and the
// program's own heap may take memory. oneTBB's objects come from that heap
// (platform/TbbAllocation.cpp): its scalable allocator, libtbbmalloc, which
// takes memory in mappings of a megabyte that it keeps for itself, is never
// loaded, with or without a limit. On one processor a run that works under a
// limit then works under every larger one: with libtbbmalloc the room left
// for the work moved in steps of a megabyte, and runs failed in bands of a
// megabyte above limits that worked.

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "common/coroutines/MapAsync.h"
#include "dededidid/sprite/cli/LimitRuns.h"
#include "dededidid/sprite/cli/OutputFixtures.h"
#include "support/Strace.h"

using namespace ziredoro::test;
using namespace ziredoro::test::outputs;
using namespace ziredoro::test::limits;

namespace {

namespace fs = std::filesystem;

// The search for the smallest limit that works starts at FROM_KIB (where no
// run can work) and steps up STEP_KIB at a time; every limit from the
// smallest to SPAN_KIB above it is then run REPEATS times.
constexpr std::size_t FROM_KIB = 1000;
constexpr std::size_t STEP_KIB = 250;
constexpr std::size_t SPAN_KIB = 3000;
constexpr int REPEATS = 2;
// No limit under which the parse could fail for want of anything but memory
// lies above this.
constexpr std::size_t SEARCH_END_KIB = 64 * 1024;

// 600 small sprites of four noisy 64 x 64 frames each, in one folder.
const TempDir& smallSprites() {
    static const TempDir folder;
    static const bool written = [] {
        for (std::uint32_t i = 0; i < 600; ++i)
            writeBytes(folder / ("sprite-" + std::to_string(1000 + i) + ".s16"), noisyS16(300 + i, 4, 64));
        return true;
    }();
    static_cast<void>(written);
    return folder;
}

}  // namespace

// libtbbmalloc is never opened, by any command, with or without a limit: the
// openat calls of the whole run, as strace sees them, never name it.
TEST(TightLimitsTest, TheScalableAllocatorIsNeverLoaded) {
    TempDir inputs;
    writeBytes(inputs / "sprites/walker.s16", s16Of(7, 3, 16));
    writeBytes(inputs / "sprites/flame.s16", s16Of(40, 2, 12));
    fs::create_directories(inputs / "pictures");
    writePng(inputs / "pictures/walker-0.png", 8, 60);
    writePng(inputs / "pictures/walker-1.png", 8, 90);
    struct Case {
        std::string label;
        std::vector<std::string> arguments;  // writing into "out"
    };
    const std::vector<Case> cases = {
        {"parse", {"parse", inputs / "sprites", "-o", "out"}},
        {"compile", {"compile", "C16", "out/walker", inputs / "pictures"}},
        {"convert-sprite", {"convert-sprite", "C16", inputs / "sprites", "-o", "out"}},
    };
    // The program users build and the test build's; the sanitizers take far
    // more memory than any limit leaves, so only the first runs under one.
    const std::vector<std::string> programs = {programForMemoryLimits(), RODODIRU_BIN};
    for (const Case& c : cases) {
        for (const std::string& program : programs) {
            for (const bool limited : {false, true}) {
                if (limited && program != programForMemoryLimits()) continue;
                const std::string label = c.label + " of " + program + (limited ? " under a limit" : "");
                TempDir work;
                fs::create_directories(work / "out");
                ProcessOptions options;
                options.program = "/usr/bin/strace";
                options.arguments = {"-f", "-qq", "-e", "trace=openat", "-o", work / "openat.txt"};
                if (limited) options.arguments.insert(options.arguments.end(), {"/usr/bin/prlimit", "--data=67108864"});
                options.arguments.push_back(program);
                options.arguments.insert(options.arguments.end(), c.arguments.begin(), c.arguments.end());
                options.workingDirectory = work.path();
                const ProcessResult run = runProcess(options);
                EXPECT_EQ(run.exitStatus, 0) << label << "\n" << run.out << run.err;
                EXPECT_FALSE(filesBelow(work / "out").empty()) << label;
                // The paths opened, a line each.
                std::string opened;
                for (const TracedCall& call : straceLog(work / "openat.txt"))
                    for (const std::string& string : call.strings) opened += string + "\n";
                // The trace saw the run's own files, so it saw the whole run.
                EXPECT_NE(opened.find("libtbb.so"), std::string::npos) << label << "\n" << opened;
                EXPECT_NE(opened.find(inputs.path()), std::string::npos) << label << "\n" << opened;
                EXPECT_EQ(opened.find("libtbbmalloc"), std::string::npos) << label << "\n" << opened;
            }
        }
    }
}

// The test programs link the same answers: the pool runs here without it.
TEST(TightLimitsTest, ThePoolOfATestProgramRunsWithoutTheScalableAllocator) {
    const std::vector<int> squares =
        ziredoro::common::coroutines::mapAsync(std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}, [](int n) { return n * n; });
    EXPECT_EQ(squares, (std::vector<int>{1, 4, 9, 16, 25, 36, 49, 64}));
    const std::string maps = readText("/proc/self/maps");
    EXPECT_NE(maps.find("libtbb.so"), std::string::npos);
    EXPECT_EQ(maps.find("libtbbmalloc"), std::string::npos) << maps;
}

// parse of a folder of 600 small sprites on one processor works under every
// limit from the smallest under which it works to SPAN_KIB above it, each
// run twice, writing exactly the files of a run without a limit.
TEST(TightLimitsTest, ParseOfManySmallSpritesWorksUnderEveryLimitAboveTheSmallest) {
    const std::vector<std::string> arguments = {"parse", smallSprites().path(), "-o", "out"};
    const LimitedOutcome unlimited = runLimited({processorList(ownProcessors(), 0, 1), "--data", 0}, arguments);
    ASSERT_EQ(unlimited.status, 0) << unlimited.output;
    ASSERT_EQ(unlimited.files.size(), 2400u);

    // The smallest limit that works, stepping up from one under which no run
    // can work.
    const std::optional<std::size_t> found =
        smallestThatWorks("--data", FROM_KIB, STEP_KIB, STEP_KIB, SEARCH_END_KIB, arguments);
    ASSERT_TRUE(found);
    const std::size_t smallest = *found;

    std::vector<PlannedRun> plan;
    for (std::size_t kib = smallest; kib <= smallest + SPAN_KIB; kib += STEP_KIB)
        for (int again = 0; again < REPEATS; ++again) plan.push_back({1, kib});
    const std::vector<LimitedOutcome> outcomes = runAll(plan, "--data", arguments);
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const std::string label = "--data=" + std::to_string(plan[i].kib) + " KiB, " + std::to_string(smallest) +
                                  " KiB the smallest that works";
        EXPECT_EQ(outcomes[i].status, 0) << label << "\n" << outcomes[i].output;
        EXPECT_TRUE(outcomes[i].status != 0 || outcomes[i].files == unlimited.files)
            << label << ": other files than without a limit";
    }
    std::cout << "parse of 600 small sprites on one processor: works from " << smallest << " KiB of --data\n";
}

// A sprite of many small frames whose memory runs out while its frames are
// encoded fails as any file that runs out of memory does, under every limit
// from one under which nothing can work up to the smallest that works, and
// the first frame that cannot be made ends it: one line at most names a
// frame, where each frame after it that ran out of memory too had a line of
// its own. Each frame that could not be encoded kept its failure until the
// sprite was done, and once the heap was full the C++ runtime took each from
// its small reserve for such failures: a few hundred frames in, that was
// gone too, and the run ended by SIGABRT ("terminate called after throwing
// an instance of 'std::bad_alloc'").
TEST(TightLimitsTest, ASpriteOfManyFramesThatRunsOutOfMemoryEndsWithItsFailure) {
    constexpr std::size_t FINE_STEP_KIB = 100;
    TempDir inputs;
    writeBytes(inputs / "sparks.s16", noisyS16(71, 10000, 2));
    const std::vector<std::string> arguments = {"parse", inputs / "sparks.s16", "-o", "out"};
    const std::optional<std::size_t> found =
        smallestThatWorks("--data", FROM_KIB, FINE_STEP_KIB, FINE_STEP_KIB, SEARCH_END_KIB, arguments);
    ASSERT_TRUE(found);
    std::vector<PlannedRun> plan;
    for (std::size_t kib = FROM_KIB; kib < *found; kib += FINE_STEP_KIB) plan.push_back({1, kib});
    const std::vector<LimitedOutcome> outcomes = runAll(plan, "--data", arguments);
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const std::string label = "--data=" + std::to_string(plan[i].kib) + " KiB";
        EXPECT_EQ(outcomes[i].status, 1) << label << "\n" << outcomes[i].output;
        EXPECT_NE(outcomes[i].output.find("out of memory"), std::string::npos) << label << "\n" << outcomes[i].output;
        std::size_t frameLines = 0;
        for (const std::string& line : splitLines(outcomes[i].output))
            if (line.find("Failed writing image") != std::string::npos) ++frameLines;
        EXPECT_LE(frameLines, 1u) << label << "\n" << outcomes[i].output.substr(0, 2000);
    }
}
