// What parse holds of a sprite's frames: each frame's PNG goes into the
// sprite's spool (one file with no name, in the frames' folder) as soon as it
// is encoded, a window of frames at a time, and the frames are written under
// their names only once the whole sprite has decoded, one after the other.
// So a sprite of many frames never holds its PNGs in memory, one that turns
// out broken leaves nothing, and a run killed at any moment leaves at most
// the one frame's temporary file it was writing.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dededidid/sprite/cli/LimitRuns.h"
#include "dededidid/sprite/cli/OutputFixtures.h"
#include "platform/Process.h"
#include "support/ChildProcess.h"
#include "support/RunProcess.h"

using namespace ziredoro::test;
using namespace ziredoro::test::outputs;
namespace fs = std::filesystem;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The program's arguments run on one processor (where the pool has two
// threads, a window four frames), so that a sprite of a few dozen frames has
// several windows on any machine.
std::vector<std::string> onOneProcessor(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> all = {"-c", limits::processorList(limits::ownProcessors(), 0, 1), program};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return all;
}

const std::string TASKSET = "/usr/bin/taskset";

// The files with no name in `folder` that the process holds open, each
// read whole through its handle.
std::vector<Bytes> unnamedFilesOf(pid_t pid, const std::string& folder) {
    std::vector<Bytes> found;
    const std::string deleted = " (deleted)";
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        std::error_code error;
        const std::string target = fs::read_symlink(entry.path(), error).string();
        if (error || !target.starts_with(folder + "/") || !target.ends_with(deleted)) continue;
        found.push_back(readBytes(entry.path()));
    }
    return found;
}

bool holds(const Bytes& whole, const Bytes& part) {
    return std::search(whole.begin(), whole.end(), part.begin(), part.end()) != whole.end();
}

}  // namespace

// A sprite whose last frame is cut short, stopped once its first window of
// frames is encoded, before the reader gets to the damage: the frames wait
// in one file that has no name, in the folder the run made for them, and
// nothing is there under a name. The damage then fails the sprite as ever,
// and neither a frame nor the folder stays.
TEST(ParseSpooledFrames, FramesWaitInAFileWithNoNameUntilTheSpriteHasDecoded) {
    TempDir work;
    Bytes broken = s16Of(5, 40, 16);
    broken.resize(broken.size() - 10);
    writeBytes(work / "parade.s16", broken);
    fs::create_directories(work / "out");

    ChildProcess run(work.path(),
                     onOneProcessor(RODODIRU_BIN, {"parse", "parade.s16", "-o", "out", "-p", "frames/parade-"}),
                     {{STOP_AT_POINT, ziredoro::platform::STOP_FRAMES_WINDOW_WRITTEN}}, TASKSET);
    ASSERT_TRUE(run.waitUntilStopped()) << "no window was encoded before the sprite decoded\n" << run.output();
    EXPECT_EQ(entriesOf(work / "out/frames"), std::vector<std::string>{});
    const std::vector<Bytes> spools = unnamedFilesOf(run.pid(), work / "out/frames");
    ASSERT_EQ(spools.size(), 1u);
    EXPECT_FALSE(spools[0].empty());
    run.signal(SIGCONT);
    const ChildProcess::End end = run.waitForEnd();
    EXPECT_EQ(end.exitStatus, 1) << run.output();
    EXPECT_TRUE(contains(run.output(), "Error 1008: Failed to parse '" + (work / "parade.s16") +
                                           "'; NotEnoughBytesException: "))
        << run.output();
    EXPECT_EQ(entriesOf(work / "out"), std::vector<std::string>{});
}

