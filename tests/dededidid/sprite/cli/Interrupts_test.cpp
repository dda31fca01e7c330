// Interrupt signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU) sent to real runs of
// compile, convert-sprite and parse at chosen moments of their writes: the
// process ends by the signal, no temporary file stays, and every output
// holds its old content or its whole new one.

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dededidid/sprite/cli/OutputFixtures.h"
#include "platform/Process.h"
#include "support/ChildProcess.h"

using namespace ziredoro::test;
using namespace ziredoro::test::outputs;

namespace {

struct Command {
    std::string label;
    std::vector<std::string> arguments;  // writing into "out"
    std::function<void(const TempDir&)> inputs;
    int writes;                          // file writes of one run
};

const Bytes OLD = {'o', 'l', 'd'};

const std::vector<Command>& commands() {
    static const std::vector<Command> all = {
        {"compile", {"compile", "C16", "out/walker", "a.png", "b.png", "-f"},
         [](const TempDir& work) {
             writePng(work / "a.png", 16, 10);
             writePng(work / "b.png", 16, 90);
         },
         1},
        {"convert",
         {"convert-sprite", "C16", "a.s16", "b.s16", "c.s16", "d.s16", "-o", "out", "-f"},
         [](const TempDir& work) {
             for (const char* name : {"a", "b", "c", "d"}) {
                 writeBytes(work / (std::string(name) + ".s16"), s16Of(name[0], 2, 16));
             }
         },
         4},
        {"parse", {"parse", "walker.s16", "-o", "out"},
         [](const TempDir& work) { writeBytes(work / "walker.s16", s16Of(7, 4, 16)); }, 4},
        // A stitched background: its PNG is written while it is encoded.
        {"parse background", {"parse", "garden.blk", "-o", "out"},
         [](const TempDir& work) {
             writeBytes(work / "garden.blk", sprites::blkFile(1, 3, 2, [](std::uint32_t i, std::uint32_t x,
                                                                          std::uint32_t y) {
                            return (i * 7919u + x * 263u + y * 1021u) & 0xFFFFu;
                        }));
         },
         1},
    };
    return all;
}

// The outputs of the command run to its end, by name below "out".
std::map<std::string, Bytes> uninterruptedOutputs(const Command& command) {
    TempDir reference;
    command.inputs(reference);
    const ProcessResult whole = runProgram(reference.path(), command.arguments);
    EXPECT_EQ(whole.exitStatus, 0) << command.label << whole.out;
    return contentsBelow(reference / "out");
}

// One interrupted run: its folder, the outputs of an uninterrupted run, and
// the process stopped at a step of its writes.
struct Interrupted {
    std::string label;
    int step;
    int signal;
    TempDir work;
    std::map<std::string, Bytes> finished;
    std::unique_ptr<ChildProcess> run;
};

}  // namespace

// Stops each run at a chosen step of its writes (the test build's seam), then
// sends SIGINT (SIGTERM and SIGXCPU, the CPU-time limit's, for one run per
// command each) and lets it go on. A sprite's frames are written one after
// the other like any file: one temporary file at a time.
TEST(InterruptTest, SignalAtAnyMomentOfAWriteLeavesNoTemporaryFile) {
    // The runs after the SIGINT ones: {signal, step}.
    const std::vector<std::pair<int, int>> others = {{SIGTERM, 1}, {SIGXCPU, 2}};
    std::vector<std::unique_ptr<Interrupted>> runs;
    for (const Command& command : commands()) {
        // What an uninterrupted run writes; every run starts with old
        // content at those names.
        const auto finished = uninterruptedOutputs(command);
        ASSERT_EQ(finished.size(), static_cast<std::size_t>(command.writes)) << command.label;

        const int steps = std::min(10, command.writes * STEPS_PER_WRITE);
        for (int step = 1; step <= steps + static_cast<int>(others.size()); ++step) {
            auto interrupted = std::make_unique<Interrupted>();
            interrupted->label = command.label;
            const bool other = step > steps;
            interrupted->step = other ? others[static_cast<std::size_t>(step - steps - 1)].second : step;
            interrupted->signal = other ? others[static_cast<std::size_t>(step - steps - 1)].first : SIGINT;
            interrupted->finished = finished;
            command.inputs(interrupted->work);
            for (const auto& entry : finished) writeBytes(interrupted->work / ("out/" + entry.first), OLD);
            interrupted->run = std::make_unique<ChildProcess>(interrupted->work.path(), command.arguments,
                                                               std::map<std::string, std::optional<std::string>>{
                                                                   {STOP_AT, std::to_string(interrupted->step)}});
            runs.push_back(std::move(interrupted));
        }
    }

    for (const auto& r : runs) {
        SCOPED_TRACE(r->label + " at step " + std::to_string(r->step) + " signal " + std::to_string(r->signal));
        const std::string out = r->work / "out";
        ASSERT_TRUE(r->run->waitUntilStopped()) << r->run->output();
        // The moment is real: a temporary file is there, beside the outputs.
        EXPECT_EQ(strangers(out, r->finished).size(), 1u);
        const auto inPlace = [&] {
            int done = 0;
            for (const auto& [name, bytes] : r->finished) done += readBytes(out + "/" + name) == bytes ? 1 : 0;
            return done;
        };
        r->run->signal(r->signal);
        r->run->signal(SIGCONT);
        const ChildProcess::End end = r->run->waitForEnd();
        EXPECT_EQ(end.signal, r->signal) << r->run->output();
        EXPECT_FALSE(end.exitStatus.has_value());
        EXPECT_EQ(strangers(out, r->finished), std::vector<std::string>{});
        for (const auto& [name, bytes] : r->finished) {
            const Bytes now = readBytes(out + "/" + name);
            EXPECT_TRUE(now == OLD || now == bytes) << name;
        }
        // The writes before the stopped one are complete.
        EXPECT_GE(inPlace(), (r->step - 1) / STEPS_PER_WRITE);
    }
}

