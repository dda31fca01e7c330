// The real program run where it cannot have the worker threads it would
// like: as an ordinary user under a process limit below the number of
// processors, pinned to one processor, and in a small address space. Each
// run must end with status 0 and write exactly what an unlimited run writes.

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dededidid/sprite/cli/LimitRuns.h"
#include "dededidid/sprite/cli/OutputFixtures.h"
#include "support/Places.h"

using namespace ziredoro::test;
using namespace ziredoro::test::outputs;
using ziredoro::test::limits::noisyS16;
using ziredoro::test::limits::ownProcessors;

namespace {

namespace fs = std::filesystem;

struct Command {
    std::string label;
    std::vector<std::string> arguments;  // writing into "out"
    std::function<void(const TempDir&)> inputs;
};

// Parse maps over files and, inside each file, over its frames; compile and
// convert-sprite each run their own maps.
const std::vector<Command>& commands() {
    static const std::vector<Command> all = {
        {"parse",
         {"parse", "walker.s16", "flame.s16", "ball.s16", "-o", "out"},
         [](const TempDir& work) {
             writeBytes(work / "walker.s16", s16Of(7, 6, 16));
             writeBytes(work / "flame.s16", s16Of(30, 3, 12));
             writeBytes(work / "ball.s16", s16Of(50, 1, 8));
         }},
        {"compile",
         {"compile", "C16", "out/walker", "a.png", "b.png", "c.png"},
         [](const TempDir& work) {
             writePng(work / "a.png", 16, 10);
             writePng(work / "b.png", 16, 90);
             writePng(work / "c.png", 12, 170);
         }},
        {"convert-sprite",
         {"convert-sprite", "C16", "walker.s16", "flame.s16", "-o", "out"},
         [](const TempDir& work) {
             writeBytes(work / "walker.s16", s16Of(3, 4, 16));
             writeBytes(work / "flame.s16", s16Of(9, 2, 10));
         }},
    };
    return all;
}

std::vector<std::string> namesOf(const std::map<std::string, Bytes>& files) {
    std::vector<std::string> names;
    for (const auto& entry : files) names.push_back(entry.first);
    return names;
}

// What an unlimited run of the command writes.
std::map<std::string, Bytes> unlimitedOutputs(const Command& command) {
    TempDir reference;
    command.inputs(reference);
    const ProcessResult run = runProgram(reference.path(), command.arguments);
    EXPECT_EQ(run.exitStatus, 0) << command.label << "\n" << run.out << run.err;
    auto outputs = contentsBelow(reference / "out");
    EXPECT_FALSE(outputs.empty()) << command.label;
    return outputs;
}

// Runs the command through `wrapper` (a program and its arguments, the
// program's path and arguments following) in a fresh folder the run may write
// into, made below `place`, and checks its status and that it wrote exactly
// `expected`.
void expectOutputs(const Command& command, const std::map<std::string, Bytes>& expected, const std::string& label,
                   const std::vector<std::string>& wrapper, const std::string& program, const fs::path& place) {
    TempDir work(place);
    command.inputs(work);
    fs::permissions(work.path(), fs::perms::all);
    for (const auto& entry : fs::directory_iterator(work.path()))
        fs::permissions(entry.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);

    ProcessOptions options;
    options.program = wrapper.front();
    options.arguments.assign(wrapper.begin() + 1, wrapper.end());
    options.arguments.push_back(program);
    options.arguments.insert(options.arguments.end(), command.arguments.begin(), command.arguments.end());
    options.workingDirectory = work.path();
    // The leak check at the end of a sanitized run needs a thread of its
    // own, which the process limit may refuse; it is not what is tested.
    options.environment["ASAN_OPTIONS"] = "detect_leaks=0";
    const ProcessResult run = runProcess(options);

    EXPECT_FALSE(run.timedOut) << label << ", " << command.label;
    EXPECT_EQ(run.exitStatus, 0) << label << ", " << command.label << "\n" << run.out << run.err;
    const auto written = contentsBelow(work / "out");
    EXPECT_EQ(namesOf(written), namesOf(expected)) << label << ", " << command.label;
    for (const auto& [name, bytes] : written) {
        EXPECT_TRUE(expected.contains(name) && expected.at(name) == bytes)
            << label << ", " << command.label << ": " << name << " differs";
    }
}

void expectSameAsUnlimited(const std::string& label, const std::vector<std::string>& wrapper,
                           const std::string& program = RODODIRU_BIN,
                           const fs::path& place = fs::temp_directory_path()) {
    for (const Command& command : commands())
        expectOutputs(command, unlimitedOutputs(command), label, wrapper, program, place);
}

std::string programForAddressSpaceLimits() { return limits::programForMemoryLimits(); }

}  // namespace

