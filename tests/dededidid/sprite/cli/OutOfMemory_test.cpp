// Real runs in which one file needs more memory than the run may have: that
// file fails with "out of memory" and its name, the others are done as
// usual, and no bare allocator text ("std::bad_alloc") reaches the user.
//
// The sanitized build refuses any single allocation above a size (its
// allocator's own limit); the plain build runs under an address-space limit.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "dededidid/sprite/cli/LimitRuns.h"
#include "dededidid/sprite/cli/OutputFixtures.h"

using namespace ziredoro::test;
using namespace ziredoro::test::outputs;

namespace {

// A C16 sprite with one 8000 x 8000 frame, all transparent: a small file
// whose frame takes 256 MB once decoded.
Bytes hugeFrameC16() {
    constexpr std::int32_t SIDE = 8000;
    sprites::C16Frame frame{SIDE, {}};
    frame.rows.assign(SIDE, {sprites::C16Run::transparent(SIDE)});
    return sprites::c16File(3, {frame});
}

// Runs the program in `work` so that an allocation of 64 MB or more fails.
ProcessResult runWithLittleMemory(const TempDir& work, const std::vector<std::string>& arguments) {
    ProcessOptions options;
    options.workingDirectory = work.path();
    if (SANITIZED) {
        options.program = RODODIRU_BIN;
        options.arguments = arguments;
        options.environment["ASAN_OPTIONS"] = "allocator_may_return_null=1:max_allocation_size_mb=64:detect_leaks=0";
    } else {
        options.program = "/usr/bin/prlimit";
        options.arguments = {"--as=200000000", RODODIRU_BIN};
        options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    }
    return runProcess(options);
}

struct Case {
    std::string label;
    std::vector<std::string> arguments;  // writing into "out"
    std::function<void(const TempDir&)> smallInputs;
    std::function<std::string(const TempDir&)> failureLine;
};

void smallS16s(const TempDir& work) {
    writeBytes(work / "walker.s16", s16Of(7, 3, 16));
    writeBytes(work / "flame.s16", s16Of(40, 2, 12));
}

void smallC16s(const TempDir& work) {
    writeBytes(work / "walker.c16", sprites::c16File(3, {sprites::c16Runs(noisyFrame(16, 16, 7))}));
    writeBytes(work / "flame.c16", sprites::c16File(3, {sprites::c16Runs(noisyFrame(12, 10, 40)),
                                                        sprites::c16Runs(noisyFrame(12, 10, 41))}));
}

std::vector<std::string> namesOf(const std::map<std::string, Bytes>& files) {
    std::vector<std::string> names;
    for (const auto& entry : files) names.push_back(entry.first);
    return names;
}

}  // namespace

TEST(OutOfMemoryTest, TheFileThatNeedsTooMuchFailsAndTheOthersAreDone) {
    const Case cases[] = {
        {"parse",
         {"parse", "walker.s16", "huge.c16", "flame.s16", "-o", "out"},
         smallS16s,
         [](const TempDir& work) {
             return "Error 1008: Failed to parse '" + work / "huge.c16" + "'; Error: out of memory";
         }},
        {"convert-sprite",
         {"convert-sprite", "S16", "walker.c16", "huge.c16", "flame.c16", "-o", "out", "--ignore-errors"},
         smallC16s,
         [](const TempDir&) {
             return std::string("Error: 3001: Failed to convert huge.c16 to S16 sprite format with error: out of memory");
         }},
    };
    for (const Case& c : cases) {
        // What the run writes for the files that fit.
        std::vector<std::string> small = c.arguments;
        std::erase(small, "huge.c16");
        TempDir reference;
        c.smallInputs(reference);
        ASSERT_EQ(runProgram(reference.path(), small).exitStatus, 0) << c.label;
        const auto expected = contentsBelow(reference / "out");

        TempDir work;
        c.smallInputs(work);
        writeBytes(work / "huge.c16", hugeFrameC16());
        const ProcessResult run = runWithLittleMemory(work, c.arguments);

        EXPECT_FALSE(run.timedOut) << c.label;
        EXPECT_NE(run.exitStatus, 0) << c.label;
        const std::vector<std::string> lines = splitLines(run.out);
        // Once: the file ran out of memory beside the others, was done again
        // alone, and only that failure is reported.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), c.failureLine(work)), 1)
            << c.label << "\n" << run.out << run.err;
        EXPECT_EQ(run.out.find("bad_alloc"), std::string::npos) << c.label << "\n" << run.out;
        const auto written = contentsBelow(work / "out");
        EXPECT_EQ(namesOf(written), namesOf(expected)) << c.label;
        EXPECT_TRUE(written == expected) << c.label << ": the outputs differ from those of a run without the huge file";
    }
}

