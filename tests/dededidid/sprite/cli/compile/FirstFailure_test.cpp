// compile keeps, of the pictures that cannot be used, only the first in
// input order, and looks at no picture after it: that one ends the compile
// as it would if the pictures were taken one after another. Looking at every
// picture and keeping each one's failure read and decoded the pictures
// after it for nothing (and, once the heap was full, kept a failure for
// each of thousands of pictures), and every other test still passed: they
// only read the line, which names the first failure either way.
//
// The run is of the program as users build it, under strace, which lists
// the files it opens, on one processor under a data limit that refuses it
// nothing it needs: there the pool has no thread of its own and the thread
// that waits on it takes the pictures one at a time, in input order, so
// that which pictures are opened is fixed.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "dededidid/sprite/cli/LimitRuns.h"
#include "dededidid/sprite/cli/OutputFixtures.h"
#include "support/Strace.h"

using namespace ziredoro::test;
using namespace ziredoro::test::outputs;
using namespace ziredoro::test::limits;

namespace {

namespace fs = std::filesystem;

// A data limit far above anything a compile of a few tiny pictures needs.
constexpr std::size_t GENEROUS_KIB = 1024 * 1024;

struct TracedRun {
    ProcessResult result;
    std::vector<std::string> opened;  // the paths of the openat calls, in turn
};

// Runs the user build in `work` on one of this process's processors, under
// GENEROUS_KIB of data, listing the files it opens.
TracedRun runOnOneProcessor(const TempDir& work, const std::vector<std::string>& arguments) {
    const std::string trace = work / "opens.txt";
    ProcessOptions options;
    options.workingDirectory = work.path();
    options.program = "/usr/bin/taskset";
    options.arguments = {"-c", processorList(ownProcessors(), 0, 1),
                         "/usr/bin/strace", "-f", "-qq", "--seccomp-bpf", "-e", "trace=openat", "-o", trace,
                         "/usr/bin/prlimit", "--data=" + std::to_string(GENEROUS_KIB * 1024),
                         programForMemoryLimits()};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.timeout = std::chrono::minutes(2);
    TracedRun run;
    run.result = runProcess(options);
    for (const TracedCall& call : straceLog(trace)) {
        if (call.line.find("openat(") != std::string::npos && !call.strings.empty())
            run.opened.push_back(call.strings.front());
    }
    return run;
}

}  // namespace

// Twelve pictures, the fifth and the ninth of which are no PNG: the fifth is
// named, the four before it and it are opened once each, and none after it
// is opened, the ninth neither.
TEST(CompileFirstFailure, NoPictureAfterTheFirstThatFailsIsOpened) {
    const std::string program = programForMemoryLimits();
    if (program.empty()) GTEST_SKIP() << "no program without sanitizers in this build";
    TempDir work;
    fs::create_directories(work / "pictures");
    fs::create_directories(work / "out");
    std::vector<std::string> pictures;
    for (int i = 0; i < 12; ++i) {
        pictures.push_back(work / ("pictures/walker-" + std::to_string(10 + i) + ".png"));
        if (i == 4 || i == 8) {
            writeBytes(pictures.back(), Bytes{0x89, 'P', 'N', 'G', 1, 2, 3});
        } else {
            writePng(pictures.back(), 8, static_cast<std::uint8_t>(20 * i));
        }
    }
    const TracedRun run = runOnOneProcessor(work, {"compile", "C16", "out/walker", "pictures"});

    EXPECT_EQ(run.result.exitStatus, 1) << run.result.out << run.result.err;
    const std::vector<std::string> lines = splitLines(run.result.out);
    ASSERT_FALSE(lines.empty()) << run.result.err;
    EXPECT_EQ(lines.front().rfind("Error 1008: Failed to load image '" + pictures[4] + "' with error: ", 0), 0u)
        << lines.front();
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const auto times = std::count(run.opened.begin(), run.opened.end(), pictures[i]);
        EXPECT_EQ(times, i <= 4 ? 1 : 0) << pictures[i] << " opened " << times << " times";
    }
    EXPECT_EQ(entriesOf(work / "out"), std::vector<std::string>{});
}