// Stopped once a window of frames is encoded: the window's PNGs wait whole
// in the spool, and nothing else does; they are exactly the frames the run
// writes at its end.
TEST(ParseSpooledFrames, AWindowWaitsWholeInTheSpool) {
    TempDir work;
    writeBytes(work / "parade.s16", s16Of(8, 12, 24));
    ChildProcess run(work.path(), onOneProcessor(RODODIRU_BIN, {"parse", "parade.s16", "-o", "out"}),
                     {{STOP_AT_POINT, ziredoro::platform::STOP_FRAMES_WINDOW_WRITTEN}}, TASKSET);
    ASSERT_TRUE(run.waitUntilStopped()) << run.output();
    EXPECT_EQ(entriesOf(work / "out"), std::vector<std::string>{});
    const std::vector<Bytes> spools = unnamedFilesOf(run.pid(), work / "out");
    ASSERT_EQ(spools.size(), 1u);
    run.signal(SIGCONT);
    EXPECT_EQ(run.waitForEnd().exitStatus, 0) << run.output();
    const auto frames = contentsBelow(work / "out");
    EXPECT_EQ(frames.size(), 12u);
    std::size_t waiting = 0;
    std::size_t waitingBytes = 0;
    for (const auto& [name, bytes] : frames) {
        if (!holds(spools[0], bytes)) continue;
        ++waiting;
        waitingBytes += bytes.size();
    }
    EXPECT_GE(waiting, 1u);
    EXPECT_LT(waiting, 12u);
    EXPECT_EQ(waitingBytes, spools[0].size());
}

// SIGKILL (the out-of-memory killer's, a hard CPU-time limit's) at moments
// the test waits for: while the frames are encoded, once the first is in
// place, and half way through writing a later one. Nothing can clean up
// after it; what stays is at most the one temporary file being written, and
// every frame under its name is whole.
TEST(ParseSpooledFrames, KilledAtAnyMomentItLeavesAtMostOneTemporaryFile) {
    struct Moment {
        std::string label;
        std::pair<std::string, std::string> stop;
    };
    const std::vector<Moment> moments = {
        {"frames being encoded", {STOP_AT_POINT, ziredoro::platform::STOP_FRAMES_WINDOW_WRITTEN}},
        {"the first frame in place", {STOP_AT_POINT, ziredoro::platform::STOP_FIRST_FRAME_IN_PLACE}},
        // Half of the fourth frame's bytes in its temporary file.
        {"a later frame half written", {STOP_AT, std::to_string(3 * STEPS_PER_WRITE + 2)}},
    };
    TempDir reference;
    writeBytes(reference / "parade.s16", s16Of(21, 12, 24));
    ASSERT_EQ(runProgram(reference.path(), {"parse", "parade.s16", "-o", "out"}).exitStatus, 0);
    const auto finished = contentsBelow(reference / "out");
    ASSERT_EQ(finished.size(), 12u);

    for (const Moment& moment : moments) {
        SCOPED_TRACE(moment.label);
        TempDir work;
        writeBytes(work / "parade.s16", s16Of(21, 12, 24));
        ChildProcess run(work.path(), onOneProcessor(RODODIRU_BIN, {"parse", "parade.s16", "-o", "out"}),
                         {{moment.stop.first, moment.stop.second}}, TASKSET);
        ASSERT_TRUE(run.waitUntilStopped()) << run.output();
        run.signal(SIGKILL);
        EXPECT_EQ(run.waitForEnd().signal, SIGKILL);
        EXPECT_LE(temporaryFilesBelow(work / "out").size(), 1u);
        for (const std::string& name : filesBelow(work / "out")) {
            if (isTemporaryFileName(fs::path(name).filename())) continue;
            EXPECT_TRUE(finished.contains(name) && readBytes(work / ("out/" + name)) == finished.at(name)) << name;
        }
    }
}