// A sprite file too large to be read whole under the limit fails with lines
// that name it; the others are parsed. No line says "out of memory" without
// the file's name (the failure's description once followed on a line of its
// own that did not name it).
TEST(OutOfMemoryTest, AFileTooLargeToReadIsNamed) {
    // Under the sanitizers a failed operator new ends the program: the test
    // build's copy of the program as users build it runs this there.
    const std::string program = SANITIZED ? std::string(RODODIRU_USER_BUILD_BIN) : std::string(RODODIRU_BIN);
    if (program.empty()) GTEST_SKIP() << "no program without sanitizers in this build";
    TempDir work;
    smallS16s(work);
    // 400 MB that take no room on the disk: reading them takes it all.
    writeBytes(work / "garden.s16", {});
    std::filesystem::resize_file(work / "garden.s16", 400'000'000);
    ProcessOptions options;
    options.workingDirectory = work.path();
    options.program = "/usr/bin/prlimit";
    options.arguments = {"--as=200000000", program, "parse", "walker.s16", "garden.s16", "flame.s16", "-o", "out"};
    const ProcessResult run = runProcess(options);

    EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
    const std::vector<std::string> lines = splitLines(run.out);
    EXPECT_TRUE(hasLine(lines, "Error 1008: Failed to read file '" + work / "garden.s16" + "'; Error: out of memory"))
        << run.out << run.err;
    EXPECT_TRUE(hasLine(lines, "Error reading '" + work / "garden.s16" + "': out of memory")) << run.out << run.err;
    for (const std::string& line : lines) {
        if (line.find("out of memory") != std::string::npos) {
            EXPECT_NE(line.find(work / "garden.s16"), std::string::npos) << line << "\n" << run.out;
        }
    }
    EXPECT_EQ(filesBelow(work / "out"), (std::vector<std::string>{"flame/flame-s16-00.png", "flame/flame-s16-01.png",
                                                                  "walker/walker-s16-00.png",
                                                                  "walker/walker-s16-01.png",
                                                                  "walker/walker-s16-02.png"}));
}

// A compile whose frames fit but whose sprite does not: each picture's
// pixels go once its frame is encoded (two bytes a pixel), and the S16
// sprite is then put together from the encoded frames in one piece, as large
// again.
TEST(OutOfMemoryTest, ACompileThatRunsOutOfMemoryNamesItsSprite) {
    // A sanitized program ends itself where operator new would throw: the
    // test build's copy of the program as users build it runs this there.
    const std::string program = SANITIZED ? std::string(RODODIRU_USER_BUILD_BIN) : std::string(RODODIRU_BIN);
    if (program.empty()) GTEST_SKIP() << "no program without sanitizers in this build";
    TempDir work;
    std::vector<std::string> arguments = {"compile", "S16", "out/walker"};
    // 160 frames of 700 x 700: 157 MB of encoded frames, then a 157 MB sprite.
    for (int i = 0; i < 160; ++i) {
        const std::string name = "frame" + std::to_string(100 + i) + ".png";
        const std::vector<ziredoro::platform::Rgba> pixels(
            700 * 700, ziredoro::platform::packRgba(200, static_cast<std::uint8_t>(i), 40, 255));
        writeBytes(work / name, ziredoro::platform::image::encodePng(imageOf(700, 700, pixels)));
        arguments.push_back(name);
    }
    ProcessOptions options;
    options.workingDirectory = work.path();
    // Two processors and one malloc arena keep the memory the run needs
    // before the sprite the same on every machine.
    options.program = "/usr/bin/taskset";
    options.arguments = {"-c", "0,1", "/usr/bin/prlimit", "--as=280000000", program};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.environment["MALLOC_ARENA_MAX"] = "1";
    const ProcessResult run = runProcess(options);

    EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
    EXPECT_TRUE(hasLine(splitLines(run.out),
                        "Error 1: Failed to compile sprite '" + work / "out/walker.s16" + "' with error: out of memory"))
        << run.out << run.err;
    EXPECT_EQ(run.out.find("bad_alloc"), std::string::npos) << run.out;
    EXPECT_TRUE(filesBelow(work / "out").empty());
}