// Root is exempt from the process limit, so the runs are made as another
// user. The limits lie below the processor count of most machines, and the
// lowest leaves no room for a single thread beside the program's own.
// setpriv starts the program itself, with root's capabilities up to that
// start, so it is found even where the build lies below a folder other users
// cannot enter. The files the runs read and write do not: they lie below a
// place that user reaches.
TEST(ThreadLimitsTest, EveryCommandWorksUnderAProcessLimit) {
    if (::geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
    const std::string user = unusedUserId();
    const Place place = placeFor(Programs::NotStarted, user);
    if (!place.folder) GTEST_SKIP() << place.whyNone;
    for (const int limit : {1, 2, 3, 4, 6, 9}) {
        const std::string label = "at most " + std::to_string(limit) + " threads";
        expectSameAsUnlimited(label,
                              {"/usr/bin/prlimit", "--nproc=" + std::to_string(limit), "/usr/bin/setpriv",
                               "--reuid=" + user, "--regid=" + user, "--clear-groups"},
                              RODODIRU_BIN, *place.folder);
    }
}

TEST(ThreadLimitsTest, EveryCommandWorksOnOneProcessor) {
    expectSameAsUnlimited("one processor", {"/usr/bin/taskset", "-c", "0"});
}

TEST(ThreadLimitsTest, EveryCommandWorksInASmallAddressSpace) {
    const std::string program = programForAddressSpaceLimits();
    if (program.empty()) GTEST_SKIP() << "an address-sanitized program cannot start under an address-space limit";
    expectSameAsUnlimited("40000 KiB of address space", {"/usr/bin/prlimit", "--as=40960000"}, program);
}

namespace {

// A transparent C16 frame of side x side with a small noisy figure in its
// corner: a small file that decodes to a large picture.
sprites::C16Frame figureFrame(std::int32_t side, std::uint32_t seed) {
    const RawFrame figure = noisyFrame(64, 64, seed);
    sprites::C16Frame frame{side, {}};
    for (std::int32_t y = 0; y < side; ++y) {
        if (y >= figure.height) {
            frame.rows.push_back({sprites::C16Run::transparent(static_cast<std::uint32_t>(side))});
            continue;
        }
        const auto row = figure.values.begin() + static_cast<std::ptrdiff_t>(y) * figure.width;
        frame.rows.push_back({sprites::C16Run::of(std::vector<std::uint32_t>(row, row + figure.width)),
                              sprites::C16Run::transparent(static_cast<std::uint32_t>(side - figure.width))});
    }
    return frame;
}

// A command whose run holds large pictures on every thread it has, and
// limits (KiB) under which it works on one processor with room to spare.
struct BulkyRun {
    std::string label;
    std::function<std::vector<std::string>(const std::string& inputs, const std::string& out)> arguments;
    std::size_t dataKib;          // prlimit --data
    std::size_t addressSpaceKib;  // prlimit --as
};

}  // namespace

// What fits in memory on one processor fits on all of them. Each thread
// holds a file or a picture, so a run holds more the more threads it has
// unless that work is sized from the memory the limit leaves. While it was
// not (the pool counted 20 MiB a thread, convert-sprite worked out 32 Mi
// pixels of files ahead, compile decoded 64 Mi pixels of pictures side by
// side, parse encoded a window of twice the threads of frames and each
// thread kept up to 32 MiB of encoder buffers, and under a data limit each
// thread's heap held on to what it had used), each run here worked on one
// processor under these limits and failed with "out of memory" on three or
// four processors and more. Every count must work and write what an
// unlimited run writes.
class WhatFitsTest : public ::testing::TestWithParam<int> {};

TEST_P(WhatFitsTest, WhatFitsInMemoryOnOneProcessorFitsOnEveryCount) {
    const std::string program = programForAddressSpaceLimits();
    if (program.empty()) GTEST_SKIP() << "an address-sanitized program cannot start under an address-space limit";
    const std::vector<int> processors = ownProcessors();
    ASSERT_FALSE(processors.empty());

    // Written for the command at hand; the runs only read them.
    TempDir inputs;
    std::vector<std::string> walkers;
    std::vector<std::string> pictures;
    const int command = GetParam();
    if (command == 0) {
        // Eight 2048 x 2048 frames, transparent around a figure.
        std::vector<sprites::C16Frame> garden;
        for (std::uint32_t i = 0; i < 8; ++i) garden.push_back(figureFrame(2048, 50 + i));
        writeBytes(inputs / "garden.c16", sprites::c16File(3, garden));
    } else if (command == 1) {
        // Four 4096 x 4096 pictures (PNG, made by parsing such frames),
        // transparent around a figure.
        std::vector<sprites::C16Frame> flame;
        for (std::uint32_t i = 0; i < 4; ++i) flame.push_back(figureFrame(4096, 70 + i));
        writeBytes(inputs / "flame.c16", sprites::c16File(3, flame));
        flame.clear();
        ASSERT_EQ(runProgram(inputs.path(), {"parse", "flame.c16", "-o", "pictures"}, "", {}, program).exitStatus, 0);
        for (const std::string& name : entriesOf(inputs / "pictures")) pictures.push_back(inputs / ("pictures/" + name));
        ASSERT_EQ(pictures.size(), 4u);
    } else {
        // Eight sprites of four noisy 1024 x 1024 frames (8 MB a file).
        for (std::uint32_t i = 0; i < 8; ++i) {
            walkers.push_back(inputs / ("walker" + std::to_string(i) + ".s16"));
            writeBytes(walkers.back(), noisyS16(10 * i + 3, 4, 1024));
        }
    }

    const BulkyRun runs[] = {
        {"parse",
         [](const std::string& in, const std::string& out) {
             return std::vector<std::string>{"parse", in + "/garden.c16", "-o", out};
         },
         200000, 200000},
        {"compile",
         [&pictures](const std::string&, const std::string& out) {
             std::vector<std::string> arguments = {"compile", "C16", out + "/flame"};
             arguments.insert(arguments.end(), pictures.begin(), pictures.end());
             return arguments;
         },
         260000, 260000},
        {"convert-sprite",
         [&walkers](const std::string&, const std::string& out) {
             std::vector<std::string> arguments = {"convert-sprite", "C16"};
             arguments.insert(arguments.end(), walkers.begin(), walkers.end());
             arguments.insert(arguments.end(), {"-o", out});
             return arguments;
         },
         200000, 180000},
    };
    {
        const BulkyRun& run = runs[command];
        TempDir reference;
        const ProcessResult unlimited = runProgram(reference.path(), run.arguments(inputs.path(), reference / "out"), "", {}, program);
        ASSERT_EQ(unlimited.exitStatus, 0) << run.label << "\n" << unlimited.out << unlimited.err;
        const auto expected = contentsBelow(reference / "out");
        ASSERT_FALSE(expected.empty()) << run.label;

        for (const auto& [limit, kib] : {std::pair{std::string("--data"), run.dataKib},
                                          std::pair{std::string("--as"), run.addressSpaceKib}}) {
            // Every processor count at once, each run pinned to the first
            // processors, in a folder of its own.
            std::vector<std::unique_ptr<TempDir>> folders;
            std::vector<std::future<ProcessResult>> ended;
            std::string pinned;
            for (const int processor : processors) {
                pinned += (pinned.empty() ? "" : ",") + std::to_string(processor);
                folders.push_back(std::make_unique<TempDir>());
                ProcessOptions options;
                options.program = "/usr/bin/taskset";
                options.arguments = {"-c", pinned, "/usr/bin/prlimit", limit + "=" + std::to_string(kib * 1024), program};
                const std::vector<std::string> arguments = run.arguments(inputs.path(), *folders.back() / "out");
                options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
                options.workingDirectory = folders.back()->path();
                // Time is no part of what is tested: only a run that never
                // ends is stopped.
                options.timeout = std::chrono::minutes(30);
                ended.push_back(std::async(std::launch::async, [options] { return runProcess(options); }));
            }
            for (std::size_t i = 0; i < ended.size(); ++i) {
                const ProcessResult result = ended[i].get();
                const std::string label = run.label + " under " + limit + "=" + std::to_string(kib) + " KiB on " +
                                          std::to_string(i + 1) + " processor" + (i == 0 ? "" : "s");
                EXPECT_EQ(result.exitStatus, 0) << label << (i == 0 ? " (the limit is too low for this machine)" : "")
                                                << "\n" << result.out << result.err;
                if (result.exitStatus != 0) continue;
                const auto written = contentsBelow(*folders[i] / "out");
                EXPECT_EQ(namesOf(written), namesOf(expected)) << label;
                EXPECT_TRUE(written == expected) << label << ": the outputs differ from an unlimited run's";
                folders[i].reset();
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, WhatFitsTest, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == 0 ? "Parse" : info.param == 1 ? "Compile" : "Convert");
                         });

// Drop mode starts each sprite's compile while it asks about the next one;
// with no thread to spare, the compiles still run and end.
TEST(ThreadLimitsTest, DropModeWorksUnderAProcessLimit) {
    if (::geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
    const std::string user = unusedUserId();
    // The sprites go beside the program, so each run has its own copy, below
    // a place the user reaches and where the copy can be started.
    const Place place = placeFor(Programs::Started, user);
    if (!place.folder) GTEST_SKIP() << place.whyNone;
    auto dropRun = [&](const std::vector<std::string>& wrapper, const std::string& label) {
        TempDir root(*place.folder);
        fs::permissions(root.path(), fs::perms::all);
        const std::string bin = root / "bin";
        const std::string in = root / "in";
        fs::create_directories(bin);
        fs::permissions(bin, fs::perms::all);
        fs::copy_file(RODODIRU_BIN, bin + "/rododiru");
        fs::permissions(bin + "/rododiru", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
        writePng(in + "/walk01.png", 16, 10);
        writePng(in + "/walk02.png", 16, 120);
        writePng(in + "/flame.png", 12, 200);
        for (const auto& entry : fs::recursive_directory_iterator(root.path()))
            fs::permissions(entry.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);

        ProcessOptions options;
        options.program = wrapper.empty() ? bin + "/rododiru" : wrapper.front();
        if (!wrapper.empty()) {
            options.arguments.assign(wrapper.begin() + 1, wrapper.end());
            options.arguments.push_back(bin + "/rododiru");
        }
        options.arguments.push_back(in + "/walk01.png");
        options.arguments.push_back(in + "/walk02.png");
        options.arguments.push_back(in + "/flame.png");
        options.stdinBytes = "s16\nspr\n";
        options.workingDirectory = root.path();
        options.environment["ASAN_OPTIONS"] = "detect_leaks=0";
        const ProcessResult run = runProcess(options);
        EXPECT_FALSE(run.timedOut) << label;
        EXPECT_EQ(run.exitStatus, 0) << label << "\n" << run.out << run.err;
        std::map<std::string, Bytes> sprites;
        for (const std::string& name : entriesOf(bin))
            if (name != "rododiru") sprites[name] = readBytes(bin + "/" + name);
        return sprites;
    };
    const auto expected = dropRun({}, "no limit");
    ASSERT_EQ(namesOf(expected), (std::vector<std::string>{"flame.spr", "walk.s16"}));
    for (const int limit : {1, 2}) {
        const std::string label = "at most " + std::to_string(limit) + " threads";
        const auto written = dropRun({"/usr/bin/prlimit", "--nproc=" + std::to_string(limit), "/usr/bin/setpriv",
                                      "--reuid=" + user, "--regid=" + user, "--clear-groups"},
                                     label);
        EXPECT_TRUE(written == expected) << label << ": " << ::testing::PrintToString(namesOf(written));
    }
}
