// What the README promises of runs under a memory limit (`ulimit -d`,
// `ulimit -v`), checked as it is stated, for each command and for jobs whose
// work comes in one size and in mixed sizes, on the processor counts this
// machine has (one, two and three; a count it lacks is left out, nothing
// else):
// - S1, the smallest limit under which a job works on one processor, is
//   found by coarse steps up from a limit under which nothing can work,
//   then by steps of STEP_KIB;
// - on one processor the job works under every limit from S1 up (the pool
//   takes no thread there);
// - on n processors it works under every limit from S1 + (n - 1) x M up,
//   where M is what one pool thread costs (THREAD_KIB): a piece of work that
//   runs out of memory beside others is done again alone, and then it has
//   all the memory it has on one processor but for the threads'. These
//   failures come and go with timing, so the first limits are each run
//   FLOOR_REPEATS times;
// - the pool takes a thread only where the work leaves room for it: the
//   thread count, counted from outside (the clone calls strace sees), first
//   changes somewhere above S1, and each later thread comes THREAD_EVERY_KIB
//   after the one before (8 MiB of the half of what is left that the work
//   may have). A pool that took its threads at the start would have them at
//   every limit.
// "Works" is status 0 and exactly the files a run without a limit writes.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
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

// The search for S1: from a limit under which no job here can work (each
// holds more than this in pixels alone), in coarse steps, then fine ones.
constexpr std::size_t CANNOT_WORK_KIB = 8 * 1024;
constexpr std::size_t COARSE_KIB = 8 * 1024;
constexpr std::size_t STEP_KIB = 500;
constexpr std::size_t SEARCH_END_KIB = 600 * 1024;
// M, what the README promises one pool thread costs: its 4 MiB stack and
// what the thread keeps.
constexpr std::size_t THREAD_KIB = 8 * 1024;
// From the first limit promised on n processors: FLOOR_STEPS steps, each run
// FLOOR_REPEATS times, then FURTHER_STEPS steps once each.
constexpr std::size_t FLOOR_STEPS = 3;
constexpr int FLOOR_REPEATS = 5;
constexpr std::size_t FURTHER_STEPS = 1;
// On one processor, where nothing comes and goes: each of the first steps
// twice.
constexpr int ONE_PROCESSOR_REPEATS = 2;
// The pool's thread count is looked at every COUNT_EVERY_KIB up to
// COUNT_SPAN_KIB above S1 until it first changes, then that point is found
// to within a step. Each later thread comes THREAD_EVERY_KIB after the one
// before.
constexpr std::size_t COUNT_EVERY_KIB = 16 * 1024;
constexpr std::size_t COUNT_SPAN_KIB = 176 * 1024;
constexpr std::size_t THREAD_EVERY_KIB = 16 * 1024;

// What the README's rule for choosing a limit counts of a job's files.
struct RuleInputs {
    // The pixels of the largest frame (parse, convert-sprite; of a
    // background, its stitched picture) or picture (compile).
    std::size_t largestPixels = 0;
    // parse: the bytes of the largest sprite file.
    std::size_t largestFileBytes = 0;
    // The frames of the sprite with the most (parse, convert-sprite), the
    // pictures (compile).
    std::size_t mostFrames = 1;
    // convert-sprite: the pixels of all the frames of the sprite with the
    // most (when 0, its largest frame is all it has); compile: of all the
    // pictures.
    std::size_t allPixels = 0;
    // compile: the characters of all the pictures' paths.
    std::size_t pathCharacters = 0;
    // parse: the largest picture is a background's stitched picture.
    bool background = false;
    // compile: the sprite written is an SPR (one byte a pixel), not a 16-bit
    // one.
    bool spr = false;
};