// The program under address-space limits from below the point where it can
// be loaded at all to well above it: each run ends with a status of its own
// (0, 1, or 127 from the loader) and says why, never by a signal; in the
// narrow band where the program loads but almost nothing is left, even the
// first allocation's failure is reported ("out of memory"), not met before
// main() where nothing can catch it. The band's place depends on the
// system's libraries, so each command finds it: the lowest limit at which
// the program loads, then limits in small steps around it.
namespace {

struct StartCase {
    const char* label;
    void (*setUp)(const TempDir& work);
    std::vector<std::string> (*arguments)(const std::string& tag);  // tag: unique per run
};

const StartCase START_CASES[] = {
    {"parse", [](const TempDir& work) { writeBytes(work / "walker.spr", sprites::sprFile({RawFrame::filled(3, 2, 10)})); },
     [](const std::string& tag) -> std::vector<std::string> { return {"parse", "walker.spr", "-o", "p" + tag}; }},
    {"compile", [](const TempDir& work) { writePng(work / "frame.png", 4, 60); },
     [](const std::string& tag) -> std::vector<std::string> { return {"compile", "S16", "c" + tag, "frame.png"}; }},
    {"convert-sprite",
     [](const TempDir& work) { writeBytes(work / "walker.spr", sprites::sprFile({RawFrame::filled(3, 2, 10)})); },
     [](const std::string& tag) -> std::vector<std::string> {
         return {"convert-sprite", "C16", "walker.spr", "-o", "v" + tag};
     }},
};

class StartUnderLimitTest : public ::testing::TestWithParam<StartCase> {};

}  // namespace

