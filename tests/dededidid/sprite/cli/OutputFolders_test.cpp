// Where the outputs of real runs land when the output folder is shared with
// others: links planted at the names of the folders a run makes, an output
// folder swapped for a link while the run works, a file-size limit, a run
// killed outright, and the reasons failed writes give.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "dededidid/sprite/cli/OutputFixtures.h"
#include "platform/Process.h"
#include "support/ChildProcess.h"

using namespace ziredoro::test;
using namespace ziredoro::test::outputs;
namespace fs = std::filesystem;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

// A link at the name of a sprite's sub-folder is refused for that sprite, with
// a message naming it; what it points to stays as it was, and the other
// sprites are written.
TEST(OutputFoldersTest, LinkAtASubFolderNameIsNeverFollowed) {
    TempDir work;
    writeBytes(work / "in/walker.s16", s16Of(3, 3));
    writeBytes(work / "in/flame.s16", s16Of(9, 2));
    writeText(work / "victim/walker-s16-00.png", "precious");
    fs::create_directories(work / "shared");
    ASSERT_EQ(::symlink((work / "victim").c_str(), (work / "shared/walker").c_str()), 0);

    const ProcessResult r = runProgram(work.path(), {"parse", "in", "-o", "shared"});
    EXPECT_EQ(r.exitStatus, 1) << r.out;
    EXPECT_TRUE(contains(r.out, "Error 1004: Output path '" + (work / "shared/walker/") +
                                    "' is a symbolic link; it is not followed"))
        << r.out;
    EXPECT_EQ(filesBelow(work / "victim"), std::vector<std::string>{"walker-s16-00.png"});
    EXPECT_EQ(readText(work / "victim/walker-s16-00.png"), "precious");
    EXPECT_EQ(filesBelow(work / "shared/flame"), (std::vector<std::string>{"flame-s16-00.png", "flame-s16-01.png"}));
    EXPECT_EQ(temporaryFilesBelow(work.path()), std::vector<std::string>{});
}

