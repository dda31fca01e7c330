// Whole runs on two processors that count, under strace, how many times
// each input is opened: once for each attempt at it. A file is done again
// alone only under a memory limit, only when it ran out of memory (never
// because its name says so), and once a sprite has run out of memory alone,
// those at least as large are done alone at once, with no first attempt
// beside others.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dededidid/sprite/cli/LimitRuns.h"
#include "dededidid/sprite/cli/OutputFixtures.h"
#include "support/Strace.h"

using namespace ziredoro::test;
using namespace ziredoro::test::outputs;
using namespace ziredoro::test::limits;

namespace {

struct TracedOutcome {
    ProcessResult result;
    std::vector<std::string> opened;  // the paths of the openat calls, in turn
};

// Runs `program` in `work` on two of this process's processors under
// strace, under a data limit of `kib` KiB (none for 0).
TracedOutcome runTraced(const TempDir& work, const std::string& program, std::size_t kib,
                        const std::vector<std::string>& arguments,
                        const std::map<std::string, std::optional<std::string>>& environment = {},
                        std::vector<std::string>* renames = nullptr) {
    const std::string trace = work / "opens.txt";
    ProcessOptions options;
    options.workingDirectory = work.path();
    options.program = "/usr/bin/taskset";
    options.arguments = {"-c", processorList(ownProcessors(), 0, 2), "/usr/bin/strace", "-f", "-qq",
                         "--seccomp-bpf", "-e", "trace=openat,rename,renameat,renameat2", "-o", trace};
    if (kib > 0) {
        options.arguments.push_back("/usr/bin/prlimit");
        options.arguments.push_back("--data=" + std::to_string(kib * 1024));
    }
    options.arguments.push_back(program);
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.environment = environment;
    options.timeout = std::chrono::minutes(10);
    TracedOutcome outcome;
    outcome.result = runProcess(options);
    for (const TracedCall& call : straceLog(trace)) {
        // The renames that put a file in place, whatever their call.
        if (renames != nullptr && call.line.find("rename") != std::string::npos && call.line.ends_with(" = 0")) {
            renames->push_back(call.line);
        }
        if (call.line.find("openat(") != std::string::npos && !call.strings.empty())
            outcome.opened.push_back(call.strings.front());
    }
    return outcome;
}

int timesOpened(const TracedOutcome& outcome, const std::string& path) {
    return static_cast<int>(std::count(outcome.opened.begin(), outcome.opened.end(), path));
}

bool twoProcessors() { return ownProcessors().size() >= 2; }

}  // namespace