TEST_P(StartUnderLimitTest, EveryLimitEndsWithAStatusAndAMessage) {
    const std::string program = RODODIRU_USER_BUILD_BIN;
    if (program.empty()) GTEST_SKIP() << "only the test build has a copy of the user build";
    const StartCase& c = GetParam();
    TempDir work;
    c.setUp(work);

    std::map<std::int64_t, ProcessResult> runs;  // by limit in KiB
    const auto runAt = [&](std::int64_t kib) -> const ProcessResult& {
        auto found = runs.find(kib);
        if (found != runs.end()) return found->second;
        ProcessOptions options;
        options.workingDirectory = work.path();
        options.program = "/usr/bin/prlimit";
        options.arguments = {"--as=" + std::to_string(kib * 1024), program};
        const std::vector<std::string> arguments = c.arguments(std::to_string(kib));
        options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
        return runs.emplace(kib, runProcess(options)).first->second;
    };
    const auto loaded = [&](std::int64_t kib) { return runAt(kib).exitStatus != 127; };

    // Under the smallest limits the system cannot even start the loader (the
    // process dies at its exec, before any code of its own): the search
    // starts where the loader runs and reports that it cannot load the
    // program.
    std::int64_t below = 1024;          // KiB
    std::int64_t above = 1024 * 1024;   // 1 GiB: the run does its work
    ASSERT_EQ(runAt(above).exitStatus, 0) << runAt(above).out << runAt(above).err;
    while (runAt(below).exitStatus != 127) {
        ASSERT_TRUE(runAt(below).signal) << "the program loads under " << below << " KiB";
        runs.erase(below);
        below *= 2;
        ASSERT_LT(below, above) << "the loader never said that it could not load the program";
    }
    const std::int64_t loaderRuns = below;
    // The lowest limit (in steps of 4 KiB) at which the program gets past
    // the loader.
    while (above - below > 4) {
        const std::int64_t middle = below + (above - below) / 8 * 4;
        (loaded(middle) ? above : below) = middle;
    }
    // Below it in steps of 32 KiB, around and above it in steps of 8 KiB,
    // then further and further above it up to a limit under which the run
    // does its work.
    for (std::int64_t kib = std::max(above - 512, loaderRuns); kib < above - 64; kib += 32) runAt(kib);
    for (std::int64_t kib = above - 64; kib <= above + 768; kib += 8) runAt(kib);
    for (std::int64_t step = 1024; runAt(above + step).exitStatus != 0; step *= 2) {
        ASSERT_LT(step, 1024 * 1024) << "no run up to 1 GiB above the loading point did its work";
    }

    int faults = 0;
    for (const auto& [kib, run] : runs) {
        const std::string shown = c.label + std::string(" under ") + std::to_string(kib) + " KiB: status " +
                                  std::to_string(run.exitStatus) +
                                  (run.signal ? ", signal " + std::to_string(*run.signal) : std::string()) + "\n" +
                                  run.out + run.err;
        const std::string said = run.out + run.err;
        const bool fault = run.timedOut || run.signal.has_value() ||
                           (run.exitStatus != 0 && run.exitStatus != 1 && run.exitStatus != 127) || said.empty() ||
                           said.find("terminate called") != std::string::npos;
        if (fault && ++faults <= 5) ADD_FAILURE() << shown;
    }
    EXPECT_EQ(faults, 0) << "runs that ended without a status and a message of their own, of " << runs.size();
}

INSTANTIATE_TEST_SUITE_P(Commands, StartUnderLimitTest, ::testing::ValuesIn(START_CASES),
                         [](const ::testing::TestParamInfo<StartCase>& info) {
                             std::string name = info.param.label;
                             std::erase(name, '-');
                             return name;
                         });

namespace {

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

}  // namespace

// A sprite with two frames that fail, one empty and one that the system has
// no memory to put in place (every rename of the run answers ENOMEM,
// injected by strace): each is reported once, and the file is not done
// again (there is no memory limit: what refuses memory here would refuse the
// sprite alone just the same).
TEST(OutOfMemoryTest, EachFailingFrameOfASpriteIsReportedOnce) {
    const std::string strace = "/usr/bin/strace";
    ASSERT_EQ(::access(strace.c_str(), X_OK), 0) << "strace is installed by scripts/setup.sh";
    TempDir work;
    writeBytes(work / "flame.spr", sprites::sprFile({{0, 0, {}}, {1, 1, {10}}, {2, 1, {20, 30}}}));
    ProcessOptions options;
    options.workingDirectory = work.path();
    options.program = strace;
    options.arguments = {"-f", "-qq", "-o", work / "calls.txt", "-e", "trace=openat,rename,renameat,renameat2",
                         "-e", "inject=rename,renameat,renameat2:error=ENOMEM", RODODIRU_BIN, "parse", "flame.spr",
                         "-o", "out"};
    const ProcessResult run = runProcess(options);

    EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
    EXPECT_EQ(occurrences(run.out, "Failed writing image 0 to '" + work / "out/flame-00.png" +
                                       "'; ImageEncodeException: Failed to encode PNG image: an image of 0x0 pixels "
                                       "is empty"),
              1u)
        << run.out << run.err;
    EXPECT_EQ(occurrences(run.out, "Failed writing image 1 to '" + work / "out/flame-01.png" +
                                       "'; FileMoveException: Could not move "),
              1u)
        << run.out << run.err;
    EXPECT_EQ(occurrences(run.out, "Cannot allocate memory"), 1u) << run.out;
    EXPECT_EQ(filesBelow(work / "out"), std::vector<std::string>{});
    const std::string calls = readText(work / "calls.txt");
    EXPECT_EQ(occurrences(calls, "/flame.spr\""), 1u) << calls;
}