// The output folder renamed away and replaced by a link while the run works:
// the rest of the outputs still go to the folder the run opened, none through
// the link, and no temporary file stays in either.
TEST(OutputFoldersTest, FolderSwappedForALinkDuringTheRunIsNotFollowed) {
    struct Case {
        std::string label;
        std::vector<std::string> arguments;
        std::size_t outputs;
    };
    const std::vector<Case> cases = {
        {"parse", {"parse", "walker.s16", "-o", "out"}, 6},
        {"convert", {"convert-sprite", "C16", "a.s16", "b.s16", "c.s16", "-o", "out"}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir work;
        writeBytes(work / "walker.s16", s16Of(4, 6));
        for (const char* name : {"a", "b", "c"}) writeBytes(work / (std::string(name) + ".s16"), s16Of(name[0], 2));
        fs::create_directories(work / "elsewhere");
        // Stopped as the second output's temporary file has just been made.
        ChildProcess run(work.path(), c.arguments, {{STOP_AT, std::to_string(STEPS_PER_WRITE + 1)}});
        ASSERT_TRUE(run.waitUntilStopped()) << run.output();
        fs::rename(work / "out", work / "moved");
        ASSERT_EQ(::symlink((work / "elsewhere").c_str(), (work / "out").c_str()), 0);
        run.signal(SIGCONT);
        const ChildProcess::End end = run.waitForEnd();
        EXPECT_EQ(end.exitStatus, 0) << run.output();
        EXPECT_EQ(filesBelow(work / "moved").size(), c.outputs);
        EXPECT_EQ(filesBelow(work / "elsewhere"), std::vector<std::string>{});
        EXPECT_EQ(temporaryFilesBelow(work.path()), std::vector<std::string>{});
    }
}

// The output folder is opened before the first input is read: swapped for a
// link while the inputs are read, it still receives every output and the
// link's target nothing. For compile that is the folder of its output; for
// parse, the folder a prefix climbing out of -o names, which is opened as
// -o is.
TEST(OutputFoldersTest, FolderSwappedForALinkBeforeTheInputsAreReadIsNotFollowed) {
    struct Case {
        std::string label;
        std::vector<std::string> arguments;
        std::string folder;  // made before the run, swapped for a link while it reads
        std::vector<std::string> outputs;
    };
    const std::vector<Case> cases = {
        {"compile", {"compile", "S16", "cdir/big.s16", "a.png", "b.png", "-f"}, "cdir", {"big.s16"}},
        {"parse with a prefix out of -o",
         {"parse", "walker.s16", "-o", "out", "-p", "../side/x-"},
         "side",
         {"x-00.png", "x-01.png", "x-02.png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir work;
        writePng(work / "a.png", 64, 10);
        writePng(work / "b.png", 64, 90);
        writeBytes(work / "walker.s16", s16Of(4, 3));
        fs::create_directories(work / c.folder);
        fs::create_directories(work / "victim");
        ChildProcess run(work.path(), c.arguments, {{STOP_AT_POINT, ziredoro::platform::STOP_BEFORE_READING_INPUTS}});
        ASSERT_TRUE(run.waitUntilStopped()) << run.output();
        fs::rename(work / c.folder, work / "moved");
        ASSERT_EQ(::symlink((work / "victim").c_str(), (work / c.folder).c_str()), 0);
        run.signal(SIGCONT);
        const ChildProcess::End end = run.waitForEnd();
        EXPECT_EQ(end.exitStatus, 0) << run.output();
        EXPECT_EQ(filesBelow(work / "moved"), c.outputs);
        EXPECT_EQ(filesBelow(work / "victim"), std::vector<std::string>{});
        EXPECT_EQ(temporaryFilesBelow(work.path()), std::vector<std::string>{});
    }
}

// Past the file-size limit a write fails with its reason and its temporary
// file goes; the other sprites of the batch are still written, and the run
// ends with a failure, not killed by SIGXFSZ.
TEST(OutputFoldersTest, FileSizeLimitFailsThatFileAndTheBatchGoesOn) {
    TempDir work;
    // A frame whose PNG is about twice its pixel count in bytes, far past
    // the limit of 100 KiB; the small sprites' frames stay far below it.
    writeBytes(work / "in/garden.s16", sprites::s16File(1, {noisyFrame(400, 400, 5)}));
    writeBytes(work / "in/ball.s16", s16Of(1, 2));
    writeBytes(work / "in/walker.s16", s16Of(2, 2));
    const ProcessResult limited =
        runProgram(work.path(), {"-c", "ulimit -f 100 && exec \"$@\"", "sh", RODODIRU_BIN, "parse", "in", "-o", "out"},
                   "", {}, "/bin/sh");
    EXPECT_EQ(limited.exitStatus, 1) << limited.out;
    EXPECT_FALSE(limited.signal.has_value()) << limited.out;
    EXPECT_TRUE(contains(limited.out, "garden-s16-00.png; File too large")) << limited.out;
    EXPECT_EQ(filesBelow(work / "out/ball"), (std::vector<std::string>{"ball-s16-00.png", "ball-s16-01.png"}));
    EXPECT_EQ(filesBelow(work / "out/walker"), (std::vector<std::string>{"walker-s16-00.png", "walker-s16-01.png"}));
    EXPECT_EQ(entriesOf(work / "out"), (std::vector<std::string>{"ball", "walker"}));
    EXPECT_EQ(temporaryFilesBelow(work.path()), std::vector<std::string>{});
}

// More outputs than the run may have files open: each sprite's sub-folder
// is open only while the sprite is written, so a folder of thousands of
// sprites parses under the usual limit of 1024 open files (here 200 sprites
// under a limit of 128); and a sprite's frames are written one after
// another, each file closed before it is renamed, so a sprite of thousands
// of frames parses under a limit of 64.
TEST(OutputFoldersTest, OpenFilesDoNotGrowWithTheOutputs) {
    struct Case {
        std::string label;
        std::function<void(const TempDir&)> inputs;
        std::string limit;
        std::size_t folders;     // entries of "out"
        std::string lastOutput;  // below "out"
    };
    const std::vector<Case> cases = {
        {"a batch of 200 sprites",
         [](const TempDir& work) {
             for (int i = 0; i < 200; ++i) writeBytes(work / ("in/walker" + std::to_string(i) + ".s16"), s16Of(i, 1));
         },
         "128", 200, "walker199/walker199-s16-00.png"},
        {"a sprite of 3000 frames", [](const TempDir& work) { writeBytes(work / "in/parade.s16", s16Of(5, 3000, 2)); },
         "64", 3000, "parade-2999.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir work;
        c.inputs(work);
        const ProcessResult limited =
            runProgram(work.path(),
                       {"-c", "ulimit -n " + c.limit + " && exec \"$@\"", "sh", RODODIRU_BIN, "parse", "in", "-o", "out"},
                       "", {}, "/bin/sh");
        EXPECT_EQ(limited.exitStatus, 0) << limited.out;
        EXPECT_FALSE(contains(limited.out, "Too many open files")) << limited.out;
        EXPECT_EQ(entriesOf(work / "out").size(), c.folders);
        EXPECT_TRUE(fs::is_regular_file(work / ("out/" + c.lastOutput))) << c.lastOutput;
    }
}

// A sprite whose first write fails (past the file-size limit, a frame name
// too long for the disk) leaves no empty sub-folder behind; the other
// sprite is written, and the run ends with a failure.
TEST(OutputFoldersTest, SpriteWhoseFirstWriteFailsLeavesNoEmptyFolder) {
    struct Case {
        std::string label;
        std::string sprite;  // its sub-folder has its name without the extension
        Bytes bytes;
        std::string limit;   // shell line run before the program
        std::string reason;
    };
    const std::string longName(250, 'n');
    const std::vector<Case> cases = {
        {"file-size limit", "n.s16", sprites::s16File(1, {noisyFrame(256, 256, 3)}), "ulimit -f 100",
         "; File too large"},
        {"frame name too long", longName + ".s16", s16Of(6, 1), "true", "; File name too long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir work;
        writeBytes(work / c.sprite, c.bytes);
        writeBytes(work / "walker.spr", sprites::sprFile({sprites::RawFrame::filled(3, 2, 10)}));
        const ProcessResult r =
            runProgram(work.path(), {"-c", c.limit + " && exec \"$@\"", "sh", RODODIRU_BIN, "parse", c.sprite,
                                     "walker.spr", "-o", "o"},
                       "", {}, "/bin/sh");
        EXPECT_EQ(r.exitStatus, 1) << r.out;
        EXPECT_TRUE(contains(r.out, c.reason)) << r.out;
        EXPECT_EQ(entriesOf(work / "o"), std::vector<std::string>{"walker"});
        EXPECT_EQ(filesBelow(work / "o"), std::vector<std::string>{"walker/walker-spr-00.png"});
    }
}

// Two sprites of one run share a folder made for them: a sprite whose frames
// go to "s/s/" and all fail (its frame is past the file-size limit) makes "s"
// and "s/s" as it writes its first frame, a background stitched into "s/"
// takes "s" meanwhile, and the sprite lets its folders go before the
// background writes. "s/s" goes; "s" stays for the background.
TEST(OutputFoldersTest, FolderOneSpriteLetsGoStaysForAnotherInIt) {
    namespace p = ziredoro::platform;
    TempDir work;
    writeBytes(work / "s.s16", sprites::s16File(1, {noisyFrame(256, 256, 3)}));
    writeBytes(work / "b.blk", sprites::blkFile(1, 2, 1, [](std::uint32_t i, std::uint32_t x, std::uint32_t y) {
                   return (i * 31u + x * 7u + y) & 0xFFFFu;
               }));
    const std::string order = std::string(p::STOP_FRAMES_FOLDER_TAKEN) + ":" + p::STOP_STITCHED_FOLDER_TAKEN + "," +
                              p::STOP_TAKING_STITCHED_FOLDER + ":" + p::STOP_FRAMES_FOLDER_TAKEN + "," +
                              p::STOP_STITCHED_FOLDER_TAKEN + ":" + p::STOP_SPRITE_FOLDERS_RELEASED;
    // The frame's PNG is over 100 KB, the background's under 10 KB.
    ChildProcess run(work.path(),
                     {"-c", "ulimit -f 64 && exec \"$@\"", "sh", RODODIRU_BIN, "parse", "s.s16", "b.blk", "-o", "out",
                      "-p", "s/"},
                     {{POINT_WAITS, order}}, "/bin/sh");
    const ChildProcess::End end = run.waitForEnd();
    EXPECT_EQ(end.exitStatus, 1) << run.output();
    EXPECT_TRUE(contains(run.output(), "; File too large")) << run.output();
    EXPECT_FALSE(contains(run.output(), "Failed write stitched blk")) << run.output();
    EXPECT_EQ(filesBelow(work / "out"), std::vector<std::string>{"s/b-blk-stitched.png"});
    EXPECT_EQ(entriesOf(work / "out/s"), std::vector<std::string>{"b-blk-stitched.png"});
}

// Sprites whose outputs share one folder that the run makes take it at once,
// and whichever of them gets to reach it first, the others wait for it and
// write into it: every output lands, nothing fails. The two orders are forced
// through the named points: a later holder that found the folder recorded
// gets to reach it before the one that recorded it, or after.
TEST(OutputFoldersTest, SpritesSharingAFolderAllWriteIntoItInEitherOrder) {
    namespace p = ziredoro::platform;
    struct Fixture {
        std::string label;
        std::vector<std::string> inputs;
        Bytes bytes;
        std::vector<std::string> arguments;  // after the inputs
        std::vector<std::string> outputs;    // below "out"
    };
    const std::vector<Fixture> fixtures = {
        {"three sprites, frames into one folder",
         {"w1.spr", "w2.spr", "w3.spr"},
         sprites::sprFile({RawFrame::filled(3, 2, 10), RawFrame::filled(2, 2, 11)}),
         {"-o", "out", "-p", "../shared/"},
         {"shared/w1-spr-00.png", "shared/w1-spr-01.png", "shared/w2-spr-00.png", "shared/w2-spr-01.png",
          "shared/w3-spr-00.png", "shared/w3-spr-01.png"}},
        {"two backgrounds, stitched into the output folder",
         {"s.blk", "b.blk"},
         sprites::blkFile(1, 2, 1,
                          [](std::uint32_t i, std::uint32_t x, std::uint32_t y) { return (i * 31u + x * 7u + y) & 0xFFFFu; }),
         {"-o", "out"},
         {"b-blk-stitched.png", "s-blk-stitched.png"}},
    };
    struct Order {
        std::string label;
        std::string waits;
    };
    const std::vector<Order> orders = {
        {"a later holder reaches it first", std::string(p::STOP_FOLDER_RECORDED) + ":" + p::STOP_FOLDER_FOUND_RECORDED},
        {"the holder that recorded it reaches it first",
         std::string(p::STOP_FOLDER_FOUND_RECORDED) + ":" + p::STOP_FOLDER_REACHING},
    };
    for (const Fixture& fixture : fixtures) {
        for (const Order& order : orders) {
            SCOPED_TRACE(fixture.label + "; " + order.label);
            TempDir work;
            std::vector<std::string> arguments = {"parse"};
            for (const std::string& input : fixture.inputs) {
                writeBytes(work / input, fixture.bytes);
                arguments.push_back(input);
            }
            arguments.insert(arguments.end(), fixture.arguments.begin(), fixture.arguments.end());
            ChildProcess run(work.path(), arguments, {{POINT_WAITS, order.waits}});
            const ChildProcess::End end = run.waitForEnd();
            EXPECT_EQ(end.exitStatus, 0) << run.output();
            EXPECT_EQ(filesBelow(work / "out"), fixture.outputs) << run.output();
            EXPECT_EQ(temporaryFilesBelow(work.path()), std::vector<std::string>{});
        }
    }
}

// A folder at an output's name is found before the output is made: no
// temporary file is made for it (the run would stop itself at that write's
// first step) and nothing is encoded for it, and the message says what is in
// the way.
TEST(OutputFoldersTest, FolderAtAnOutputsNameIsRefusedBeforeTheOutputIsMade) {
    struct Case {
        std::string label;
        std::string input;
        Bytes bytes;
        std::string folder;  // in "out", at an output's name
        int writesBefore;    // outputs written before it
        std::string message;  // {path}: the folder's path
    };
    const std::vector<Case> cases = {
        {"stitched background", "garden.blk",
         sprites::blkFile(1, 2, 1, [](std::uint32_t i, std::uint32_t x, std::uint32_t y) {
             return (i * 31u + x * 7u + y) & 0xFFFFu;
         }),
         "garden-stitched.png", 0,
         "Failed write stitched blk 'garden.blk' to '{path}'; NotAFileException: Write failed. File <{path}> is a "
         "directory"},
        // The last frame: the others are written at once beside it, each
        // taking its steps, and its own temporary file would take one more.
        {"frame", "walker.s16", s16Of(4, 3), "walker-02.png", 2,
         "Failed writing image 2 to '{path}'; NotAFileException: Write failed. File <{path}> is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir work;
        writeBytes(work / c.input, c.bytes);
        fs::create_directories(work / ("out/" + c.folder));
        ChildProcess run(work.path(), {"parse", c.input, "-o", "out"},
                         {{STOP_AT, std::to_string(c.writesBefore * STEPS_PER_WRITE + 1)}});
        if (run.waitUntilStopped()) {
            ADD_FAILURE() << "a temporary file was made: " << entriesOf(work / "out").size() << " entries";
            run.signal(SIGCONT);
        }
        const ChildProcess::End end = run.waitForEnd();
        EXPECT_EQ(end.exitStatus, 1) << run.output();
        std::string message = c.message;
        for (std::size_t at; (at = message.find("{path}")) != std::string::npos;) {
            message.replace(at, 6, work / ("out/" + c.folder));
        }
        EXPECT_TRUE(contains(run.output(), message)) << "wanted: " << message << "\n" << run.output();
        EXPECT_EQ(filesBelow(work / "out").size(), static_cast<std::size_t>(c.writesBefore));
        EXPECT_TRUE(fs::is_directory(work / ("out/" + c.folder)));
        EXPECT_EQ(temporaryFilesBelow(work.path()), std::vector<std::string>{});
    }
}

// A folder the run makes below a folder it opened, -o or one a prefix
// climbing out of -o names, is made and opened without following links: a
// link there is refused for that sprite, also one planted while the run
// works, and nothing reaches what it points to.
TEST(OutputFoldersTest, LinkBelowAPrefixFolderIsRefused) {
    struct Case {
        std::string label;
        std::vector<std::string> arguments;
        std::string link;  // planted while the run reads its input
        std::vector<std::string> before;  // folders made before the run
    };
    const std::vector<Case> cases = {
        {"prefix below -o", {"parse", "walker.s16", "-o", "out", "-p", "sub/x-"}, "out/sub", {"out"}},
        {"prefix climbing out of -o",
         {"parse", "walker.s16", "-o", "out", "-p", "../side/new/x-"},
         "side/new",
         {"out", "side"}},
        {"prefix climbing out of -o, several inputs",
         {"parse", "walker.s16", "flame.s16", "-o", "out", "-p", "../../side/new/x-"},
         "side/new",
         {"out", "side"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir work;
        writeBytes(work / "walker.s16", s16Of(4, 2));
        writeBytes(work / "flame.s16", s16Of(9, 2));
        fs::create_directories(work / "victim");
        for (const std::string& folder : c.before) fs::create_directories(work / folder);
        ChildProcess run(work.path(), c.arguments, {{STOP_AT_POINT, ziredoro::platform::STOP_BEFORE_READING_INPUTS}});
        ASSERT_TRUE(run.waitUntilStopped()) << run.output();
        ASSERT_EQ(::symlink((work / "victim").c_str(), (work / c.link).c_str()), 0);
        run.signal(SIGCONT);
        const ChildProcess::End end = run.waitForEnd();
        EXPECT_EQ(end.exitStatus, 1) << run.output();
        EXPECT_TRUE(contains(run.output(), "Error 1004: Output path '" + (work / c.link) +
                                               "/' is a symbolic link; it is not followed"))
            << run.output();
        EXPECT_EQ(filesBelow(work / "victim"), std::vector<std::string>{});
        EXPECT_EQ(temporaryFilesBelow(work.path()), std::vector<std::string>{});
    }
}

// A folder that cannot be made says which and why, for each command that
// makes one: on a read-only file system (a tmpfs mounted read-only, in a
// mount namespace of the run's own, where the tests run as root) and below
// a regular file.
TEST(OutputFoldersTest, OutputFolderThatCannotBeMadeSaysWhyAndWhere) {
    struct Command {
        std::string label;
        std::vector<std::string> arguments;  // {base}: the folder the output folder goes in
        std::string message;                 // {folder}: the output folder's absolute path
        std::string folder;                  // below {base}
    };
    const std::vector<Command> commands = {
        {"parse", {"parse", "walker.s16", "-o", "{base}/p"}, "Failed to create output directory {folder}", "p"},
        {"convert-sprite",
         {"convert-sprite", "C16", "walker.s16", "-o", "{base}/p"},
         "Failed to create output directory {folder}",
         "p"},
        {"compile",
         {"compile", "S16", "{base}/nd/c.s16", "a.png"},
         "Failed to create output file directory {folder}",
         "nd"},
    };
    struct Place {
        std::string label;
        std::string setup;  // shell line run in the working folder before the program
        std::string reason;
        bool needsRoot;
    };
    const std::vector<Place> places = {
        {"below a regular file", "echo x > ro", "Not a directory", false},
        {"read-only file system", "mkdir ro && mount -t tmpfs -o ro tmpfs ro", "Read-only file system", true},
    };
    // A place that cannot be made here is left out, and the test then ends
    // as skipped, naming it, so that CTest shows it was not all run.
    std::string leftOut;
    for (const Place& place : places) {
        if (place.needsRoot && ::geteuid() != 0) {
            leftOut += place.label + " (mounting needs root)";
            continue;
        }
        for (const Command& command : commands) {
            SCOPED_TRACE(place.label + " / " + command.label);
            TempDir work;
            writeBytes(work / "walker.s16", s16Of(4, 1));
            writePng(work / "a.png", 4, 10);
            // The mount goes with the run's own mount namespace.
            std::vector<std::string> arguments = {"/bin/sh", "-c", place.setup + " && exec \"$0\" \"$@\"",
                                                  RODODIRU_BIN};
            if (place.needsRoot) arguments.insert(arguments.begin(), "-m");
            for (const std::string& argument : command.arguments) {
                arguments.push_back(argument.starts_with("{base}") ? "ro" + argument.substr(6) : argument);
            }
            const std::string program = place.needsRoot ? "/usr/bin/unshare" : arguments.front();
            if (!place.needsRoot) arguments.erase(arguments.begin());
            const ProcessResult r = runProgram(work.path(), arguments, "", {}, program);
            if (place.needsRoot && contains(r.err + r.out, "mount:")) {
                std::string said = r.err;
                while (!said.empty() && said.back() == '\n') said.pop_back();
                leftOut += place.label + " (no read-only mount here: " + said + ")";
                break;
            }
            EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
            const std::string expected = command.message.substr(0, command.message.find("{folder}")) +
                                         (work / ("ro/" + command.folder)) + "; " + place.reason;
            EXPECT_TRUE(contains(r.out, expected)) << "wanted: " << expected << "\n" << r.out;
        }
    }
    if (!leftOut.empty()) GTEST_SKIP() << "the other places ran; left out: " << leftOut;
}

// A run killed outright (SIGKILL, or a power loss) cannot clean up: each
// temporary file it leaves (a sprite's frames are written several at once)
// says which output it was for.
TEST(OutputFoldersTest, TemporaryFileLeftBySigkillIsNamedAfterItsTarget) {
    TempDir work;
    writeBytes(work / "walker.s16", s16Of(4, 2));
    ChildProcess run(work.path(), {"parse", "walker.s16", "-o", "out"}, {{STOP_AT, "1"}});
    ASSERT_TRUE(run.waitUntilStopped()) << run.output();
    run.signal(SIGKILL);
    EXPECT_EQ(run.waitForEnd().signal, SIGKILL);
    const std::vector<std::string> left = entriesOf(work / "out");
    ASSERT_GE(left.size(), 1u);
    ASSERT_LE(left.size(), 2u);
    for (const std::string& name : left) {
        EXPECT_TRUE(std::regex_match(name, std::regex(R"(\.walker-0[01]\.png\.[a-z0-9]{6}\.tmp)"))) << name;
        EXPECT_TRUE(isTemporaryFileName(name));
    }
}

// A failed file-system call says the system's reason after the message.
TEST(OutputFoldersTest, FailedWritesSayTheSystemsReason) {
    TempDir work;
    writePng(work / "a.png", 4, 10);
    writeBytes(work / "walker.s16", s16Of(4, 1));
    writeText(work / "file", "x");
    const std::string longName = std::string(300, 'n') + ".c16";
    const ProcessResult tooLong = runProgram(work.path(), {"compile", "C16", longName, "a.png", "-f"});
    EXPECT_EQ(tooLong.exitStatus, 1) << tooLong.out;
    EXPECT_TRUE(contains(tooLong.out, "Could not write all bytes to " + (work / longName) + "; File name too long"))
        << tooLong.out;

    const ProcessResult notAFolder = runProgram(work.path(), {"compile", "C16", "file/walker.c16", "a.png", "-f"});
    EXPECT_EQ(notAFolder.exitStatus, 1) << notAFolder.out;

    const ProcessResult longPrefix =
        runProgram(work.path(), {"parse", "walker.s16", "-o", "out", "--prefix", std::string(300, 'p')});
    EXPECT_EQ(longPrefix.exitStatus, 1) << longPrefix.out;
    EXPECT_TRUE(contains(longPrefix.out, "; File name too long")) << longPrefix.out;
    EXPECT_EQ(temporaryFilesBelow(work.path()), std::vector<std::string>{});
}

// The program as users build it has no write-step seam nor stop point: the
// test build's environment entries, left set in a shell or a job that ran
// the tests, must not stop a real run.
TEST(OutputFoldersTest, UserBuildIgnoresTheTestSeamsEnvironment) {
    const std::string program = RODODIRU_USER_BUILD_BIN;
    if (program.empty()) GTEST_SKIP() << "only the test build has a copy of the user build";
    TempDir work;
    writeBytes(work / "walker.s16", s16Of(4, 3));
    ChildProcess run(work.path(), {"parse", "walker.s16", "-o", "out"},
                     {{STOP_AT, "1"}, {STOP_AT_POINT, ziredoro::platform::STOP_BEFORE_READING_INPUTS}}, program);
    EXPECT_FALSE(run.waitUntilStopped()) << "the run stopped itself";
    EXPECT_EQ(run.waitForEnd().exitStatus, 0) << run.output();
    EXPECT_EQ(filesBelow(work / "out").size(), 3u);
}

// A sprite that cannot be read leaves no folder behind: its sub-folder is
// made only when its first frame is written.
TEST(OutputFoldersTest, SpriteThatFailsLeavesNoEmptyFolder) {
    TempDir work;
    writeBytes(work / "in/walker.s16", s16Of(4, 2));
    writeBytes(work / "in/broken.c16", Bytes{1, 2, 3});
    const ProcessResult r = runProgram(work.path(), {"parse", "in", "-o", "out"});
    EXPECT_EQ(r.exitStatus, 1) << r.out;
    EXPECT_EQ(entriesOf(work / "out"), std::vector<std::string>{"walker"});
}