namespace {

// The system calls of each kind a write makes: the signal is sent as the
// first or the second call of that kind begins, on every thread (strace
// counts the calls of each thread apart), so it lands at every stage of a
// write, and in reads and loading too, with no stop and no timing.
struct CallKind {
    std::string label;
    std::string calls;
};
const std::vector<CallKind> CALL_KINDS = {
    {"open", "openat"},
    {"write", "write"},
    {"close", "close"},
    {"rename", "rename,renameat,renameat2"}};

struct Injected {
    std::string label;
    int signal;
    std::string signalName;
    TempDir work;
    std::map<std::string, Bytes> finished;
    std::unique_ptr<ChildProcess> run;
};

}  // namespace

TEST(InterruptTest, SignalInjectedAtEveryKindOfFileCallEndsTheRunByIt) {
    const std::string strace = "/usr/bin/strace";
    ASSERT_EQ(::access(strace.c_str(), X_OK), 0) << "strace is installed by scripts/setup.sh";
    const std::vector<std::pair<int, std::string>> signals = {
        {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGQUIT, "SIGQUIT"}, {SIGXCPU, "SIGXCPU"}};

    std::vector<std::unique_ptr<Injected>> pending;
    const auto settle = [&] {
        for (const auto& r : pending) {
            SCOPED_TRACE(r->label);
            const ChildProcess::End end = r->run->waitForEnd();
            const std::string out = r->work / "out";
            EXPECT_EQ(strangers(out, r->finished), std::vector<std::string>{});
            // A run that never made that many calls of the kind (compile
            // renames once) was not sent the signal: it ends normally, whole.
            const bool sent = readText(r->work / "strace.log").find("--- " + r->signalName) != std::string::npos;
            if (!sent) {
                EXPECT_EQ(end.exitStatus, 0) << r->run->output();
                EXPECT_EQ(contentsBelow(out), r->finished);
                continue;
            }
            EXPECT_EQ(end.signal, r->signal) << r->run->output();
            EXPECT_FALSE(end.exitStatus.has_value()) << r->run->output();
            for (const auto& [name, bytes] : r->finished) {
                const Bytes now = readBytes(out + "/" + name);
                EXPECT_TRUE(now == OLD || now == bytes) << name;
            }
        }
        pending.clear();
    };

    for (const Command& command : commands()) {
        const auto finished = uninterruptedOutputs(command);

        for (const auto& [signal, signalName] : signals) {
            for (const CallKind& kind : CALL_KINDS) {
                for (const int when : {1, 2}) {
                    auto run = std::make_unique<Injected>();
                    run->label = command.label + ", " + signalName + " at " + kind.label + " call " +
                                 std::to_string(when);
                    run->signal = signal;
                    run->signalName = signalName;
                    run->finished = finished;
                    command.inputs(run->work);
                    for (const auto& entry : finished) writeBytes(run->work / ("out/" + entry.first), OLD);
                    std::vector<std::string> arguments = {
                        "-f", "-qq", "-o", run->work / "strace.log", "-e", "trace=" + kind.calls,
                        "-e", "inject=" + kind.calls + ":signal=" + signalName + ":when=" + std::to_string(when),
                        RODODIRU_BIN};
                    arguments.insert(arguments.end(), command.arguments.begin(), command.arguments.end());
                    run->run = std::make_unique<ChildProcess>(run->work.path(), arguments,
                                                              std::map<std::string, std::optional<std::string>>{},
                                                              strace);
                    pending.push_back(std::move(run));
                    // A few at a time: each is a whole sanitizer-built run.
                    if (pending.size() == 8) settle();
                }
            }
        }
    }
    settle();
}