// A frame that cannot be made for want of memory, in a sprite that is not
// done again (one processor: it has no company), ends its sprite as a frame
// that cannot be written does: one line names it, the frames before it are
// in place, the later ones are not written (each would only run out of
// memory too, and report itself). An empty frame is still reported and
// skipped. Over an earlier run's frames, those this run writes replace them
// (kept, the frames on disk would not be those the lines say were written);
// the files at the names of the frames not written stay as they were.
// Frames 3 and 5, 2896 x 2896 and all transparent (a small file), decode
// into 32 MiB each but need about as much again twice over to be encoded:
// the limit, 64 MiB, leaves room for the one and not the other.
TEST(OutOfMemoryTest, AFrameThatCannotBeMadeForWantOfMemoryEndsItsSprite) {
    const std::string program = limits::programForMemoryLimits();
    if (program.empty()) GTEST_SKIP() << "no program without sanitizers in this build";
    constexpr std::int32_t SIDE = 2896;
    constexpr int FRAMES = 6;
    sprites::C16Frame large{SIDE, {}};
    large.rows.assign(SIDE, {sprites::C16Run::transparent(SIDE)});
    const sprites::C16Frame empty{0, {}};
    const Bytes sprite =
        sprites::c16File(3, {sprites::c16Runs(noisyFrame(8, 8, 1)), empty, sprites::c16Runs(noisyFrame(8, 8, 2)),
                             large, sprites::c16Runs(noisyFrame(8, 8, 3)), large});
    const auto frameName = [](int i) { return "flame-0" + std::to_string(i) + ".png"; };
    // Frames 0 and 2 as a run with all the memory it needs writes them (it
    // writes every frame but the empty one, and ends with 1 for that one).
    TempDir reference;
    writeBytes(reference / "flame.c16", sprite);
    const ProcessResult plain = runProgram(reference.path(), {"parse", "flame.c16", "-o", "out"}, "", {}, program);
    ASSERT_EQ(filesBelow(reference / "out"), (std::vector<std::string>{"flame-00.png", "flame-02.png", "flame-03.png",
                                                                        "flame-04.png", "flame-05.png"}))
        << plain.out << plain.err;

    const Bytes stale = {'s', 't', 'a', 'l', 'e'};
    for (const bool earlierRun : {false, true}) {
        SCOPED_TRACE(earlierRun ? "over an earlier run's frames" : "into a new folder");
        TempDir work;
        writeBytes(work / "flame.c16", sprite);
        if (earlierRun)
            for (int i = 0; i < FRAMES; ++i) writeBytes(work / ("out/" + frameName(i)), stale);
        ProcessOptions options;
        options.workingDirectory = work.path();
        options.program = "/usr/bin/taskset";
        options.arguments = {"-c", limits::processorList(limits::ownProcessors(), 0, 1), "/usr/bin/prlimit",
                             "--data=" + std::to_string(64 << 20), program, "parse", "flame.c16", "-o", "out"};
        const ProcessResult run = runProcess(options);

        EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
        std::vector<std::string> failed;
        for (const std::string& line : splitLines(run.out))
            if (line.find("Failed writing image") != std::string::npos) failed.push_back(line);
        EXPECT_EQ(failed, (std::vector<std::string>{
                              "Failed writing image 1 to '" + work / "out/flame-01.png" +
                                  "'; ImageEncodeException: Failed to encode PNG image: an image of 0x0 pixels is empty",
                              "Failed writing image 3 to '" + work / "out/flame-03.png" + "'; Error: out of memory"}))
            << run.out;
        std::map<std::string, Bytes> expected;
        for (int i = 0; i < FRAMES; ++i) {
            if (i == 0 || i == 2) expected[frameName(i)] = readBytes(reference / ("out/" + frameName(i)));
            else if (earlierRun) expected[frameName(i)] = stale;
        }
        EXPECT_EQ(namesOf(contentsBelow(work / "out")), namesOf(expected));
        EXPECT_TRUE(contentsBelow(work / "out") == expected) << run.out;
    }
}