// The limit the README tells a user to choose, in KiB (a megapixel is
// 1,000,000 pixels):
// - parse: the largest sprite file, 300 bytes a frame of the sprite with
//   the most frames, and for the largest frame 16 MiB a megapixel up to
//   8 Mi pixels (8,388,608: encoded whole, a background's stitched picture
//   too), and above them 9 MiB a megapixel (encoded in strips), or 4.5 MiB
//   for a background's stitched picture (written as it is encoded);
// - convert-sprite: 7 MiB a megapixel of all the frames of the sprite with
//   the most pixels, 300 bytes a frame of it, 2 MiB a megapixel of the
//   largest frame (a background is one frame, its stitched picture);
// - compile: 9 MiB a megapixel of the largest picture, 4.5 bytes a pixel of
//   all the pictures (twice the sprite it writes, a little over 2 bytes a
//   pixel; for an SPR, one byte a pixel, 2.25), 600 bytes a picture and
//   3 bytes a character of its path;
// then 8 MiB for the program, 8 more under `ulimit -v` and 8 for each
// processor past the first.
std::size_t limitTheReadmeGivesKib(const std::string& command, const RuleInputs& job, const std::string& limit,
                                   std::size_t processors) {
    constexpr double MIB = 1024 * 1024;
    const double largest = static_cast<double>(job.largestPixels) / 1e6;
    const double frames = static_cast<double>(job.mostFrames);
    double mib = 0;
    if (command == "parse") {
        const double perMegapixel = job.largestPixels <= (std::size_t{8} << 20) ? 16 : job.background ? 4.5 : 9;
        mib = perMegapixel * largest + static_cast<double>(job.largestFileBytes) / MIB + 300 * frames / MIB;
    } else if (command == "convert-sprite") {
        const double all = static_cast<double>(job.allPixels != 0 ? job.allPixels : job.largestPixels) / 1e6;
        mib = 7 * all + 300 * frames / MIB + 2 * largest;
    } else {
        const double bytesPerPixel = job.spr ? 2.25 : 4.5;
        mib = 9 * largest + bytesPerPixel * static_cast<double>(job.allPixels) / MIB +
              (600 * frames + 3 * static_cast<double>(job.pathCharacters)) / MIB;
    }
    mib += 8 + (limit == "--as" ? 8 : 0) + 8 * static_cast<double>(processors - 1);
    return static_cast<std::size_t>(mib * 1024);
}

// The pictures a compile's command line names (its inputs after the output:
// files, or folders of them), and what the rule counts of them: the largest,
// all the pixels, how many, their paths' length; read from their PNG
// headers.
RuleInputs picturesRule(const std::vector<std::string>& arguments) {
    RuleInputs rule;
    rule.mostFrames = 0;
    rule.spr = arguments[1] == "SPR";
    std::vector<std::string> pictures;
    for (std::size_t i = 3; i < arguments.size(); ++i) {
        if (fs::is_directory(arguments[i])) {
            for (const std::string& entry : entriesOf(arguments[i])) pictures.push_back(arguments[i] + "/" + entry);
        } else {
            pictures.push_back(arguments[i]);
        }
    }
    for (const std::string& picture : pictures) {
        const Bytes head = readBytes(picture);
        EXPECT_GE(head.size(), 24u) << picture;
        if (head.size() < 24) continue;
        const auto be32 = [&](std::size_t at) {
            return std::size_t{head[at]} << 24 | std::size_t{head[at + 1]} << 16 | std::size_t{head[at + 2]} << 8 |
                   std::size_t{head[at + 3]};
        };
        const std::size_t pixels = be32(16) * be32(20);
        rule.largestPixels = std::max(rule.largestPixels, pixels);
        rule.allPixels += pixels;
        rule.pathCharacters += picture.size();
        ++rule.mostFrames;
    }
    return rule;
}

struct Job {
    std::string label;
    // The pixels of its largest frame or picture.
    std::size_t largestPixels = 0;
    // The command line, its inputs written once; it writes into "out".
    std::function<std::vector<std::string>()> arguments;
    // The limits it runs under: "--data", "--as" or both.
    std::vector<std::string> limits;
    // Its pieces of work are several and large beside what the limits near
    // S1 leave: there the pool has no thread yet, and its threads come only
    // as the limit grows (small pieces bring threads in at every limit, a
    // single piece none). Counted under its first limit.
    bool threadsComeLater = false;
};

// A folder of inputs kept for the whole test program.
const TempDir& inputs() {
    static TempDir folder;
    return folder;
}

std::string fileNamed(const std::string& name, const Bytes& bytes) {
    const std::string path = inputs() / name;
    if (!fs::exists(path)) writeBytes(path, bytes);
    return path;
}

// Four sprites of one noisy 1400 x 1400 frame each (4 MB files).
const std::vector<std::string>& fourNoisySprites() {
    static const std::vector<std::string> sprites = [] {
        std::vector<std::string> written;
        std::uint32_t seed = 0;
        for (const char* name : {"walker", "flame", "ball", "garden"})
            written.push_back(fileNamed(std::string(name) + ".s16", noisyS16(seed += 11, 1, 1400)));
        return written;
    }();
    return sprites;
}