// Without a memory limit a file that runs out of memory beside others is not
// done again: alone it would run out of memory just the same. The sanitized
// program refuses any single allocation of 64 MB or more, with no limit set.
TEST(DoneAgainAloneTest, WithoutALimitAFileThatRunsOutOfMemoryIsReadOnce) {
    if (!SANITIZED) GTEST_SKIP() << "only the sanitized program refuses large allocations without a limit";
    if (!twoProcessors()) GTEST_SKIP() << "one processor: no file has company";
    // A C16 sprite with one 8000 x 8000 frame, all transparent: a small file
    // whose frame takes 256 MB once decoded.
    sprites::C16Frame huge{8000, {}};
    huge.rows.assign(8000, {sprites::C16Run::transparent(8000)});
    const struct {
        const char* label;
        std::vector<std::string> arguments;
    } cases[] = {
        {"parse", {"parse", "walker.c16", "garden.c16", "flame.c16", "-o", "out"}},
        {"convert-sprite", {"convert-sprite", "S16", "walker.c16", "garden.c16", "flame.c16", "-o", "out", "-e"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir work;
        writeBytes(work / "walker.c16", sprites::c16File(3, {sprites::c16Runs(noisyFrame(16, 16, 7))}));
        writeBytes(work / "flame.c16", sprites::c16File(3, {sprites::c16Runs(noisyFrame(12, 10, 40))}));
        writeBytes(work / "garden.c16", sprites::c16File(3, {huge}));
        const TracedOutcome run =
            runTraced(work, RODODIRU_BIN, 0, c.arguments,
                      {{"ASAN_OPTIONS", "allocator_may_return_null=1:max_allocation_size_mb=64:detect_leaks=0"}});
        EXPECT_EQ(run.result.exitStatus, 1) << run.result.out << run.result.err;
        EXPECT_NE(run.result.out.find("out of memory"), std::string::npos) << run.result.out;
        EXPECT_EQ(timesOpened(run, work / "garden.c16"), 1) << run.result.out;
        EXPECT_EQ(timesOpened(run, work / "walker.c16"), 1);
    }
}

// Under a limit, a file whose read runs out of memory while other files are
// worked on beside it (the test build's seam: the first read of it fails as
// the allocation of its bytes would) is done again alone, and the run works:
// the failure's kind goes with it to where the retry is decided, in every
// command. The limit refuses nothing else (the sanitized program reserves
// terabytes of address space before it starts).
TEST(DoneAgainAloneTest, AFileWhoseReadRunsOutOfMemoryBesideOthersIsDoneAgainAlone) {
    if (!SANITIZED) GTEST_SKIP() << "only the test build has the seam";
    if (!twoProcessors()) GTEST_SKIP() << "one processor: no file has company";
    const struct {
        const char* label;
        std::string file;
        std::vector<std::string> arguments;
    } cases[] = {
        {"parse", "garden.s16", {"parse", "walker.s16", "garden.s16", "flame.s16", "-o", "out"}},
        {"convert-sprite", "garden.s16", {"convert-sprite", "C16", "walker.s16", "garden.s16", "flame.s16", "-o", "out"}},
        {"compile", "garden.png", {"compile", "C16", "out/ball", "walker.png", "garden.png", "flame.png"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir work;
        std::filesystem::create_directories(work / "out");
        std::uint32_t seed = 60;
        for (const char* name : {"walker", "garden", "flame"}) {
            writeBytes(work / (std::string(name) + ".s16"), s16Of(++seed, 3, 24));
            writePng(work / (std::string(name) + ".png"), 24, static_cast<std::uint8_t>(seed));
        }
        const TracedOutcome run =
            runTraced(work, RODODIRU_BIN, std::size_t{1} << 36, c.arguments,
                      {{"RODODIRU_TEST_READ_OUT_OF_MEMORY", work / c.file}, {"ASAN_OPTIONS", "detect_leaks=0"}});
        EXPECT_EQ(run.result.exitStatus, 0) << run.result.out << run.result.err;
        EXPECT_EQ(run.result.out.find("out of memory"), std::string::npos) << run.result.out;
        EXPECT_EQ(timesOpened(run, work / c.file), 2) << run.result.out;
    }
}

// A damaged file whose name says "out of memory" fails once, under a limit
// that leaves the run all the memory it needs: what it failed of is told
// by the failure, never by its line, which names the file.
TEST(DoneAgainAloneTest, ADamagedFileNamedOutOfMemoryIsReadOnce) {
    if (!twoProcessors()) GTEST_SKIP() << "one processor: no file has company";
    const std::string program = programForMemoryLimits();
    if (program.empty()) GTEST_SKIP() << "no program without sanitizers in this build";
    const std::string hostile = "out of memory";
    const struct {
        const char* label;
        std::string file;
        std::function<void(const TempDir&)> inputs;
        std::vector<std::string> arguments;
    } cases[] = {
        {"parse", hostile + ".s16",
         [&](const TempDir& work) {
             writeBytes(work / "walker.s16", s16Of(7, 3, 16));
             // Its one frame's pixels cut short.
             Bytes damaged = s16Of(40, 1, 64);
             damaged.resize(damaged.size() / 2);
             writeBytes(work / (hostile + ".s16"), damaged);
         },
         {"parse", "walker.s16", hostile + ".s16", "-o", "out"}},
        // A frame that cannot be encoded (it is empty): its line names the
        // frame's file, "out of memory-0.png".
        {"parse, an empty frame", hostile + ".spr",
         [&](const TempDir& work) {
             writeBytes(work / "walker.s16", s16Of(7, 3, 16));
             writeBytes(work / (hostile + ".spr"), sprites::sprFile({{0, 0, {}}, {1, 1, {10}}}));
         },
         {"parse", "walker.s16", hostile + ".spr", "-o", "out"}},
        {"compile", hostile + ".png",
         [&](const TempDir& work) {
             writePng(work / "walker.png", 16, 30);
             writeBytes(work / (hostile + ".png"), Bytes{0x89, 'P', 'N', 'G', 1, 2, 3});
         },
         {"compile", "S16", "out/ball", "walker.png", hostile + ".png"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir work;
        std::filesystem::create_directories(work / "out");
        c.inputs(work);
        const TracedOutcome run = runTraced(work, program, 2'000'000, c.arguments);
        EXPECT_EQ(run.result.exitStatus, 1) << run.result.out << run.result.err;
        EXPECT_NE(run.result.out.find(hostile), std::string::npos) << run.result.out;
        EXPECT_EQ(timesOpened(run, work / c.file), 1) << run.result.out;
    }
}

// A batch whose sprites all run out of memory, even alone: after the first
// has failed alone, the others (as large) are each read once, alone, where
// each was read twice, beside the others and then alone.
TEST(DoneAgainAloneTest, SpritesAsLargeAsOneThatFailedAloneAreReadOnce) {
    if (!twoProcessors()) GTEST_SKIP() << "one processor: no sprite has company";
    constexpr int SPRITES = 12;
    TempDir work;
    std::filesystem::create_directories(work / "out");
    std::vector<std::string> sprites;
    for (int i = 0; i < SPRITES; ++i) {
        const std::string name = "ball" + std::to_string(10 + i) + ".s16";
        // One noisy 700 x 700 frame: it does not fit beside the program
        // under 5,000 KiB, alone or not.
        writeBytes(work / name, noisyS16(static_cast<std::uint32_t>(i), 1, 700));
        sprites.push_back(work / name);
    }
    std::vector<std::string> arguments = {"parse"};
    arguments.insert(arguments.end(), sprites.begin(), sprites.end());
    arguments.insert(arguments.end(), {"-o", "out"});
    const TracedOutcome run = runTraced(work, programForMemoryLimits(), 5000, arguments);
    EXPECT_EQ(run.result.exitStatus, 1) << run.result.out << run.result.err;
    int opens = 0;
    for (const std::string& sprite : sprites) {
        EXPECT_GE(timesOpened(run, sprite), 1) << sprite;
        opens += timesOpened(run, sprite);
    }
    // Each once, and a second time for those that ran out of memory beside
    // others before the first failed alone: at most one for each of the two
    // processors.
    EXPECT_LE(opens, SPRITES + 2) << run.result.out;
}

// A sprite that runs out of memory beside other files after some of its
// frames are in place is done again alone from where it stopped: its second
// attempt neither writes those frames again (it would need their room on the
// disk a second time: a disk with no more room stopped it at frame 0, with
// the frames after it left in place under a line that said they were not
// written) nor skips a frame only because a file of its name is there (an
// earlier run's), and it reports once each empty frame the first attempt
// passed (lost, a sprite whose second attempt works would end with 0 and an
// empty frame never reported). Frame 8, 2896 x 2896 and all transparent (a
// small file), decodes into 32 MiB but needs about as much again twice over
// to be encoded: under 64 MiB it cannot be made, beside others or alone.
TEST(DoneAgainAloneTest, ASecondAttemptWritesOnlyTheFramesTheFirstDidNotPutInPlace) {
    if (!twoProcessors()) GTEST_SKIP() << "one processor: no file has company";
    const std::string program = programForMemoryLimits();
    if (program.empty()) GTEST_SKIP() << "no program without sanitizers in this build";
    constexpr std::int32_t SIDE = 2896;
    constexpr int FRAMES = 11;
    constexpr int LARGE = 8;
    sprites::C16Frame large{SIDE, {}};
    large.rows.assign(SIDE, {sprites::C16Run::transparent(SIDE)});
    // The sprite with the frames of `empty` of 0 x 0; the others are the
    // same whichever are empty.
    const auto spriteWith = [&](const std::set<int>& empty) {
        std::vector<sprites::C16Frame> frames;
        for (int i = 0; i < FRAMES; ++i) {
            frames.push_back(i == LARGE          ? large
                             : empty.contains(i) ? sprites::C16Frame{0, {}}
                                                 : sprites::c16Runs(noisyFrame(8, 8, 90 + static_cast<std::uint32_t>(i))));
        }
        return sprites::c16File(3, frames);
    };
    const auto frameName = [](int i) { return std::string("flame-") + (i < 10 ? "0" : "") + std::to_string(i) + ".png"; };

    // The frames as a run with all the memory it needs writes them.
    TempDir reference;
    std::filesystem::create_directories(reference / "out");
    writeBytes(reference / "flame.c16", spriteWith({}));
    const TracedOutcome plain = runTraced(reference, program, 0, {"parse", "flame.c16", "-o", "out"});
    ASSERT_EQ(plain.result.exitStatus, 0) << plain.result.out << plain.result.err;

    const Bytes stale = {'s', 't', 'a', 'l', 'e'};
    // Each frame of 8 x 8 takes one page of a tmpfs: this one holds 8.
    SmallDisk disk(32);
    const struct {
        const char* label;
        std::string out;
        bool earlierRun;
        std::set<int> empty;
    } cases[] = {
        {"over an earlier run's frames", "out", true, {}},
        {"on a disk with room for frames 0 to 7 once", disk / "out", false, {}},
        {"with frames 2 and 5 empty", "out", false, {2, 5}},
    };
    // A row that cannot run here is left out, and the test then ends as
    // skipped, naming it, so that CTest shows it was not all run.
    std::string leftOut;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.out.starts_with("/") && !disk.mounted()) {
            leftOut += std::string(leftOut.empty() ? "" : "; ") + c.label + " (" + disk.whyNot() + ")";
            continue;
        }
        TempDir work;
        const std::string out = c.out.starts_with("/") ? c.out : work / c.out;
        std::filesystem::create_directories(out);
        writeBytes(work / "flame.c16", spriteWith(c.empty));
        if (c.earlierRun)
            for (int i = 0; i < FRAMES; ++i) writeBytes(out + "/" + frameName(i), stale);
        std::vector<std::string> renames;
        const TracedOutcome run = runTraced(work, program, 64 * 1024, {"parse", "flame.c16", "-o", out}, {}, &renames);

        EXPECT_EQ(run.result.exitStatus, 1) << run.result.out << run.result.err;
        EXPECT_EQ(timesOpened(run, work / "flame.c16"), 2) << run.result.out;
        // A line for each empty frame, then one for frame 8, each once.
        std::vector<std::string> expectedLines;
        for (const int i : c.empty)
            expectedLines.push_back("Failed writing image " + std::to_string(i) + " to '" + out + "/" + frameName(i) +
                                    "'; ImageEncodeException: Failed to encode PNG image: an image of 0x0 pixels is "
                                    "empty");
        expectedLines.push_back("Failed writing image " + std::to_string(LARGE) + " to '" + out + "/" +
                                frameName(LARGE) + "'; Error: out of memory");
        std::vector<std::string> failed;
        for (const std::string& line : splitLines(run.result.out))
            if (line.find("Failed writing image") != std::string::npos) failed.push_back(line);
        EXPECT_EQ(failed, expectedLines) << run.result.out;
        // The frames before frame 8 that are not empty are this run's, each
        // put in place once; the others are as the earlier run left them,
        // or not there.
        std::map<std::string, Bytes> expected;
        for (int i = 0; i < FRAMES; ++i) {
            if (i < LARGE && !c.empty.contains(i)) expected[frameName(i)] = readBytes(reference / ("out/" + frameName(i)));
            else if (c.earlierRun) expected[frameName(i)] = stale;
        }
        EXPECT_TRUE(contentsBelow(out) == expected) << run.result.out;
        EXPECT_EQ(renames.size(), static_cast<std::size_t>(LARGE) - c.empty.size()) << run.result.out;
    }
    if (!leftOut.empty()) GTEST_SKIP() << "the other rows ran; left out: " << leftOut;
}
