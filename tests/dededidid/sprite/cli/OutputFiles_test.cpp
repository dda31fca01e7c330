// How the commands put their outputs on disk, run as programs: links at
// output names, a full disk, two runs writing into one folder, targets that
// appear while a run works, and output names that name no file.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "dededidid/sprite/cli/OutputFixtures.h"
#include "support/ChildProcess.h"

using namespace ziredoro::test;
using namespace ziredoro::test::outputs;
namespace fs = std::filesystem;

namespace {

const std::string MY_NOTES = "my notes, not a picture";

// Runs the program through a shell that first runs `setup` (a limit, a
// umask) for it.
ProcessResult runAfter(const std::string& setup, const std::string& folder, const std::vector<std::string>& arguments) {
    ProcessOptions options;
    options.program = "/bin/sh";
    options.arguments = {"-c", setup + "; exec \"$0\" \"$@\"", RODODIRU_BIN};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.workingDirectory = folder;
    options.timeout = std::chrono::seconds(120);
    return runProcess(options);
}

}  // namespace

// A link planted at a frame's name is replaced by the frame; the file it
// pointed to keeps its content.
TEST(OutputFilesTest, LinkAtAFrameNameIsReplacedNotFollowed) {
    TempDir work;
    writeBytes(work / "walker.s16", s16Of(1, 2));
    writeText(work / "notes.txt", MY_NOTES);
    const ProcessResult reference = runProgram(work.path(), {"parse", "walker.s16", "-o", "ref"});
    ASSERT_EQ(reference.exitStatus, 0) << reference.out;
    const auto frames = contentsBelow(work / "ref");
    ASSERT_EQ(frames.size(), 2u);

    fs::create_directories(work / "out");
    fs::create_symlink("../notes.txt", work / ("out/" + frames.begin()->first));
    fs::create_symlink(work / "notes.txt", work / ("out/" + frames.rbegin()->first));
    const ProcessResult r = runProgram(work.path(), {"parse", "walker.s16", "-o", "out"});
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_EQ(readText(work / "notes.txt"), MY_NOTES);
    for (const auto& [name, bytes] : frames) {
        EXPECT_FALSE(fs::is_symlink(work / ("out/" + name))) << name;
        EXPECT_EQ(readBytes(work / ("out/" + name)), bytes) << name;
    }
}

// A write that fails part way (the file-size limit stands in for a full
// disk) leaves the frames of an earlier run whole and no partial file.
TEST(OutputFilesTest, FullDiskLeavesTheOldFramesWhole) {
    TempDir work;
    writeBytes(work / "walker.s16", s16Of(2, 2, 64));
    const ProcessResult reference = runProgram(work.path(), {"parse", "walker.s16", "-o", "ref"});
    ASSERT_EQ(reference.exitStatus, 0) << reference.out;
    std::map<std::string, Bytes> old;
    for (const auto& [name, bytes] : contentsBelow(work / "ref")) {
        ASSERT_GT(bytes.size(), 4096u) << "a frame must be larger than the limit";
        old[name] = Bytes{'o', 'l', 'd', static_cast<std::uint8_t>(old.size())};
        writeBytes(work / ("out/" + name), old[name]);
    }

    // Any file written may hold at most four 512-byte blocks.
    const ProcessResult r = runAfter("ulimit -f 4; trap '' XFSZ", work.path(), {"parse", "walker.s16", "-o", "out"});
    EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("Failed writing image 0 to '" + work / "out/" + old.begin()->first + "'; IOWriteException: "),
              std::string::npos)
        << r.out;
    EXPECT_EQ(contentsBelow(work / "out"), old);
    EXPECT_EQ(strangers(work / "out", old), std::vector<std::string>{});
}

// New outputs of every command get 0666 less the umask the program started
// with.
TEST(OutputFilesTest, NewOutputsFollowTheUmask) {
    TempDir work;
    writeBytes(work / "walker.s16", s16Of(6));
    writePng(work / "a.png", 2, 30);
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"parse", "walker.s16", "-o", "parsed"},
          std::vector<std::string>{"convert-sprite", "C16", "walker.s16", "-o", "converted"},
          std::vector<std::string>{"compile", "C16", "compiled/walker", "a.png"}}) {
        const ProcessResult r = runAfter("umask 027", work.path(), arguments);
        EXPECT_EQ(r.exitStatus, 0) << r.out;
    }
    for (const char* output : {"parsed/walker-00.png", "converted/walker.c16", "compiled/walker.c16"}) {
        EXPECT_EQ(fs::status(work / output).permissions() & fs::perms::mask,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read)
            << output;
    }
}

