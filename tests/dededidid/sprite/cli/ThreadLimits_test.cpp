// The real program run where it cannot have the worker threads it would
// like: as an ordinary user under a process limit below the number of
// processors, pinned to one processor, and in a small address space. Each
// run must end with status 0 and write exactly what an unlimited run writes.

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "dededidid/sprite/cli/OutputFixtures.h"

using namespace ziredoro::test;
using namespace ziredoro::test::outputs;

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

// A user id no account and no other process has, so the process limit
// counts this test's runs alone.
std::string unusedUserId() { return std::to_string(400000 + ::getpid() % 100000); }

// The program copied where every user may run it.
const std::string& programCopy(const std::string& program = RODODIRU_BIN) {
    static TempDir folder;
    static std::map<std::string, std::string> copies;
    const auto known = copies.find(program);
    if (known != copies.end()) return known->second;
    fs::permissions(folder.path(), fs::perms::all);
    const std::string copy = folder / ("rododiru-" + std::to_string(copies.size()));
    fs::copy_file(program, copy);
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                              fs::perms::group_read | fs::perms::others_read);
    return copies[program] = copy;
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
// into, and checks its status and that it wrote exactly `expected`.
void expectOutputs(const Command& command, const std::map<std::string, Bytes>& expected, const std::string& label,
                   const std::vector<std::string>& wrapper, const std::string& program) {
    TempDir work;
    command.inputs(work);
    fs::permissions(work.path(), fs::perms::all);
    for (const auto& entry : fs::directory_iterator(work.path()))
        fs::permissions(entry.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);

    ProcessOptions options;
    options.program = wrapper.front();
    options.arguments.assign(wrapper.begin() + 1, wrapper.end());
    options.arguments.push_back(programCopy(program));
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
                           const std::string& program = RODODIRU_BIN) {
    for (const Command& command : commands()) expectOutputs(command, unlimitedOutputs(command), label, wrapper, program);
}

// The program as users build it: a sanitized program reserves far more
// address space than any such limit allows before it runs a line of its
// own. Empty when this build has none.
std::string programForAddressSpaceLimits() {
#if defined(RODODIRU_ADDRESS_SANITIZER)
    return RODODIRU_USER_BUILD_BIN;
#else
    return RODODIRU_BIN;
#endif
}

// The processors this process may run on, in order.
std::vector<int> ownProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> processors;
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return processors;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) processors.push_back(cpu);
    return processors;
}

}  // namespace

// Root is exempt from the process limit, so the runs are made as another
// user. The limits lie below the processor count of most machines, and the
// lowest leaves no room for a single thread beside the program's own.
TEST(ThreadLimitsTest, EveryCommandWorksUnderAProcessLimit) {
    if (::geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
    const std::string user = unusedUserId();
    for (const int limit : {1, 2, 3, 4, 6, 9}) {
        const std::string label = "at most " + std::to_string(limit) + " threads";
        expectSameAsUnlimited(label, {"/usr/bin/prlimit", "--nproc=" + std::to_string(limit), "/usr/bin/setpriv",
                                      "--reuid=" + user, "--regid=" + user, "--clear-groups"});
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

// What fits in an address space on one processor fits there on all of them.
// The C library would give each thread a heap of its own, reserving 64 MiB
// of address space for each: under 200,000 KiB, a run of these sprites (one
// processor needs some 42,000 KiB) then failed with "out of memory" on seven
// or eight processors, and on six at times. With two processors the fault
// may not show at all; the runs still must succeed.
TEST(ThreadLimitsTest, WhatFitsAnAddressSpaceOnOneProcessorFitsOnEveryCount) {
    const std::string program = programForAddressSpaceLimits();
    if (program.empty()) GTEST_SKIP() << "an address-sanitized program cannot start under an address-space limit";
    // Four sprites of four noisy 512 x 512 frames (2 MB a file), parsed and
    // converted: each file's frames are held at once, on every thread.
    const std::vector<std::string> names = {"walker.s16", "flame.s16", "ball.s16", "garden.s16"};
    std::vector<Bytes> files;
    for (std::size_t i = 0; i < names.size(); ++i) files.push_back(s16Of(static_cast<std::uint32_t>(10 * i + 3), 4, 512));
    auto inputs = [&names, &files](const TempDir& work) {
        for (std::size_t i = 0; i < names.size(); ++i) writeBytes(work / names[i], files[i]);
    };
    std::vector<std::string> parse = {"parse"};
    std::vector<std::string> convert = {"convert-sprite", "C16"};
    for (const std::string& name : names) {
        parse.push_back(name);
        convert.push_back(name);
    }
    for (std::vector<std::string>* arguments : {&parse, &convert}) arguments->insert(arguments->end(), {"-o", "out"});
    const Command bulky[] = {{"parse", parse, inputs}, {"convert-sprite", convert, inputs}};

    const std::vector<int> processors = ownProcessors();
    ASSERT_FALSE(processors.empty());
    for (const Command& command : bulky) {
        const auto expected = unlimitedOutputs(command);
        std::string pinned;
        for (const int processor : processors) {
            pinned += (pinned.empty() ? "" : ",") + std::to_string(processor);
            const std::string label = "200000 KiB of address space on processors " + pinned;
            expectOutputs(command, expected, label, {"/usr/bin/taskset", "-c", pinned, "/usr/bin/prlimit", "--as=204800000"},
                          program);
        }
    }
}

// Drop mode starts each sprite's compile while it asks about the next one;
// with no thread to spare, the compiles still run and end.
TEST(ThreadLimitsTest, DropModeWorksUnderAProcessLimit) {
    if (::geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
    const std::string user = unusedUserId();
    // The sprites go beside the program, so each run has its own copy.
    auto dropRun = [](const std::vector<std::string>& wrapper, const std::string& label) {
        TempDir root;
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
