/*
 * Drives runMain with an argument list and a CommandHandlers set, then checks the RunOutcome (exit
 * status and whether to pause at exit) and the console transcript. The cases cover how each result
 * or exception from a command's work maps to an exit status, whether options reach the handlers
 * with their parsed values, and whether the work runs on a thread other than the caller's. They
 * also cover how drop mode is detected from the arguments and how it ends. The fixture clears log
 * modes around each test and resets mIsCLIPointer after it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/Exit.h"
#include "cli/IllegalStateException.h"
#include "cli/ScriptedConsole.h"
#include "common/exceptions/IOException.h"
#include "dededidid/sprite/cli/Runner.h"
#include "log/Log.h"
#include "log/LogTesting.h"
#include "support/Files.h"
#include "support/RunProcess.h"
#include "vfs/FileSystem.h"

using namespace ziredoro::dededidid::sprite::cli;
using ziredoro::app::AppRequestTerminationError;
using ziredoro::app::AppRequestTerminationOK;
using ziredoro::test::ScriptedConsole;
using ziredoro::test::TempDir;
using ziredoro::dededidid::sprite::util::ColorEncoding;
using ziredoro::dededidid::sprite::util::SpriteType;

namespace {

class RunnerTest : public ::testing::Test {
protected:
    // Clears log modes so that a "--debug" in one test cannot affect the next test's output or its
    // modes() check.
    void SetUp() override { ziredoro::log::LogTestAccess::clearModes(); }
    void TearDown() override {
        // Other tests of this program need exit requests to be raised, not acted on.
        ziredoro::app::mIsCLIPointer.store(false);
        ziredoro::log::LogTestAccess::clearModes();
    }
};

// Handlers that fail the test if a command other than the expected one runs.
CommandHandlers parseOnly(ParseHandler parse) {
    // Each handler other than parse throws std::logic_error. Going by the std::runtime_error case
    // below, a run that reaches the wrong command ends with status 1 and an "Exception:" line, so
    // the test's checks fail.
    CommandHandlers h;
    h.parse = std::move(parse);
    h.compile = [](const CompileOptions&) -> int { throw std::logic_error("compile ran"); };
    h.convert = [](const ConvertOptions&) -> int { throw std::logic_error("convert ran"); };
    // A generic lambda is used, so the drop-mode handler does not have to spell out its parameter
    // types.
    h.dropMode = [](const auto&, const auto&) -> DropModeEnd { throw std::logic_error("drop mode ran"); };
    return h;
}

}  // namespace

// How each outcome of a command's work ends the process.
TEST_F(RunnerTest, ExitRulesOfTheCommandPath) {
    struct Case {
        std::string name;
        std::function<int()> work;
        int status;
        bool pause;
        // Everything written to the console during the run is compared whole, so a line that
        // should not appear also fails the case.
        std::string transcript;  // log lines and prompts written meanwhile
    };
    // A result of 2 is kept but 1008 becomes 1. An error request prints its message, pauses at
    // exit and keeps only small codes, with code 0 still becoming 1. Without a message it prints
    // the class name. A success request prints nothing and ends with 0. An illegal state prints
    // "Hmmn..." and its own enter-key prompt but does not set pauseAtExit.
    const std::vector<Case> cases = {
        {"success", [] { return 0; }, 0, false, ""},
        {"failed result", [] { return 1008; }, 1, false, ""},
        {"small failed result", [] { return 2; }, 2, false, ""},
        {"error request", [] () -> int { throw AppRequestTerminationError("Error 1004: no", 1004); }, 1, true,
         "Error 1004: no\n"},
        {"error request keeps small code", [] () -> int { throw AppRequestTerminationError("bad", 2); }, 2, true,
         "bad\n"},
        {"error request with code 0 is still a failure",
         [] () -> int { throw AppRequestTerminationError("odd", 0); }, 1, true, "odd\n"},
        {"error request without message", [] () -> int { throw AppRequestTerminationError(1009); }, 1, true,
         "AppRequestTerminationError\n"},
        {"success request", [] () -> int { throw AppRequestTerminationOK(std::string("not shown")); }, 0, false, ""},
        {"illegal state", [] () -> int { throw ziredoro::cli::IllegalStateException(std::string(" boom ")); }, 1,
         false, "Hmmn...  boom \nPress enter key to exit\n"},
        {"illegal state without message",
         [] () -> int { throw ziredoro::cli::IllegalStateException(std::string("  ")); }, 1, false,
         "An error occurred preventing execution\nPress enter key to exit\n"},
        {"other failure",
         [] () -> int { throw ziredoro::common::exceptions::IOException(std::string("disk gone")); }, 1, false,
         "IOException: disk gone\n"},
        {"plain exception", [] () -> int { throw ziredoro::Exception(std::string("x")); }, 1, false,
         "Exception: x\n"},
        {"standard exception", [] () -> int { throw std::runtime_error("y"); }, 1, false, "Exception: y\n"},
    };
    for (const Case& c : cases) {
        ScriptedConsole console("");
        // Runs "parse a.spr" each time, so only the parse handler's result or exception differs
        // between cases.
        const RunOutcome outcome = runMain({"parse", "a.spr"}, parseOnly([&](const ParseOptions&) { return c.work(); }));
        EXPECT_EQ(outcome.status, c.status) << c.name;
        EXPECT_EQ(outcome.pauseAtExit, c.pause) << c.name;
        EXPECT_EQ(console.written, c.transcript) << c.name;
        // Reset after every case, as TearDown does, so no case depends on the flag left by the
        // previous runMain call.
        ziredoro::app::mIsCLIPointer.store(false);
    }
}

// Under --debug, a request without a message prints its class name twice and then a "Caused by:"
// line for the exception it wraps.
TEST_F(RunnerTest, ErrorRequestWithoutMessageShowsItsCausesUnderDebug) {
    ScriptedConsole console("");
    const RunOutcome outcome = runMain({"parse", "--debug", "a.spr"}, parseOnly([](const ParseOptions&) -> int {
        try {
            throw ziredoro::common::exceptions::IOException(std::string("root cause"));
        } catch (...) {
            // std::current_exception captures the IOException being handled, so the request
            // carries it as its cause.
            throw ziredoro::app::AppRequestTermination(std::nullopt, 1001, std::current_exception());
        }
    }));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(console.written,
              "AppRequestTermination\nAppRequestTermination\nCaused by: IOException: root cause\n");
}

TEST_F(RunnerTest, CommandWorkRunsOnThePoolWithTheParsedValues) {
    ScriptedConsole console("");
    const auto runner = std::this_thread::get_id();
    std::atomic<bool> onOtherThread{false};
    ParseOptions seen;
    // "--" after the first input is not treated as the end of options: it and "b" both stay in the
    // input list. Options that are not given keep their defaults: progress false and numberPadding
    // empty.
    const RunOutcome outcome = runMain(
        {"parse", "-o", "out", "--tint", "1,2,3", "--transform-target", "c2", "--stitch-c1e", "a.spr", "--", "b"},
        parseOnly([&](const ParseOptions& o) {
            // Atomic because the flag is set on the pool thread and read on the test thread.
            onOtherThread = std::this_thread::get_id() != runner;
            seen = o;
            return 0;
        }));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_TRUE(onOtherThread);
    EXPECT_EQ(seen.output, "out");
    EXPECT_EQ(seen.tint, (TintValues{1, 2, 3}));
    EXPECT_EQ(seen.transformTarget, GameVariant::C2);
    EXPECT_EQ(seen.stitchC1e, true);
    EXPECT_FALSE(seen.progress);
    EXPECT_EQ(seen.numberPadding, std::nullopt);
    EXPECT_EQ(seen.input, (std::vector<std::string>{"a.spr", "--", "b"}));
}

TEST_F(RunnerTest, DebugOptionAddsTheModeKeyOnce) {
    ScriptedConsole console("");
    // Added before the run, so --debug must find the DEBUG mode already set and not add it a
    // second time.
    ziredoro::log::Log::instance().addMode("DEBUG");
    runMain({"parse", "--debug", "a"}, parseOnly([](const ParseOptions&) { return 0; }));
    EXPECT_EQ(ziredoro::log::Log::instance().modes(), std::vector<std::string>{"DEBUG"});
}

TEST_F(RunnerTest, CompileAndConvertReceiveTheirOptions) {
    ScriptedConsole console("");
    // The parse handler is left empty here; only the compile and convert handlers record their
    // options.
    CommandHandlers h = parseOnly({});
    CompileOptions compile;
    ConvertOptions convert;
    h.compile = [&](const CompileOptions& o) {
        compile = o;
        return 0;
    };
    h.convert = [&](const ConvertOptions& o) {
        convert = o;
        return 0;
    };
    // The type "photo album" is taken as PHOTO_ALBUM. -f sets overwriteExisting but not
    // overwriteNone, and "-a 300" sets the alpha cutoff.
    EXPECT_EQ(runMain({"compile", "photo album", "out", "-f", "--keep-black", "-a", "300", "x.png", "y.png"}, h).status, 0);
    EXPECT_EQ(compile.type, SpriteType::PHOTO_ALBUM);
    EXPECT_EQ(compile.outputFile, "out");
    EXPECT_TRUE(compile.overwriteExisting);
    EXPECT_FALSE(compile.overwriteNone);
    EXPECT_EQ(compile.keepBlack, true);
    EXPECT_EQ(compile.alphaCutoff, 300);
    EXPECT_EQ(compile.encoding, std::nullopt);
    EXPECT_EQ(compile.files, (std::vector<std::string>{"x.png", "y.png"}));

    EXPECT_EQ(runMain({"compile", "S16", "out", "x.png"}, h).status, 0);
    EXPECT_EQ(compile.keepBlack, std::nullopt);  // a switch without default: none when not given

    // Without -c the encoding is X_565 and encodingGiven is false. The next run passes -c
    // explicitly and expects encodingGiven to be true, so the flag tells an explicit value from
    // the default.
    EXPECT_EQ(runMain({"convert-sprite", "s16", "a.c16"}, h).status, 0);
    EXPECT_EQ(convert.outputType, SpriteType::S16);
    EXPECT_EQ(convert.encoding, ColorEncoding::X_565);
    EXPECT_FALSE(convert.encodingGiven);

    EXPECT_EQ(runMain({"convert-sprite", "-c", "x565", "blk", "a.c16", "-q"}, h).status, 0);
    EXPECT_EQ(convert.encoding, ColorEncoding::X_565);
    EXPECT_TRUE(convert.encodingGiven);
    EXPECT_TRUE(convert.quiet);
}

// With no subcommand the run ends with 0, writes nothing and calls no handler.
TEST_F(RunnerTest, ParserRunsNoCommandWithoutSubcommand) {
    ScriptedConsole console("");
    EXPECT_EQ(runMain({}, parseOnly([](const ParseOptions&) -> int { throw std::logic_error("ran"); })).status, 0);
    EXPECT_EQ(console.written, "");
}

// A tint with two values is rejected before any handler runs. The run ends with status 1 and
// pauses at exit, as an error request does.
TEST_F(RunnerTest, TintErrorEndsBeforeAnyCommandRuns) {
    ScriptedConsole console("");
    const RunOutcome outcome =
        runMain({"parse", "--tint", "1:2", "a"}, parseOnly([](const ParseOptions&) -> int { throw std::logic_error("ran"); }));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_TRUE(outcome.pauseAtExit);
    EXPECT_EQ(console.written, "Invalid tint argument. Expected format: r:g:b; For: 1:2\n");
}

TEST_F(RunnerTest, DropModeTest) {
    TempDir dir;
    const std::string folder = dir.path() + "/frames";
    std::filesystem::create_directory(folder);
    const auto fs = ziredoro::vfs::localFileSystem();
    // An existing folder followed by an absolute image path counts as drop mode, and so does a
    // single absolute .bmp path. A relative image path, a .jpg, a path without an extension, a
    // subcommand and an empty list do not.
    const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
        {{folder, dir.path() + "/walk01.PNG"}, true},      // the image need not exist; case ignored
        {{dir.path() + "/a.bmp"}, true},
        {{folder, "walk01.png"}, false},                    // relative
        {{folder, dir.path() + "/photo.jpg"}, false},
        {{dir.path() + "/absent"}, false},                  // no folder, no extension
        {{"parse", folder}, false},
        {{}, false},
    };
    // The last argument labels a failure so the failing case can be found; an empty list gets an
    // empty label.
    for (const auto& [arguments, expected] : cases)
        EXPECT_EQ(isDropModeArguments(*fs, arguments), expected) << (arguments.empty() ? "" : arguments.back());
}

// After drop mode's own closing pause the runner's and the entry's follow;
// an early end of drop mode (a cancelled question, say) ends without them.
TEST_F(RunnerTest, DropModeEndsWithItsStatus) {
    TempDir dir;
    struct Case {
        DropModeEnd end;
        bool pauses;
    };
    const std::vector<Case> cases = {
        {{0, true}, true},
        {{1, true}, true},
        {{0, false}, false},
        {{1, false}, false},
    };
    // Every DropModeEnd is paired with whether a single enter-key prompt is expected;
    // closingPauses alone decides it, whatever the status.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.end.status) + (c.end.closingPauses ? " with pauses" : " ended early"));
        ScriptedConsole console("");
        CommandHandlers h = parseOnly({});
        std::vector<std::string> seen;
        // Checks that drop mode receives a file system and gets the arguments unchanged.
        h.dropMode = [&](const std::shared_ptr<const ziredoro::vfs::FileSystem>& fs,
                         const std::vector<std::string>& arguments) {
            EXPECT_NE(fs, nullptr);
            seen = arguments;
            return c.end;
        };
        // A folder followed by an absolute .png path, which the detection cases above count as
        // drop mode.
        const std::vector<std::string> arguments = {dir.path(), dir.path() + "/x.png"};
        const RunOutcome outcome = runMain(arguments, h);
        EXPECT_EQ(seen, arguments);
        EXPECT_EQ(outcome.status, c.end.status);
        EXPECT_EQ(outcome.pauseAtExit, c.pauses);
        // When pausing, the runner writes one enter-key prompt; with no scripted input nothing
        // else appears.
        EXPECT_EQ(console.written, c.pauses ? "Press enter key to exit\n" : "");
    }
}