// Two conversions into one folder at the same time, both replacing: both
// succeed every time, and the sprite left is one of the two, whole.
TEST(OutputFilesTest, TwoConversionsIntoOneFolder) {
    TempDir work;
    writeBytes(work / "one/walker.s16", s16Of(3, 3, 32));
    writeBytes(work / "two/walker.s16", s16Of(4, 3, 32));
    std::vector<Bytes> references;
    for (const char* from : {"one", "two"}) {
        const std::string ref = std::string("ref-") + from;
        const ProcessResult r =
            runProgram(work.path(), {"convert-sprite", "C16", std::string(from) + "/walker.s16", "-o", ref});
        ASSERT_EQ(r.exitStatus, 0) << r.out;
        references.push_back(readBytes(work / (ref + "/walker.c16")));
    }
    ASSERT_NE(references[0], references[1]);

    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ProcessResult results[2];
        std::thread second([&] {
            results[1] = runProgram(work.path(), {"convert-sprite", "C16", "two/walker.s16", "-o", "out", "-f"});
        });
        results[0] = runProgram(work.path(), {"convert-sprite", "C16", "one/walker.s16", "-o", "out", "-f"});
        second.join();
        EXPECT_EQ(results[0].exitStatus, 0) << results[0].out;
        EXPECT_EQ(results[1].exitStatus, 0) << results[1].out;
        EXPECT_EQ(entriesOf(work / "out"), std::vector<std::string>{"walker.c16"});
        const Bytes left = readBytes(work / "out/walker.c16");
        EXPECT_TRUE(left == references[0] || left == references[1]);
    }
}

// The overwrite decision holds at the rename: a target that appears while
// the sprite is made is kept under -x, and kept when the question it then
// raises gets no consent (closed input); -f replaces it. Such a kept target
// is a skipped file, not a failure.
TEST(OutputFilesTest, TargetThatAppearsDuringTheRun) {
    struct Case {
        std::vector<std::string> arguments;
        std::string target;
        bool replaced;
    };
    const std::vector<Case> cases = {
        {{"convert-sprite", "C16", "walker.s16", "-o", "out", "-x"}, "out/walker.c16", false},
        {{"convert-sprite", "C16", "walker.s16", "-o", "out"}, "out/walker.c16", false},
        {{"convert-sprite", "C16", "walker.s16", "-o", "out", "-f"}, "out/walker.c16", true},
        {{"compile", "C16", "out/walker", "a.png", "-x"}, "out/walker.c16", false},
        {{"compile", "C16", "out/walker", "a.png"}, "out/walker.c16", false},
        {{"compile", "C16", "out/walker", "a.png", "-f"}, "out/walker.c16", true},
    };
    const Bytes theirs = {'t', 'h', 'e', 'i', 'r', 's'};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        TempDir work;
        writeBytes(work / "walker.s16", s16Of(5));
        writePng(work / "a.png", 4, 10);
        fs::create_directories(work / "out");
        ChildProcess run(work.path(), c.arguments, {{STOP_AT, "1"}});
        ASSERT_TRUE(run.waitUntilStopped()) << run.output();
        writeBytes(work / c.target, theirs);
        run.signal(SIGCONT);
        const ChildProcess::End end = run.waitForEnd();
        EXPECT_EQ(end.exitStatus, 0) << run.output();
        if (c.replaced) {
            EXPECT_NE(readBytes(work / c.target), theirs);
        } else {
            EXPECT_EQ(readBytes(work / c.target), theirs);
        }
        EXPECT_EQ(entriesOf(work / "out"), std::vector<std::string>{"walker.c16"});
    }
}

// An output name with no file name in it is refused before any image is
// read (a missing one included), and nothing is written anywhere.
TEST(OutputFilesTest, OutputNameWithoutAFileName) {
    TempDir top;
    const std::string work = top / "work";
    writePng(work + "/a.png", 2, 20);
    fs::create_directories(work + "/out");
    for (const std::string name : {"", "out/", ".", "..", "out/.", "out/..", "./", "out//"}) {
        SCOPED_TRACE("'" + name + "'");
        const ProcessResult r = runProgram(work, {"compile", "C16", name, "a.png", "missing.png"});
        EXPECT_EQ(r.exitStatus, 1) << r.out;
        EXPECT_EQ(splitLines(r.out),
                  (std::vector<std::string>{logged("Error 1009: Output file is required"), "**press enter to exit**"}));
        EXPECT_EQ(filesBelow(top.path()), std::vector<std::string>{"work/a.png"});
    }
}
