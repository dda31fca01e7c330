// compile of a folder of thousands of tiny pictures on one processor, under
// every limit in steps of STEP_KIB from the smallest under which a compile of
// one such picture works (below it the program cannot do the least of its
// work) to SPAN_KIB above the smallest under which the whole folder
// compiles, with `ulimit -d` and with `ulimit -v`. Every run ends with a
// status of its own and never by a signal; one that fails says "out of
// memory" of the sprite or of a picture, by name; and once a limit works,
// every larger one does, writing the sprite a run without a limit writes.
//
// Each picture's frame that could not be made kept its failure, and every
// later picture was still tried: once the heap was full those failures came
// from the C++ runtime's small reserve, and the run ended by SIGABRT. The
// frames' first block of 4 MiB was taken whenever it could be had, where a
// run that could not have it kept its frames in the heap and needed less:
// such runs worked, and runs under larger limits, which had the block, ran
// out of memory later. And a run that ran out of memory while it listed and
// sorted its pictures said only "Exception: out of memory".

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dededidid/sprite/cli/LimitRuns.h"
#include "dededidid/sprite/cli/OutputFixtures.h"

using namespace ziredoro::test;
using namespace ziredoro::test::outputs;
using namespace ziredoro::test::limits;

namespace {

namespace fs = std::filesystem;

constexpr std::size_t STEP_KIB = 250;
constexpr std::size_t SPAN_KIB = 6000;
// No limit under which the compile could fail for want of anything but
// memory lies above this.
constexpr std::size_t SEARCH_END_KIB = 96 * 1024;
constexpr std::int32_t SIDE = 8;

// A folder of `count` noisy pictures of SIDE x SIDE (opaque colours at
// random), written once for the whole test program.
const std::string& picturesFolder(std::size_t count) {
    static std::map<std::size_t, std::unique_ptr<TempDir>> folders;
    std::unique_ptr<TempDir>& folder = folders[count];
    if (!folder) {
        folder = std::make_unique<TempDir>();
        std::uint32_t state = static_cast<std::uint32_t>(count) * 2654435761u + 1;
        for (std::size_t i = 0; i < count; ++i) {
            std::vector<ziredoro::platform::Rgba> pixels;
            for (std::int32_t p = 0; p < SIDE * SIDE; ++p) {
                state = state * 1664525u + 1013904223u;
                pixels.push_back(ziredoro::platform::packRgba(static_cast<std::uint8_t>(state >> 8),
                                                              static_cast<std::uint8_t>(state >> 16),
                                                              static_cast<std::uint8_t>(state >> 24), 255));
            }
            writeBytes(*folder / ("frame-" + std::to_string(100000 + i) + ".png"),
                       ziredoro::platform::image::encodePng(imageOf(SIDE, SIDE, pixels)));
        }
    }
    return folder->path();
}

struct ManyPictures {
    std::size_t count;
    const char* type;
};

void PrintTo(const ManyPictures& pictures, std::ostream* out) { *out << pictures.count << " " << pictures.type; }

class ManyPicturesLimitTest : public ::testing::TestWithParam<ManyPictures> {};

}  // namespace

TEST_P(ManyPicturesLimitTest, EveryLimitEndsWithTheSpriteOrAFailureThatNamesIt) {
    const ManyPictures& pictures = GetParam();
    const std::string folder = picturesFolder(pictures.count);
    const std::string sprite = std::string("out/walker.") + (std::string(pictures.type) == "C16" ? "c16" : "s16");
    const std::vector<std::string> arguments = {"compile", pictures.type, "out/walker", folder};
    const std::vector<std::string> onePicture = {"compile", pictures.type, "out/walker",
                                                 folder + "/frame-100000.png"};
    const std::string one = processorList(ownProcessors(), 0, 1);
    const LimitedOutcome unlimited = runLimited({one, "--data", 0}, arguments);
    ASSERT_EQ(unlimited.status, 0) << unlimited.output;
    ASSERT_EQ(unlimited.files.size(), 1u);

    for (const std::string limit : {"--data", "--as"}) {
        // Below this the program cannot compile even one picture.
        const std::optional<std::size_t> start =
            smallestThatWorks(limit, STEP_KIB, 1000, STEP_KIB, SEARCH_END_KIB, onePicture);
        ASSERT_TRUE(start) << limit;
        // Limits a batch at a time (as many as this process has
        // processors), until SPAN_KIB past the first that worked.
        std::vector<std::size_t> limits;
        std::vector<LimitedOutcome> outcomes;
        std::optional<std::size_t> firstWorked;
        const std::size_t atOnce = std::max<std::size_t>(1, ownProcessors().size());
        for (std::size_t kib = *start; (!firstWorked || kib <= *firstWorked + SPAN_KIB) && kib <= SEARCH_END_KIB;) {
            std::vector<PlannedRun> plan;
            for (; plan.size() < atOnce && kib <= SEARCH_END_KIB; kib += STEP_KIB) plan.push_back({1, kib});
            const std::vector<LimitedOutcome> batch = runAll(plan, limit, arguments);
            for (std::size_t i = 0; i < batch.size(); ++i) {
                limits.push_back(plan[i].kib);
                outcomes.push_back(batch[i]);
                if (!firstWorked && batch[i].status == 0) firstWorked = plan[i].kib;
            }
        }
        ASSERT_TRUE(firstWorked) << limit << ": no limit up to " << SEARCH_END_KIB << " KiB works";
        for (std::size_t i = 0; i < outcomes.size(); ++i) {
            const std::string label = limit + "=" + std::to_string(limits[i]) + " KiB, " +
                                      std::to_string(*firstWorked) + " KiB the smallest that works";
            const LimitedOutcome& run = outcomes[i];
            if (limits[i] >= *firstWorked) {
                EXPECT_EQ(run.status, 0) << label << "\n" << run.output;
                EXPECT_TRUE(run.status != 0 || run.files == unlimited.files) << label << ": another sprite";
                continue;
            }
            EXPECT_EQ(run.status, 1) << label << "\n" << run.output;
            bool named = false;
            for (const std::string& line : splitLines(run.output)) {
                if (line.find("out of memory") == std::string::npos) continue;
                const bool namesOne = line.find(sprite) != std::string::npos || line.find(folder) != std::string::npos;
                EXPECT_TRUE(namesOne) << label << ": " << line;
                named = named || namesOne;
            }
            EXPECT_TRUE(named) << label << "\n" << run.output;
        }
        std::cout << "compile " << pictures.type << " of " << pictures.count << " pictures of " << SIDE << " x "
                  << SIDE << " on one processor: works from " << *firstWorked << " KiB of " << limit
                  << ", a picture alone from " << *start << " KiB\n";
    }
}

INSTANTIATE_TEST_SUITE_P(Compiles, ManyPicturesLimitTest,
                         ::testing::Values(ManyPictures{20000, "C16"}, ManyPictures{5000, "C16"},
                                           ManyPictures{20000, "S16"}, ManyPictures{5000, "S16"}),
                         [](const auto& info) {
                             return std::to_string(info.param.count) + "_" + info.param.type;
                         });
