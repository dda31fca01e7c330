// Ctrl-C (SIGINT) and SIGTERM sent to real runs of compile, convert-sprite
// and parse at chosen moments of their writes: the process ends by the
// signal, no temporary file stays, and every output holds its old content or
// its whole new one.

#include <gtest/gtest.h>

#include <csignal>
#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "dededidid/sprite/cli/OutputFixtures.h"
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
    };
    return all;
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

TEST(InterruptTest, SignalAtAnyMomentOfAWriteLeavesNoTemporaryFile) {
    std::vector<std::unique_ptr<Interrupted>> runs;
    for (const Command& command : commands()) {
        // What an uninterrupted run writes; every run starts with old
        // content at those names.
        TempDir reference;
        command.inputs(reference);
        const ProcessResult whole = runProgram(reference.path(), command.arguments);
        ASSERT_EQ(whole.exitStatus, 0) << command.label << whole.out;
        const auto finished = contentsBelow(reference / "out");
        ASSERT_EQ(finished.size(), static_cast<std::size_t>(command.writes)) << command.label;

        const int steps = std::min(10, command.writes * STEPS_PER_WRITE);
        for (int step = 1; step <= steps + 1; ++step) {
            auto interrupted = std::make_unique<Interrupted>();
            interrupted->label = command.label;
            // One more run per command, at the first step, with SIGTERM.
            interrupted->step = step <= steps ? step : 1;
            interrupted->signal = step <= steps ? SIGINT : SIGTERM;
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
        int done = 0;
        for (const auto& [name, bytes] : r->finished) done += readBytes(out + "/" + name) == bytes ? 1 : 0;
        EXPECT_GE(done, (r->step - 1) / STEPS_PER_WRITE);
    }
}
