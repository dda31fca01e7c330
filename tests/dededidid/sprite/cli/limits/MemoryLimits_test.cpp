// What the README promises of runs under a memory limit (`ulimit -d`,
// `ulimit -v`), checked as it is stated, for each command and for jobs whose
// work comes in one size and in mixed sizes:
// - the smallest limit under which a job works on one processor is found by
//   stepping upward from a limit under which it fails, 500 KiB at a time;
// - every job then works under every larger limit on one processor (where
//   the pool takes no thread under a limit), and a job whose pieces of work
//   are all of about one size on three processors too;
// - a job of mixed sizes works on three processors under every limit at
//   least THREAD_MARGIN_KIB for each thread the pool may have there (one
//   per processor but the first) above that smallest one: small pieces may
//   bring threads in whose stacks a large piece after them does without.
// "Works" is status 0 and exactly the files an unlimited run writes. The
// runs just above the smallest are repeated, so that a failure that comes
// and goes shows, and the limits where the pool changes its thread count
// (counted from outside, by the clone3 calls strace sees) are checked in
// steps of 500 KiB on either side.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "dededidid/sprite/cli/LimitRuns.h"
#include "dededidid/sprite/cli/OutputFixtures.h"

using namespace ziredoro::test;
using namespace ziredoro::test::outputs;
using namespace ziredoro::test::limits;