// The PNG frames an unlimited parse writes of the sprites, in a folder of
// their own, in the order of the sprites and their frames.
std::vector<std::string> picturesOf(const std::string& name, const std::vector<Bytes>& sprites) {
    const std::string folder = inputs() / (name + "-pictures");
    if (!fs::exists(folder)) {
        for (std::size_t i = 0; i < sprites.size(); ++i) {
            const std::string sprite = fileNamed(name + "-" + std::to_string(100 + i) + ".s16", sprites[i]);
            const ProcessResult parsed = runProgram(inputs().path(), {"parse", sprite, "-o", folder, "-p",
                                                                      name + "-" + std::to_string(100 + i) + "-"},
                                                    "", {}, programForMemoryLimits());
            EXPECT_EQ(parsed.exitStatus, 0) << parsed.out << parsed.err;
        }
    }
    std::vector<std::string> pictures;
    for (const std::string& entry : entriesOf(folder)) pictures.push_back(folder + "/" + entry);
    return pictures;
}

std::vector<std::string> joined(std::vector<std::string> head, const std::vector<std::string>& files,
                                const std::vector<std::string>& tail) {
    head.insert(head.end(), files.begin(), files.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

const std::vector<Job>& jobs() {
    static const std::vector<Job> all = {
        {"ParseOfFourLargeSprites", 1400 * 1400, [] { return joined({"parse"}, fourNoisySprites(), {"-o", "out"}); },
         {"--data", "--as"}, true},
        {"ConversionOfFourLargeSprites", 1400 * 1400,
         [] { return joined({"convert-sprite", "C16"}, fourNoisySprites(), {"-o", "out"}); }, {"--data"}, true},
        {"CompileOfFourLargePictures", 1400 * 1400,
         [] { return joined({"compile", "C16", "out/walker"}, picturesOf("noisy", {noisyS16(7, 4, 1400)}), {}); },
         {"--as"}, true},
        // One picture: the run has no second piece of work to take a thread
        // for at all.
        {"CompileOfOneLargePicture", 1400 * 1400,
         [] { return joined({"compile", "C16", "out/walker"}, picturesOf("single", {noisyS16(5, 1, 1400)}), {}); },
         {"--data"}, true},
        // One sprite of one 2800 x 2800 frame.
        {"ConversionOfOneHugeSprite", 2800 * 2800,
         [] { return std::vector<std::string>{"convert-sprite", "C16", fileNamed("huge.s16", noisyS16(13, 1, 2800)),
                                              "-o", "out"}; },
         {"--as"}},
        // A 2800 x 2800 frame in the middle of 100 small sprites: the small
        // ones bring threads in whose stacks the large one then does
        // without, and it ran out of memory beside them.
        {"ParseOfALargeFrameAmongSmallSprites", 2800 * 2800,
         [] {
             std::vector<std::string> before;
             std::vector<std::string> after;
             for (int i = 0; i < 100; ++i) {
                 const std::string name = "small-" + std::to_string(100 + i) + ".s16";
                 (i < 50 ? before : after).push_back(fileNamed(name, noisyS16(200 + i, 4, 64)));
             }
             return joined(joined({"parse"}, before, {fileNamed("large.s16", noisyS16(9, 1, 2800))}), after,
                           {"-o", "out"});
         },
         {"--data", "--as"}},
        // 2100 x 2100, two of 350 x 350, 20 frames of 420 x 420, 1400 x 1400.
        {"ConversionOfSpritesOfMixedSizes", 2100 * 2100,
         [] {
             std::vector<std::string> files;
             for (const auto& [name, bytes] :
                  {std::pair{"m1.s16", noisyS16(21, 1, 2100)}, std::pair{"m2.s16", noisyS16(22, 1, 350)},
                   std::pair{"m3.s16", noisyS16(23, 1, 350)}, std::pair{"m4.s16", noisyS16(24, 20, 420)},
                   std::pair{"m5.s16", noisyS16(25, 1, 1400)}}) {
                 files.push_back(fileNamed(name, bytes));
             }
             return joined({"convert-sprite", "C16"}, files, {"-o", "out"});
         },
         {"--as"}},
        // Two small sprites, then three large ones: a large file that did
        // not fit to be read ahead was read at its turn uncounted, and the
        // next one was read ahead beside it.
        {"ConversionOfSmallSpritesThenLargeOnes", 1400 * 1400,
         [] {
             std::vector<std::string> files;
             for (const auto& [name, bytes] :
                  {std::pair{"a1.s16", noisyS16(31, 1, 256)}, std::pair{"a2.s16", noisyS16(32, 1, 256)},
                   std::pair{"b1.s16", noisyS16(33, 1, 1400)}, std::pair{"b2.s16", noisyS16(34, 1, 1400)},
                   std::pair{"b3.s16", noisyS16(35, 1, 1400)}}) {
                 files.push_back(fileNamed(name, bytes));
             }
             return joined({"convert-sprite", "C16"}, files, {"-o", "out"});
         },
         {"--data", "--as"}},
        // A folder of 200 noisy 300 x 300 pictures: the frames kept for the
        // sprite lay in the heap among the pictures' buffers, which threads
        // side by side left as gaps the sprite did not fit in.
        {"CompileOfAFolderOfPictures", 300 * 300,
         [] {
             const std::vector<std::string> pictures = picturesOf("folder", {noisyS16(41, 200, 300)});
             return std::vector<std::string>{"compile", "C16", "out/walker",
                                             fs::path(pictures.front()).parent_path()};
         },
         {"--data"}},
        // Fifteen pictures from 1 x 1 to 2100 x 2100, large and small in
        // turn.
        {"CompileOfPicturesOfManySizes", 2100 * 2100,
         [] {
             std::vector<Bytes> sprites;
             std::uint32_t seed = 50;
             for (const std::uint16_t side : {2100, 1, 1200, 8, 1750, 30, 700, 64, 1500, 100, 500, 200, 900, 300, 350})
                 sprites.push_back(noisyS16(++seed, 1, side));
             return joined({"compile", "C16", "out/walker"}, picturesOf("sizes", sprites), {});
         },
         {"--as"}},
    };
    return all;
}

class MemoryLimitTest : public ::testing::TestWithParam<std::tuple<std::size_t, std::string>> {};

TEST_P(MemoryLimitTest, WorksAtEveryLimitThePromiseCovers) {
    const Job& job = jobs()[std::get<0>(GetParam())];
    const std::string limit = std::get<1>(GetParam());
    const std::vector<std::string> arguments = job.arguments();
    const std::size_t processorCount = ownProcessors().size();

    const LimitedOutcome unlimited = runLimited({processorList(ownProcessors(), 0, processorCount), limit, 0}, arguments);
    ASSERT_EQ(unlimited.status, 0) << unlimited.output;
    ASSERT_FALSE(unlimited.files.empty());

    const std::optional<std::size_t> found =
        smallestThatWorks(limit, CANNOT_WORK_KIB, COARSE_KIB, STEP_KIB, SEARCH_END_KIB, arguments);
    ASSERT_TRUE(found);
    const std::size_t smallest = *found;

    // The README's rule for choosing a limit gives one that works.
    const RuleInputs ruleInputs = arguments.front() == "compile"
                                      ? picturesRule(arguments)
                                      : RuleInputs{.largestPixels = job.largestPixels,
                                                   .largestFileBytes = 2 * job.largestPixels + 14};
    EXPECT_LE(smallest, limitTheReadmeGivesKib(arguments.front(), ruleInputs, limit, 1))
        << job.label << " under " << limit << ": the README's rule gives too small a limit";

    const auto expectAllWorked = [&](const std::vector<PlannedRun>& plan, const std::vector<LimitedOutcome>& outcomes) {
        for (std::size_t i = 0; i < outcomes.size(); ++i) {
            const std::string label = job.label + " under " + limit + "=" + std::to_string(plan[i].kib) + " KiB on " +
                                      std::to_string(plan[i].count) + " processor(s), " + std::to_string(smallest) +
                                      " KiB the smallest that works on one";
            EXPECT_EQ(outcomes[i].status, 0) << label << "\n" << outcomes[i].output;
            EXPECT_TRUE(outcomes[i].status != 0 || outcomes[i].files == unlimited.files)
                << label << ": other files than without a limit";
        }
    };

    // Every processor count the machine has, up to three, from its first
    // promised limit up.
    std::vector<PlannedRun> plan;
    for (std::size_t n = 1; n <= std::min<std::size_t>(3, processorCount); ++n) {
        const std::size_t first = smallest + (n - 1) * THREAD_KIB;
        const int repeats = n == 1 ? ONE_PROCESSOR_REPEATS : FLOOR_REPEATS;
        for (std::size_t step = 0; step < FLOOR_STEPS + FURTHER_STEPS; ++step)
            for (int again = 0; again < (step < FLOOR_STEPS ? repeats : 1); ++again)
                plan.push_back({n, first + step * STEP_KIB});
    }
    expectAllWorked(plan, runAll(plan, limit, arguments));

    // The pool's threads, on as many processors as the machine has up to
    // three (it takes one fewer than it has under a limit).
    const std::size_t counted = std::min<std::size_t>(3, processorCount);
    std::string counts = "not counted";
    if (job.threadsComeLater && limit == job.limits.front() && counted >= 2) {
        const auto threadsAt = [&](const std::vector<std::size_t>& limits) {
            std::vector<PlannedRun> runs;
            for (const std::size_t kib : limits) runs.push_back({counted, kib, true});
            const std::vector<LimitedOutcome> outcomes = runAll(runs, limit, arguments);
            expectAllWorked(runs, outcomes);
            std::vector<int> threads;
            for (const LimitedOutcome& outcome : outcomes) threads.push_back(outcome.threads.value_or(-1));
            return threads;
        };
        // Where the count first changes: looked at every COUNT_EVERY_KIB,
        // then found to within a step.
        const std::size_t floor = smallest + (counted - 1) * THREAD_KIB;
        std::vector<std::size_t> coarse;
        for (std::size_t above = 0; above <= COUNT_SPAN_KIB; above += COUNT_EVERY_KIB) coarse.push_back(floor + above);
        const std::vector<int> coarseCounts = threadsAt(coarse);
        const int none = coarseCounts.front();
        counts = std::to_string(none) + " at " + std::to_string(floor);
        const auto changed = std::find_if(coarseCounts.begin(), coarseCounts.end(), [&](int n) { return n != none; });
        ASSERT_NE(changed, coarseCounts.end()) << job.label << ": the pool had " << none << " thread(s) from "
                                               << floor << " KiB to " << coarse.back() << " KiB";
        std::size_t above = coarse[static_cast<std::size_t>(changed - coarseCounts.begin())];
        std::size_t below = above - COUNT_EVERY_KIB;
        while (above - below > STEP_KIB) {
            const std::size_t middle = below + std::max(STEP_KIB, (above - below) / 2 / STEP_KIB * STEP_KIB);
            (threadsAt({middle}).front() == none ? below : above) = middle;
        }
        int before = threadsAt({above}).front();
        counts += ", " + std::to_string(before) + " from " + std::to_string(above);
        // Around it (where the promise covers it), on one processor too;
        // then each later thread.
        std::vector<PlannedRun> around;
        for (const std::size_t n : {std::size_t{1}, counted})
            for (const std::size_t kib : {above - STEP_KIB, above, above + STEP_KIB})
                if (kib >= smallest + (n - 1) * THREAD_KIB) around.push_back({n, kib});
        expectAllWorked(around, runAll(around, limit, arguments));
        for (std::size_t point = above + THREAD_EVERY_KIB; before < static_cast<int>(counted) - 1;
             point += THREAD_EVERY_KIB) {
            const std::vector<int> either = threadsAt({point - STEP_KIB, point});
            EXPECT_EQ(either[0], before) << job.label << ": a thread came before " << point << " KiB";
            EXPECT_GT(either[1], before) << job.label << ": no thread came at " << point << " KiB";
            if (either[1] <= before) break;
            counts += ", " + std::to_string(either[1]) + " from " + std::to_string(point);
            before = either[1];
        }
    }
    std::cout << job.label << " under " << limit << ": works from " << smallest
              << " KiB on one processor; pool threads on " << counted << ": " << counts << "\n";
}

std::string nameOf(const ::testing::TestParamInfo<std::tuple<std::size_t, std::string>>& info) {
    return jobs()[std::get<0>(info.param)].label + (std::get<1>(info.param) == "--data" ? "UnderADataLimit"
                                                                                         : "UnderAnAddressSpaceLimit");
}

std::vector<std::tuple<std::size_t, std::string>> jobsAndLimits() {
    std::vector<std::tuple<std::size_t, std::string>> all;
    for (std::size_t i = 0; i < jobs().size(); ++i)
        for (const std::string& limit : jobs()[i].limits) all.emplace_back(i, limit);
    return all;
}

INSTANTIATE_TEST_SUITE_P(Jobs, MemoryLimitTest, ::testing::ValuesIn(jobsAndLimits()), nameOf);

// The README's rule gives a limit under which each of these works, on every
// processor count the machine has up to three (on more than one, three
// times: what runs beside it comes and goes): jobs whose memory the largest
// frame alone does not tell.
// - A frame of over 8 Mi pixels, encoded in strips, for which the rule
//   counts fewer MiB a megapixel, a background just under 8 Mi pixels,
//   encoded whole (the rule said 8 million and gave 3072 x 2688 too little),
//   and a large background, whose stitched picture is written as it is
//   encoded (the rule gave twice what it needs).
// - Sprites of many frames: parse holds the whole file and a little for
//   every frame, convert-sprite every frame of the sprite (the rule counted
//   only the largest frame, and gave an eighth of what 30,000 frames of
//   2 x 2 need, a thirtieth of a conversion of 400 frames of 300 x 300; then
//   it counted no frame in a conversion, and gave too little for 30,000 and
//   40,000 frames).
// - The conversion of a background, one frame (its stitched picture), where
//   the rule counted its cells.
// - Compiles of many pictures, small and large: the rule counted the sprite
//   written, which is not known before, and nothing a picture. Pictures of
//   one pixel, which the rest of the rule counts next to nothing: without
//   its 600 bytes a picture it gives 40,000 of them under half of what they
//   need. An SPR, one byte a pixel, which the rule counts apart.
// - The same pictures in two orders: they are prepared in input order, and
//   the frames of those before the largest are held while it is decoded, so
//   a compile with the largest last needs more than one with it first (which
//   needs what the largest alone needs).
struct RuleCase {
    std::string label;
    // The command's words before its inputs.
    std::vector<std::string> command;
    // Its inputs, written once.
    std::function<std::vector<std::string>()> inputs;
    // What the rule counts but the file's bytes (parse, which come from the
    // file) and the pictures (compile, which come from their headers).
    RuleInputs rule;
};

// A background of noisy cells.
Bytes noisyBackground(std::uint32_t seed, std::uint32_t cellsWide, std::uint32_t cellsHigh) {
    std::uint32_t state = seed;
    return ziredoro::test::sprites::blkFile(1, cellsWide, cellsHigh, [&](std::uint32_t, std::uint32_t, std::uint32_t) {
        state = state * 1664525u + 1013904223u;
        return (state >> 16) | 1u;
    });
}

// A folder of `count` pictures of `side` x `side` noisy pixels, written by
// the project's own PNG encoder.
std::vector<std::string> noisyPictures(const std::string& name, std::size_t count, std::int32_t side) {
    const std::string folder = inputs() / name;
    if (!fs::exists(folder)) {
        for (std::size_t i = 0; i < count; ++i) {
            const RawFrame frame = noisyFrame(side, side, static_cast<std::uint32_t>(i) + 1);
            std::vector<ziredoro::platform::Rgba> pixels;
            for (const std::uint32_t value : frame.values)
                pixels.push_back(ziredoro::platform::packRgba(static_cast<std::uint8_t>(value << 3),
                                                              static_cast<std::uint8_t>(value >> 3),
                                                              static_cast<std::uint8_t>(value >> 8), 255));
            writeBytes(folder + "/" + std::to_string(100000 + i) + ".png",
                       ziredoro::platform::image::encodePng(imageOf(side, side, pixels)));
        }
    }
    return {folder};
}

// Fifteen noisy pictures of 1 x 1 to 3000 x 3000, the sides doubling up to
// 1024, by size, the largest last.
std::vector<std::string> picturesUpTo3000() {
    std::vector<Bytes> sprites;
    std::uint32_t seed = 80;
    for (const std::uint16_t side : {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 768, 1024, 1536, 2048, 3000})
        sprites.push_back(noisyS16(++seed, 1, side));
    return picturesOf("doubling", sprites);
}

const std::vector<RuleCase>& ruleCases() {
    const auto file = [](std::string name, std::function<Bytes()> bytes) {
        return [name = std::move(name), bytes = std::move(bytes)] {
            return std::vector<std::string>{fileNamed(name, bytes())};
        };
    };
    static const std::vector<RuleCase> all = {
        {"AFrameOf3000x3000", {"parse"}, file("wide.s16", [] { return noisyS16(61, 1, 3000); }),
         {.largestPixels = 3000 * 3000}},
        {"ABackgroundOf3072x2688", {"parse"}, file("garden.blk", [] { return noisyBackground(7, 24, 21); }),
         {.largestPixels = 3072 * 2688, .background = true}},
        {"ABackgroundOf6144x4608", {"parse"}, file("field.blk", [] { return noisyBackground(8, 48, 36); }),
         {.largestPixels = 6144 * 4608, .background = true}},
        {"ASpriteOf200FramesOf300x300", {"parse"}, file("crowd.s16", [] { return noisyS16(63, 200, 300); }),
         {.largestPixels = 300 * 300, .mostFrames = 200}},
        {"ASpriteOf30000FramesOf2x2", {"parse"}, file("sparks.s16", [] { return noisyS16(64, 30000, 2); }),
         {.largestPixels = 4, .mostFrames = 30000}},
        {"ConversionOfASpriteOf200FramesOf300x300", {"convert-sprite", "C16"},
         file("crowd.s16", [] { return noisyS16(63, 200, 300); }),
         {.largestPixels = 300 * 300, .mostFrames = 200, .allPixels = 200 * 300 * 300}},
        {"ConversionOfASpriteOf30000FramesOf2x2", {"convert-sprite", "C16"},
         file("sparks.s16", [] { return noisyS16(64, 30000, 2); }),
         {.largestPixels = 4, .mostFrames = 30000, .allPixels = 30000 * 4}},
        {"ConversionOfASpriteOf40000FramesOf4x4", {"convert-sprite", "C16"},
         file("dust.s16", [] { return noisyS16(65, 40000, 4); }),
         {.largestPixels = 16, .mostFrames = 40000, .allPixels = 40000 * 16}},
        {"ConversionOfABackgroundOf4096x3072", {"convert-sprite", "C16"},
         file("meadow.blk", [] { return noisyBackground(9, 32, 24); }), {.largestPixels = 4096 * 3072}},
        {"ConversionOfABackgroundOf8192x6144", {"convert-sprite", "C16"},
         file("valley.blk", [] { return noisyBackground(10, 64, 48); }), {.largestPixels = 8192 * 6144}},
        {"CompileOf20000PicturesOf8x8", {"compile", "C16", "out/sparks"}, [] { return noisyPictures("tiny", 20000, 8); },
         {}},
        // The frames the program's own parse writes of ten noisy sprites of
        // 100 frames, in one folder: pictures of this many pixels took most
        // of the row's time to make in the test's own (sanitized) code.
        {"CompileOf1000PicturesOf300x300", {"compile", "C16", "out/crowd"},
         [] {
             std::vector<Bytes> sprites;
             for (std::uint32_t i = 0; i < 10; ++i) sprites.push_back(noisyS16(200 + i, 100, 300));
             return std::vector<std::string>{fs::path(picturesOf("thousand", sprites).front()).parent_path()};
         },
         {}},
        {"CompileOf40000PicturesOf1x1", {"compile", "C16", "out/dots"}, [] { return noisyPictures("dots", 40000, 1); },
         {}},
        {"CompileOf200PicturesOf200x200ToSpr", {"compile", "SPR", "out/crowd"},
         [] { return noisyPictures("spr", 200, 200); }, {}},
        {"CompileOfPicturesUpTo3000x3000LargestLast", {"compile", "C16", "out/walker"},
         [] { return picturesUpTo3000(); }, {}},
        {"CompileOfPicturesUpTo3000x3000LargestFirst", {"compile", "C16", "out/walker"},
         [] {
             std::vector<std::string> pictures = picturesUpTo3000();
             std::rotate(pictures.begin(), pictures.end() - 1, pictures.end());
             return pictures;
         },
         {}},
    };
    return all;
}

class MemoryLimitRuleTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(MemoryLimitRuleTest, WorksAtTheLimitTheReadmeGives) {
    const RuleCase& c = ruleCases()[GetParam()];
    std::vector<std::string> arguments = c.command;
    const std::vector<std::string> files = c.inputs();
    arguments.insert(arguments.end(), files.begin(), files.end());
    RuleInputs rule = c.rule;
    if (c.command.front() == "compile") {
        rule = picturesRule(arguments);
    } else {
        arguments.insert(arguments.end(), {"-o", "out"});
        rule.largestFileBytes = static_cast<std::size_t>(fs::file_size(files.front()));
    }
    const std::size_t processorCount = ownProcessors().size();
    const LimitedOutcome unlimited =
        runLimited({processorList(ownProcessors(), 0, processorCount), "--data", 0}, arguments);
    ASSERT_EQ(unlimited.status, 0) << c.label << "\n" << unlimited.output;
    for (const std::string limit : {"--data", "--as"}) {
        std::vector<PlannedRun> plan;
        for (std::size_t n = 1; n <= std::min<std::size_t>(3, processorCount); ++n)
            for (int again = 0; again < (n == 1 ? 1 : 3); ++again)
                plan.push_back({n, limitTheReadmeGivesKib(c.command.front(), rule, limit, n)});
        const std::vector<LimitedOutcome> outcomes = runAll(plan, limit, arguments);
        for (std::size_t i = 0; i < outcomes.size(); ++i) {
            const std::string label = c.label + " under " + limit + "=" + std::to_string(plan[i].kib) + " KiB on " +
                                      std::to_string(plan[i].count) + " processor(s)";
            EXPECT_EQ(outcomes[i].status, 0) << label << "\n" << outcomes[i].output;
            EXPECT_TRUE(outcomes[i].status != 0 || outcomes[i].files == unlimited.files) << label;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Jobs, MemoryLimitRuleTest, ::testing::Range<std::size_t>(0, ruleCases().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) { return ruleCases()[info.param].label; });

// parse encodes a sprite's frames a window at a time, and under a limit the
// window holds no more pixels than the memory the limit leaves: beside the
// file, which it holds whole, a sprite of many large frames then needs what
// a sprite of one of them needs. A sprite of eight noisy 1400 x 1400 frames
// works under the smallest limit under which a sprite of its first frame
// alone works on one processor, plus the other frames' bytes and
// WINDOW_SLACK_KIB (it needed less than the bytes on their own), and on n
// processors (n - 1) x 8 MiB above that. A window bounded by the thread
// count alone (two frames on one processor) needed about 8 MiB more than the
// bytes: the rule's figure for it is too generous to tell.
TEST(ParseWindowLimitTest, FramesPastTheFirstCostOnlyTheirBytes) {
    constexpr std::uint16_t FRAMES = 8;
    constexpr std::uint16_t SIDE = 1400;
    constexpr std::size_t WINDOW_SLACK_KIB = 4000;
    constexpr int REPEATS = 3;
    const std::string first = fileNamed("window-first.s16", noisyS16(91, 1, SIDE));
    const std::string sprite = fileNamed("window.s16", noisyS16(91, FRAMES, SIDE));
    const std::vector<std::string> arguments = {"parse", sprite, "-o", "out"};
    const std::size_t processorCount = ownProcessors().size();
    const LimitedOutcome unlimited =
        runLimited({processorList(ownProcessors(), 0, processorCount), "--data", 0}, arguments);
    ASSERT_EQ(unlimited.status, 0) << unlimited.output;
    ASSERT_EQ(unlimited.files.size(), std::size_t{FRAMES});

    const std::optional<std::size_t> firstAlone =
        smallestThatWorks("--data", CANNOT_WORK_KIB, COARSE_KIB, STEP_KIB, SEARCH_END_KIB, {"parse", first, "-o", "out"});
    ASSERT_TRUE(firstAlone);
    const std::size_t otherFramesKib = static_cast<std::size_t>(fs::file_size(sprite) - fs::file_size(first)) / 1024;
    const std::size_t limit = *firstAlone + otherFramesKib + WINDOW_SLACK_KIB;

    std::vector<PlannedRun> plan;
    for (std::size_t n = 1; n <= std::min<std::size_t>(3, processorCount); ++n)
        for (int again = 0; again < REPEATS; ++again) plan.push_back({n, limit + (n - 1) * THREAD_KIB});
    const std::vector<LimitedOutcome> outcomes = runAll(plan, "--data", arguments);
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const std::string label = "--data=" + std::to_string(plan[i].kib) + " KiB on " +
                                  std::to_string(plan[i].count) + " processor(s), " + std::to_string(*firstAlone) +
                                  " KiB the smallest under which its first frame alone works on one";
        EXPECT_EQ(outcomes[i].status, 0) << label << "\n" << outcomes[i].output;
        EXPECT_TRUE(outcomes[i].status != 0 || outcomes[i].files == unlimited.files)
            << label << ": other files than without a limit";
    }
}

}  // namespace