namespace {

// The folders below `root` (not itself) that hold nothing, relative to it.
std::vector<std::string> emptyFoldersBelow(const std::string& root) {
    std::vector<std::string> empty;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_directory() && std::filesystem::is_empty(entry.path())) {
            empty.push_back(std::filesystem::relative(entry.path(), root).string());
        }
    }
    std::sort(empty.begin(), empty.end());
    return empty;
}

}  // namespace

// Interrupted while its frames are written, parse leaves no empty folder of
// its own making: the sprites' sub-folders and the levels a prefix names go,
// innermost first, once the temporary files have gone, also while the
// frames of a window wait to be written. A folder that was there
// before the run stays, empty or not, and so do the output folder itself and
// a folder that holds a finished frame.
TEST(InterruptTest, InterruptWhileFramesAreWrittenLeavesNoEmptyFolderOfTheRun) {
    struct Case {
        std::string label;
        std::vector<std::string> arguments;  // writing into "out"
        std::vector<std::string> before;     // empty folders below "out" made before the run
        std::pair<std::string, std::string> stop;  // the environment entry that stops the run for the signal
        std::size_t finished;                // frames in place at least
    };
    const std::pair<std::string, std::string> firstFile = {STOP_AT, "1"};
    const std::vector<Case> cases = {
        {"a sub-folder for each sprite", {"parse", "walker.s16", "flame.s16", "-o", "out"}, {}, firstFile, 0},
        {"levels a prefix names", {"parse", "walker.s16", "-o", "out", "-p", "deep/er/x-"}, {}, firstFile, 0},
        {"a level below a folder there before",
         {"parse", "walker.s16", "-o", "out", "-p", "keep/new/x-"},
         {"keep"},
         firstFile,
         0},
        {"levels that hold a finished frame",
         {"parse", "walker.s16", "-o", "out", "-p", "deep/er/x-"},
         {},
         {STOP_AT_POINT, ziredoro::platform::STOP_FIRST_FRAME_IN_PLACE},
         1},
        {"a sprite of many frames checked, none written",
         {"parse", "parade.s16", "-o", "out", "-p", "deep/er/x-"},
         {},
         {STOP_AT_POINT, ziredoro::platform::STOP_FRAMES_CHECKED},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir work;
        writeBytes(work / "walker.s16", s16Of(7, 3, 16));
        writeBytes(work / "flame.s16", s16Of(9, 3, 16));
        writeBytes(work / "parade.s16", s16Of(11, 200, 4));
        std::filesystem::create_directories(work / "out");
        for (const std::string& folder : c.before) std::filesystem::create_directories(work / ("out/" + folder));
        ChildProcess run(work.path(), c.arguments, {{c.stop.first, c.stop.second}});
        ASSERT_TRUE(run.waitUntilStopped()) << run.output();
        run.signal(SIGINT);
        run.signal(SIGCONT);
        const ChildProcess::End end = run.waitForEnd();
        EXPECT_EQ(end.signal, SIGINT) << run.output();
        EXPECT_EQ(temporaryFilesBelow(work.path()), std::vector<std::string>{});
        // A frame may still land as the signal comes; the folders it is in
        // are then not empty. None of those there before goes, and no empty
        // one of the run's making stays.
        for (const std::string& folder : c.before) {
            EXPECT_TRUE(std::filesystem::is_directory(work / ("out/" + folder))) << folder;
        }
        for (const std::string& empty : emptyFoldersBelow(work / "out")) {
            EXPECT_NE(std::find(c.before.begin(), c.before.end(), empty), c.before.end()) << empty;
        }
        EXPECT_GE(filesBelow(work / "out").size(), c.finished);
    }
}