namespace {

namespace fs = std::filesystem;

constexpr std::size_t STEP_KIB = 500;
// What each thread the pool may have adds to what a job of mixed sizes is
// promised to need: its 4 MiB stack and what the thread holds of its own,
// with room for the allocator's heap, which differs a little from run to
// run when threads work side by side.
constexpr std::size_t THREAD_MARGIN_KIB = 5 * 1024;
// Above the first limit promised to work: each of the first NEAR_STEPS
// steps is run NEAR_REPEATS times, the next FAR_STEPS once.
constexpr std::size_t NEAR_STEPS = 3;
constexpr std::size_t NEAR_REPEATS = 2;
constexpr std::size_t FAR_STEPS = 3;
// Where the pool first takes a thread is looked for every COARSE_KIB up to
// COARSE_SPAN_KIB above the first limit promised to work, on three
// processors (a thread needs the same room on one processor as on three),
// then found to within a step; the step below it, it and the step above are
// run on one processor and on three. Each later thread must come
// THREAD_EVERY_KIB after the one before (8 MiB of the half of what is left
// that the work may have): the limits on either side of each such point
// are run on three processors, their threads counted.
constexpr std::size_t COARSE_KIB = 16 * 1024;
constexpr std::size_t COARSE_SPAN_KIB = 176 * 1024;
constexpr std::size_t THREAD_EVERY_KIB = 16 * 1024;
// The pool's threads on three processors under a limit at most.
constexpr int THREADS_ON_THREE = 2;

struct Job {
    std::string label;
    // The command line, its inputs written once; it writes into "out".
    std::function<std::vector<std::string>()> arguments;
    // Limits (KiB) under which it fails on one processor, a few steps below
    // the smallest that works: --data, --as (0: not run under it).
    std::size_t failingDataKib;
    std::size_t failingAddressSpaceKib;
    // Every piece of its work of about one size.
    bool oneSize;
    // Run under an address-space limit only (as the fault it pins was seen).
    bool addressSpaceOnly = false;
};

// A folder of inputs kept for the whole test program.
const TempDir& inputs() {
    static TempDir folder;
    return folder;
}

std::vector<std::string> fileNamed(const std::string& name, const Bytes& bytes) {
    const std::string path = inputs() / name;
    if (!fs::exists(path)) writeBytes(path, bytes);
    return {path};
}

// Four sprites of one noisy 2000 x 2000 frame each (8 MB files).
const std::vector<std::string>& fourNoisySprites() {
    static const std::vector<std::string> sprites = [] {
        std::vector<std::string> written;
        std::uint32_t seed = 0;
        for (const char* name : {"walker", "flame", "ball", "garden"}) {
            const auto path = fileNamed(std::string(name) + ".s16", noisyS16(seed += 11, 1, 2000));
            written.push_back(path.front());
        }
        return written;
    }();
    return sprites;
}

// The PNGs an unlimited parse writes of the given sprite.
std::vector<std::string> picturesOf(const std::string& name, const Bytes& sprite) {
    const std::string folder = inputs() / (name + "-pictures");
    if (!fs::exists(folder)) {
        fileNamed(name + ".s16", sprite);
        const ProcessResult parsed = runProgram(inputs().path(), {"parse", name + ".s16", "-o", folder}, "", {},
                                                programForMemoryLimits());
        EXPECT_EQ(parsed.exitStatus, 0) << parsed.out << parsed.err;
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
        {"ParseOfFourLargeSprites",
         [] { return joined({"parse"}, fourNoisySprites(), {"-o", "out"}); }, 69500, 77500, true},
        {"ConversionOfFourLargeSprites",
         [] { return joined({"convert-sprite", "C16"}, fourNoisySprites(), {"-o", "out"}); }, 39500, 47000, true},
        {"CompileOfFourLargePictures",
         [] { return joined({"compile", "C16", "out/walker"}, picturesOf("noisy", noisyS16(7, 4, 2000)), {}); },
         66500, 74000, true},
        // One picture: the run has no second piece of work to take a thread
        // for at all.
        {"CompileOfOneLargePicture",
         [] { return joined({"compile", "C16", "out/walker"}, picturesOf("single", noisyS16(5, 1, 2000)), {}); },
         38500, 46000, true},
        // One sprite of one 4000 x 4000 frame: where one processor had two
        // threads and three had three, three needed a thread's stack more.
        {"ConversionOfOneHugeSprite",
         [] { return joined({"convert-sprite", "C16"}, fileNamed("huge.s16", noisyS16(13, 1, 4000)), {"-o", "out"}); },
         0, 152500, true, true},
        // A 4000 x 4000 frame in the middle of 100 small sprites.
        {"ParseOfALargeFrameAmongSmallSprites",
         [] {
             std::vector<std::string> before;
             std::vector<std::string> after;
             for (int i = 0; i < 100; ++i) {
                 const std::string name = "small-" + std::to_string(100 + i) + ".s16";
                 (i < 50 ? before : after).push_back(fileNamed(name, noisyS16(200 + i, 4, 64)).front());
             }
             return joined(joined({"parse"}, before, fileNamed("large.s16", noisyS16(9, 1, 4000))), after,
                           {"-o", "out"});
         },
         141500, 148000, false},
        // 3000 x 3000, two of 500 x 500, 20 frames of 600 x 600, 2000 x 2000.
        {"ConversionOfSpritesOfMixedSizes",
         [] {
             std::vector<std::string> files;
             for (const auto& [name, bytes] :
                  {std::pair{"m1.s16", noisyS16(21, 1, 3000)}, std::pair{"m2.s16", noisyS16(22, 1, 500)},
                   std::pair{"m3.s16", noisyS16(23, 1, 500)}, std::pair{"m4.s16", noisyS16(24, 20, 600)},
                   std::pair{"m5.s16", noisyS16(25, 1, 2000)}}) {
                 files.push_back(fileNamed(name, bytes).front());
             }
             return joined({"convert-sprite", "C16"}, files, {"-o", "out"});
         },
         0, 83500, false, true},
    };
    return all;
}

struct Outcome {
    int status = -1;
    std::string output;
    bool sameFiles = false;
    std::optional<int> threads;  // pool threads made, when counted
};

// One run pinned to `processors` under `limit`=`kib` KiB, in a folder of its
// own; with `countThreads`, under strace, which counts the threads it makes.
std::future<Outcome> startRun(const std::string& processors, const std::string& limit, std::size_t kib,
                              const std::vector<std::string>& arguments,
                              const std::map<std::string, Bytes>* expected, bool countThreads) {
    return std::async(std::launch::async, [=] {
        TempDir folder;
        fs::create_directories(folder / "out");
        ProcessOptions options;
        options.program = "/usr/bin/taskset";
        options.arguments = {"-c", processors};
        const std::string trace = folder / "clones.txt";
        if (countThreads) {
            for (const char* word : {"/usr/bin/strace", "-f", "-qq", "--seccomp-bpf", "-e", "trace=clone,clone3", "-o"})
                options.arguments.push_back(word);
            options.arguments.push_back(trace);
        }
        for (const std::string& word :
             {std::string("/usr/bin/prlimit"), limit + "=" + std::to_string(kib * 1024), programForMemoryLimits()})
            options.arguments.push_back(word);
        options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
        options.workingDirectory = folder.path();
        // Time is no part of what is tested: only a run that never ends is
        // stopped.
        options.timeout = std::chrono::minutes(30);
        const ProcessResult result = runProcess(options);
        Outcome outcome;
        outcome.status = result.exitStatus;
        outcome.output = result.out + result.err;
        if (expected != nullptr && result.exitStatus == 0) outcome.sameFiles = contentsBelow(folder / "out") == *expected;
        if (countThreads) {
            const Bytes text = readBytes(trace);
            const std::string lines(text.begin(), text.end());
            static const std::regex made(R"(clone3?(\(| resumed>).*\) = [1-9])");
            outcome.threads = static_cast<int>(
                std::distance(std::sregex_iterator(lines.begin(), lines.end(), made), std::sregex_iterator()));
        }
        return outcome;
    });
}

// A run to make: where, under which limit, and whether to count threads.
struct Planned {
    std::size_t processorCount;
    std::size_t kib;
    bool countThreads = false;
};

// Runs them all, as many at a time as this process has processors, each
// pinned to the next ones round.
std::vector<Outcome> runAll(const std::vector<Planned>& plan, const std::string& limit,
                            const std::vector<std::string>& arguments, const std::map<std::string, Bytes>* expected) {
    const std::vector<int> processors = ownProcessors();
    const std::size_t atOnce = std::max<std::size_t>(1, processors.size());
    std::vector<Outcome> outcomes;
    std::size_t next = 0;
    for (std::size_t from = 0; from < plan.size(); from += atOnce) {
        std::vector<std::future<Outcome>> running;
        for (std::size_t i = from; i < std::min(plan.size(), from + atOnce); ++i) {
            running.push_back(startRun(processorList(processors, next, plan[i].processorCount), limit, plan[i].kib,
                                       arguments, expected, plan[i].countThreads));
            next += plan[i].processorCount;
        }
        for (auto& run : running) outcomes.push_back(run.get());
    }
    return outcomes;
}

// The smallest limit under which the job works on one processor, stepping
// upward from `failing` (which must fail).
std::size_t smallestThatWorks(const std::string& limit, std::size_t failing,
                              const std::vector<std::string>& arguments) {
    const std::size_t atOnce = std::max<std::size_t>(1, ownProcessors().size());
    for (std::size_t from = failing;; from += atOnce * STEP_KIB) {
        std::vector<Planned> plan;
        for (std::size_t i = 0; i < atOnce; ++i) plan.push_back({1, from + i * STEP_KIB});
        const std::vector<Outcome> outcomes = runAll(plan, limit, arguments, nullptr);
        if (from == failing && outcomes.front().status == 0) {
            ADD_FAILURE() << limit << "=" << failing << " KiB, meant to fail, works: lower it";
            return failing;
        }
        for (std::size_t i = 0; i < outcomes.size(); ++i)
            if (outcomes[i].status == 0) return plan[i].kib;
        if (from > failing + 400 * 1024) {
            ADD_FAILURE() << limit << ": no limit up to " << from << " KiB works";
            return from;
        }
    }
}

class MemoryLimitTest : public ::testing::TestWithParam<std::tuple<std::size_t, std::string>> {};

TEST_P(MemoryLimitTest, WorksAtEveryLimitThePromiseCovers) {
    const Job& job = jobs()[std::get<0>(GetParam())];
    const std::string limit = std::get<1>(GetParam());
    const std::vector<std::string> arguments = job.arguments();

    TempDir reference;
    fs::create_directories(reference / "out");
    const ProcessResult unlimited = runProgram(reference.path(), arguments, "", {}, programForMemoryLimits());
    ASSERT_EQ(unlimited.exitStatus, 0) << unlimited.out << unlimited.err;
    const auto expected = contentsBelow(reference / "out");
    ASSERT_FALSE(expected.empty());

    const std::size_t smallest =
        smallestThatWorks(limit, limit == "--data" ? job.failingDataKib : job.failingAddressSpaceKib, arguments);

    const auto expectAllWorked = [&](const std::vector<Planned>& plan, const std::vector<Outcome>& outcomes) {
        for (std::size_t i = 0; i < outcomes.size(); ++i) {
            const std::string label = job.label + " under " + limit + "=" + std::to_string(plan[i].kib) + " KiB on " +
                                      std::to_string(plan[i].processorCount) + " processor(s), " +
                                      std::to_string(smallest) + " KiB the smallest that works on one";
            EXPECT_EQ(outcomes[i].status, 0) << label << "\n" << outcomes[i].output;
            EXPECT_TRUE(outcomes[i].status != 0 || outcomes[i].sameFiles) << label << ": other files than unlimited";
        }
    };
    // The first limit promised to work on `processorCount` processors.
    const auto firstPromised = [&](std::size_t processorCount) {
        return smallest + (job.oneSize ? 0 : (processorCount - 1) * THREAD_MARGIN_KIB);
    };

    // Where the pool's thread count first changes on three processors:
    // every COARSE_KIB until it does, then to within a step.
    const auto countedRun = [&](std::size_t kib) {
        const Outcome outcome = runAll({{3, kib, true}}, limit, arguments, &expected).front();
        expectAllWorked({{3, kib, true}}, {outcome});
        return outcome.threads.value_or(-1);
    };
    std::vector<Planned> coarse;
    for (std::size_t above = 0; above <= COARSE_SPAN_KIB; above += COARSE_KIB)
        coarse.push_back({3, firstPromised(3) + above, true});
    std::vector<int> counted;
    for (std::size_t from = 0; from < coarse.size(); from += 4) {
        const std::vector<Planned> some(coarse.begin() + static_cast<std::ptrdiff_t>(from),
                                        coarse.begin() + static_cast<std::ptrdiff_t>(std::min(coarse.size(), from + 4)));
        const std::vector<Outcome> outcomes = runAll(some, limit, arguments, &expected);
        expectAllWorked(some, outcomes);
        for (const Outcome& outcome : outcomes) counted.push_back(outcome.threads.value_or(-1));
        if (counted.back() != counted.front()) break;
    }
    std::vector<Planned> plan;
    std::string counts = std::to_string(counted.front());
    const auto changed = std::find_if(counted.begin(), counted.end(), [&](int n) { return n != counted.front(); });
    if (changed != counted.end()) {
        std::size_t below = coarse[static_cast<std::size_t>(changed - counted.begin()) - 1].kib;
        std::size_t above = coarse[static_cast<std::size_t>(changed - counted.begin())].kib;
        while (above - below > STEP_KIB) {
            const std::size_t middle = below + (above - below) / 2 / STEP_KIB * STEP_KIB;
            (countedRun(middle) == counted.front() ? below : above) = middle;
        }
        // Around the first change, on one processor and on three.
        for (std::size_t kib = above - STEP_KIB; kib <= above + STEP_KIB; kib += STEP_KIB)
            for (const std::size_t processorCount : {1, 3}) plan.push_back({processorCount, kib});
        // Each later thread comes THREAD_EVERY_KIB after the one before (its
        // room in the half of the limit the work may have): the limits on
        // either side of each point, counted.
        int before = countedRun(above);
        counts += ", " + std::to_string(before) + " from " + std::to_string(above);
        for (std::size_t point = above + THREAD_EVERY_KIB; before < THREADS_ON_THREE; point += THREAD_EVERY_KIB) {
            EXPECT_EQ(countedRun(point - STEP_KIB), before) << job.label << ": a thread came before " << point << " KiB";
            const int after = countedRun(point);
            EXPECT_GT(after, before) << job.label << ": no thread came at " << point << " KiB";
            if (after <= before) break;
            counts += ", " + std::to_string(after) + " from " + std::to_string(point);
            before = after;
        }
    }
    for (const std::size_t processorCount : {1, 3})
        for (std::size_t step = 0; step < NEAR_STEPS + FAR_STEPS; ++step)
            for (std::size_t again = 0; again < (step < NEAR_STEPS ? NEAR_REPEATS : 1); ++again)
                plan.push_back({processorCount, firstPromised(processorCount) + step * STEP_KIB});
    expectAllWorked(plan, runAll(plan, limit, arguments, &expected));
    std::cout << job.label << " under " << limit << ": works from " << smallest
              << " KiB on one processor; pool threads on three: " << counts
              << "\n";
}

std::string nameOf(const ::testing::TestParamInfo<std::tuple<std::size_t, std::string>>& info) {
    return jobs()[std::get<0>(info.param)].label + (std::get<1>(info.param) == "--data" ? "UnderADataLimit"
                                                                                         : "UnderAnAddressSpaceLimit");
}

std::vector<std::tuple<std::size_t, std::string>> jobsAndLimits() {
    std::vector<std::tuple<std::size_t, std::string>> all;
    for (std::size_t i = 0; i < jobs().size(); ++i) {
        if (!jobs()[i].addressSpaceOnly) all.emplace_back(i, "--data");
        all.emplace_back(i, "--as");
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Jobs, MemoryLimitTest, ::testing::ValuesIn(jobsAndLimits()), nameOf);

}  // namespace