// The output folder loses its write permission while the frames are
// written, as a user the permissions bind runs parse: the frame being
// written fails the sprite, and any temporary file that could not be removed
// is named by the messages, so the user can find it. Stopped before a
// frame's temporary file is made (none can be, and none stays) and half way
// through writing one (it can be neither renamed nor removed).
TEST(ParseSpooledFrames, AFolderThatLosesItsWritePermissionLeavesOnlyFilesTheMessagesName) {
    if (::geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
    struct Moment {
        std::string label;
        std::pair<std::string, std::string> stop;
        std::size_t left;  // temporary files that stay
    };
    const std::vector<Moment> moments = {
        {"before a frame's temporary file is made", {STOP_AT_POINT, ziredoro::platform::STOP_FIRST_FRAME_IN_PLACE}, 0},
        {"half way through writing a frame", {STOP_AT, std::to_string(3 * STEPS_PER_WRITE + 2)}, 1},
    };
    // A user id no account has.
    const std::string user = std::to_string(400000 + ::getpid() % 100000);
    for (const Moment& moment : moments) {
        SCOPED_TRACE(moment.label);
        TempDir work;
        writeBytes(work / "parade.s16", s16Of(31, 12, 24));
        fs::permissions(work.path(), fs::perms::all);
        fs::permissions(work / "parade.s16", fs::perms::owner_all | fs::perms::others_read);
        fs::create_directories(work / "out");
        ASSERT_EQ(::chown((work / "out").c_str(), static_cast<uid_t>(std::stoul(user)),
                          static_cast<gid_t>(std::stoul(user))),
                  0);
        std::vector<std::string> arguments = {"--reuid=" + user, "--regid=" + user, "--clear-groups", TASKSET};
        for (const std::string& argument : onOneProcessor(RODODIRU_BIN, {"parse", "parade.s16", "-o", "out"}))
            arguments.push_back(argument);
        ChildProcess run(work.path(), arguments,
                         {{moment.stop.first, moment.stop.second}, {"ASAN_OPTIONS", "detect_leaks=0"}},
                         "/usr/bin/setpriv");
        ASSERT_TRUE(run.waitUntilStopped()) << run.output();
        fs::permissions(work / "out", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
        run.signal(SIGCONT);
        const ChildProcess::End end = run.waitForEnd();
        EXPECT_NE(end.exitStatus.value_or(0), 0) << run.output();
        EXPECT_TRUE(contains(run.output(), "Permission denied")) << run.output();
        const std::vector<std::string> left = temporaryFilesBelow(work / "out");
        EXPECT_EQ(left.size(), moment.left) << run.output();
        for (const std::string& temporary : left) EXPECT_TRUE(contains(run.output(), temporary)) << run.output();
        EXPECT_FALSE(filesBelow(work / "out").empty());
    }
}

// The program as users run it, on one processor, under a data limit that
// leaves room for the sprite's file (36 MB, held while it decodes) and a
// window of its frames, but not for its 200 PNGs of about 220 KB each beside
// it: it parses the sprite, into the same frames as without a limit. (It
// works from about 40 MiB on; holding the PNGs until the end took 86 MiB.)
TEST(ParseSpooledFrames, ManyFramesParseUnderALimitBelowTheirPngs) {
    constexpr std::size_t LIMIT_MIB = 62;
    TempDir work;
    writeBytes(work / "parade.s16", limits::noisyS16(17, 200, 300));
    const std::string program = limits::programForMemoryLimits();
    const ProcessResult free = runProgram(work.path(), {"parse", "parade.s16", "-o", "free"}, "", {}, program);
    ASSERT_EQ(free.exitStatus, 0) << free.out << free.err;
    std::uintmax_t pngBytes = 0;
    for (const auto& [name, bytes] : contentsBelow(work / "free")) pngBytes += bytes.size();
    ASSERT_GT(pngBytes, std::uintmax_t{40} << 20) << "the frames must be noisy enough";

    const std::string limit = "--data=" + std::to_string(LIMIT_MIB << 20);
    const ProcessResult limited = runProgram(
        work.path(),
        onOneProcessor("/usr/bin/prlimit", {limit, program, "parse", "parade.s16", "-o", "limited"}), "", {}, TASKSET);
    EXPECT_EQ(limited.exitStatus, 0) << limited.out << limited.err;
    EXPECT_FALSE(contains(limited.out, "out of memory")) << limited.out;
    EXPECT_TRUE(contentsBelow(work / "limited") == contentsBelow(work / "free"));
}
