// Real runs in which one file needs more memory than the run may have: that
// file fails with "out of memory" and its name, the others are done as
// usual, and no bare allocator text ("std::bad_alloc") reaches the user.
//
// The sanitized build refuses any single allocation above a size (its
// allocator's own limit); the plain build runs under an address-space limit.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "dededidid/sprite/cli/OutputFixtures.h"

using namespace ziredoro::test;
using namespace ziredoro::test::outputs;

namespace {

#if defined(RODODIRU_ADDRESS_SANITIZER)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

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
        EXPECT_TRUE(hasLine(lines, c.failureLine(work))) << c.label << "\n" << run.out << run.err;
        EXPECT_EQ(run.out.find("bad_alloc"), std::string::npos) << c.label << "\n" << run.out;
        const auto written = contentsBelow(work / "out");
        EXPECT_EQ(namesOf(written), namesOf(expected)) << c.label;
        EXPECT_TRUE(written == expected) << c.label << ": the outputs differ from those of a run without the huge file";
    }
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
