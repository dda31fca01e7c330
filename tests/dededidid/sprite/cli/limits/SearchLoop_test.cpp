// The README's loop that searches for the smallest memory limit under which
// a folder of sprites parses, run as the README gives it for one processor
// (taken from the README itself, saved in a file that bash runs under
// taskset), with the program on PATH. A step that
// fails for a reason other than memory shows that reason, wherever its line
// stands among those of the sprites that were parsed, and stops the loop; a
// step that fails for want of memory shows one line that says so, and the
// loop goes on to the limit that works. (While the loop showed the last
// three lines of a failed step, a broken sprite among four good ones was
// never named, and the loop went on through all its 191 steps.)

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dededidid/sprite/cli/LimitRuns.h"
#include "dededidid/sprite/cli/OutputFixtures.h"

using namespace ziredoro::test;
using namespace ziredoro::test::outputs;
using namespace ziredoro::test::limits;

namespace {

namespace fs = std::filesystem;

// The loop as the README shows it, without its indentation.
std::string readmeLoop() {
    const std::string readme = readText(std::string(RODODIRU_SOURCE_DIR) + "/README.md");
    const std::string first = "    try=$(mktemp -d)\n    for kib";
    const std::string last = "    rm -rf \"$try\"\n";
    const std::size_t from = readme.find(first);
    const std::size_t to = from == std::string::npos ? from : readme.find(last, from);
    if (to == std::string::npos) return {};
    std::string loop;
    for (const std::string& line : splitLines(readme.substr(from, to + last.size() - from)))
        loop += (line.starts_with("    ") ? line.substr(4) : line) + "\n";
    return loop;
}

}  // namespace

TEST(SearchLoopTest, TheReadmesLoopShowsWhyAStepFailedAndStopsUnlessItWasMemory) {
    const std::string loop = readmeLoop();
    ASSERT_FALSE(loop.empty()) << "the README holds no search loop";
    const std::string program = programForMemoryLimits();
    if (program.empty()) GTEST_SKIP() << "no program without sanitizers in this build";

    const auto goodSprites = [](const TempDir& work) {
        for (std::uint32_t i = 0; i < 6; ++i)
            writeBytes(work / ("sprites/walker" + std::to_string(i) + ".s16"), s16Of(20 + i, 3, 24));
    };
    const struct {
        const char* label;
        std::function<void(const TempDir&)> sprites;
        // The line that gives the reason the first step failed for, none
        // when that step only ran out of memory.
        std::function<std::string(const TempDir&)> reason;
    } cases[] = {
        {"a broken sprite among good ones",
         [&](const TempDir& work) {
             goodSprites(work);
             Bytes broken = s16Of(40, 1, 64);
             broken.resize(broken.size() / 2);
             writeBytes(work / "sprites/broken.s16", broken);
         },
         [](const TempDir& work) { return "Error 1008: Failed to parse '" + work / "sprites/broken.s16" + "'"; }},
        {"a misspelt folder", [](const TempDir&) {},
         [](const TempDir&) { return std::string("Error 1008: Failed to locate files:"); }},
        // One noisy 1400 x 1400 frame needs about 33,000 KiB: the first
        // steps run out of memory.
        {"a sprite too large for the first steps",
         [&](const TempDir& work) {
             goodSprites(work);
             writeBytes(work / "sprites/garden.s16", noisyS16(5, 1, 1400));
         },
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir work;
        fs::create_directories(work / "bin");
        fs::create_symlink(program, work / "bin/rododiru");
        c.sprites(work);
        writeText(work / "find-limit.sh", loop);
        ProcessOptions options;
        options.workingDirectory = work.path();
        options.program = "/usr/bin/taskset";
        options.arguments = {"-c", processorList(ownProcessors(), 0, 1), "/bin/bash", "find-limit.sh"};
        options.environment["PATH"] = work / "bin:" + std::string(std::getenv("PATH"));
        options.timeout = std::chrono::minutes(5);
        const ProcessResult run = runProcess(options);
        ASSERT_FALSE(run.timedOut);
        const std::vector<std::string> lines = splitLines(run.out);
        ASSERT_FALSE(lines.empty()) << run.err;
        EXPECT_EQ(lines.front(), "20000 KiB: status 1") << run.out;

        std::size_t steps = 0;
        for (const std::string& line : lines) steps += line.find(" KiB") != std::string::npos ? 1 : 0;
        if (c.reason) {
            // Its one step shows the reason, and nothing of the sprites
            // that were parsed.
            EXPECT_EQ(steps, 1u) << run.out;
            ASSERT_GE(lines.size(), 2u) << run.out;
            EXPECT_TRUE(lines[1].starts_with(c.reason(work))) << run.out;
            EXPECT_EQ(run.out.find("Parsed all images"), std::string::npos) << run.out;
            continue;
        }
        // Each failed step: its status, then one line that says "out of
        // memory"; the last line names the limit that works.
        ASSERT_GE(steps, 2u) << run.out;
        EXPECT_EQ(lines.size(), 2 * (steps - 1) + 1) << run.out;
        for (std::size_t i = 0; i + 1 < lines.size(); i += 2) {
            EXPECT_TRUE(lines[i].ends_with(" KiB: status 1")) << run.out;
            EXPECT_NE(lines[i + 1].find("out of memory"), std::string::npos) << run.out;
        }
        EXPECT_TRUE(lines.back().ends_with(" KiB") && lines.back().find("status") == std::string::npos) << run.out;
    }
}
