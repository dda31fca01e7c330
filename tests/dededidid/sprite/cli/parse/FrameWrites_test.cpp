// How parse writes a sprite's frames: a window of frames at a time is
// encoded, then written one frame after another under its name, each through
// a temporary file renamed into place; before the first window of a sprite
// with more frames is written, the whole sprite is decoded once to check it.
// So a sprite of many frames never holds its PNGs in memory, one that turns
// out broken leaves nothing, a run killed at any moment leaves at most the
// one frame's temporary file it was writing, and the sprite needs of the
// file system what its frames need: their room on the disk, once, a file
// size limit that each frame fits, and no more descriptors than one frame's
// write.

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dededidid/sprite/cli/LimitRuns.h"
#include "dededidid/sprite/cli/OutputFixtures.h"
#include "platform/Process.h"
#include "support/ChildProcess.h"
#include "support/Places.h"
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

// The folders below `root` (not itself) that hold nothing, relative to it.
std::vector<std::string> emptyFoldersBelow(const std::string& root) {
    std::vector<std::string> empty;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_directory() && fs::is_empty(entry.path())) empty.push_back(fs::relative(entry.path(), root));
    }
    return empty;
}

// What an unlimited run of `arguments` writes below "out", its inputs made
// by `inputs`.
std::map<std::string, Bytes> finishedOutputs(const std::function<void(const TempDir&)>& inputs,
                                             const std::vector<std::string>& arguments) {
    TempDir reference;
    inputs(reference);
    const ProcessResult run = runProgram(reference.path(), arguments);
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    return contentsBelow(reference / "out");
}

}  // namespace

// A sprite whose damage comes after its first window of frames, or within
// it: the damage fails the sprite as ever, and neither a frame nor the folder
// made for them stays. The frames of the first windows decode well: only the
// whole sprite decoded before anything is written tells.
//
// A sprite of 2 Mi pixels or more is decoded in parts side by side for that
// check, each part by a reader of its own: the damage in a later part fails
// it as surely as in the first, and where frames of several parts fail, the
// failure is the first frame's, as one reader meets it. Here 64 noisy frames
// of 256 x 256 (4 Mi pixels) on one processor, where without a memory limit
// the pool still has two threads, so the check goes in two parts, frames 0 to
// 31 and 32 to 63.
TEST(ParseFrameWrites, ABrokenSpriteLeavesNoFrame) {
    // Cut short by 10 bytes: the last frame's block ends past the file's end.
    const auto cutShort = [](Bytes sprite) {
        sprite.resize(sprite.size() - 10);
        return sprite;
    };
    const Bytes fewFrames = cutShort(s16Of(5, 3, 16));
    const Bytes manyFrames = cutShort(s16Of(5, 40, 16));
    const Bytes manyPixels = cutShort(limits::noisyS16(9, 64, 256));
    // And frame 10's entry in the frame table pointed 1000 bytes past the end.
    Bytes twoParts = manyPixels;
    const std::size_t pastTheEnd = twoParts.size() + 1000;
    for (std::size_t i = 0; i < 4; ++i) twoParts[6 + 8 * 10 + i] = static_cast<std::uint8_t>(pastTheEnd >> (8 * i));
    const struct {
        const char* label;
        const Bytes& sprite;
        // The first byte a reader of the sprite finds missing.
        std::size_t missing;
    } cases[] = {
        {"damage after the first window", manyFrames, manyFrames.size()},
        {"damage within the first window", fewFrames, fewFrames.size()},
        {"checked in parts, damage in the last part", manyPixels, manyPixels.size()},
        {"checked in parts, damage in both parts", twoParts, pastTheEnd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir work;
        writeBytes(work / "parade.s16", c.sprite);
        fs::create_directories(work / "out");
        const ProcessResult run = runProgram(
            work.path(), onOneProcessor(RODODIRU_BIN, {"parse", "parade.s16", "-o", "out", "-p", "frames/parade-"}),
            "", {}, TASKSET);
        EXPECT_EQ(run.exitStatus, 1) << run.out;
        EXPECT_TRUE(contains(run.out, "Error 1008: Failed to parse '" + (work / "parade.s16") +
                                          "'; NotEnoughBytesException: Cannot read past end of stream; "
                                          "Requested index: " +
                                          std::to_string(c.missing) + "\n"))
            << run.out;
        EXPECT_EQ(entriesOf(work / "out"), std::vector<std::string>{});
    }
}

// SIGKILL (the out-of-memory killer's, a hard CPU-time limit's) at moments
// the test waits for: once the sprite is checked, once the first frame is in
// place, and half way through writing a later one. Nothing can clean up
// after it; what stays is at most the one temporary file being written, no
// folder that holds nothing, and every frame under its name is whole.
TEST(ParseFrameWrites, KilledAtAnyMomentItLeavesAtMostOneTemporaryFile) {
    struct Moment {
        std::string label;
        std::pair<std::string, std::string> stop;
    };
    const std::vector<Moment> moments = {
        {"the sprite checked, no frame written", {STOP_AT_POINT, ziredoro::platform::STOP_FRAMES_CHECKED}},
        {"the first frame in place", {STOP_AT_POINT, ziredoro::platform::STOP_FIRST_FRAME_IN_PLACE}},
        // Half of the fourth frame's bytes in its temporary file.
        {"a later frame half written", {STOP_AT, std::to_string(3 * STEPS_PER_WRITE + 2)}},
    };
    const auto inputs = [](const TempDir& work) { writeBytes(work / "parade.s16", s16Of(21, 12, 24)); };
    const std::vector<std::string> arguments = {"parse", "parade.s16", "-o", "out", "-p", "frames/parade-"};
    const std::map<std::string, Bytes> finished = finishedOutputs(inputs, arguments);
    ASSERT_EQ(finished.size(), 12u);

    for (const Moment& moment : moments) {
        SCOPED_TRACE(moment.label);
        TempDir work;
        inputs(work);
        fs::create_directories(work / "out");
        ChildProcess run(work.path(), onOneProcessor(RODODIRU_BIN, arguments), {{moment.stop.first, moment.stop.second}},
                         TASKSET);
        ASSERT_TRUE(run.waitUntilStopped()) << run.output();
        run.signal(SIGKILL);
        EXPECT_EQ(run.waitForEnd().signal, SIGKILL);
        EXPECT_LE(temporaryFilesBelow(work / "out").size(), 1u);
        EXPECT_EQ(emptyFoldersBelow(work / "out"), std::vector<std::string>{});
        for (const std::string& name : filesBelow(work / "out")) {
            if (isTemporaryFileName(fs::path(name).filename())) continue;
            EXPECT_TRUE(finished.contains(name) && readBytes(work / ("out/" + name)) == finished.at(name)) << name;
        }
    }
}

// Under a file-size limit (`ulimit -f`) that each frame fits but all of them
// together do not, every frame is written.
TEST(ParseFrameWrites, EveryFrameThatFitsAFileSizeLimitIsWritten) {
    TempDir work;
    // 20 noisy frames of 64 x 64, each PNG a little over 8 KB.
    writeBytes(work / "crowd.s16", s16Of(3, 20, 64));
    const ProcessResult free = runProgram(work.path(), {"parse", "crowd.s16", "-o", "free"});
    ASSERT_EQ(free.exitStatus, 0) << free.out;
    const std::map<std::string, Bytes> frames = contentsBelow(work / "free");
    std::size_t largest = 0;
    std::size_t total = 0;
    for (const auto& [name, bytes] : frames) {
        largest = std::max(largest, bytes.size());
        total += bytes.size();
    }
    const std::size_t limit = largest + 4096;
    ASSERT_LT(2 * limit, total) << "the frames must be many times the limit together";

    const ProcessResult limited = runProgram(
        work.path(),
        onOneProcessor("/usr/bin/prlimit", {"--fsize=" + std::to_string(limit), RODODIRU_BIN, "parse", "crowd.s16",
                                            "-o", "limited"}),
        "", {}, TASKSET);
    EXPECT_EQ(limited.exitStatus, 0) << limited.out;
    EXPECT_TRUE(contentsBelow(work / "limited") == frames) << "other frames than without a limit";
}

// A disk that fills up: the frames that fit are written, whole, and the
// message names the first that did not; nothing else takes the disk's room
// (what is left of it is less than one more frame), and no temporary file
// stays.
TEST(ParseFrameWrites, AFullDiskKeepsTheFramesThatFit) {
    SmallDisk disk(1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
    TempDir work;
    // 60 noisy frames of 64 x 64: each PNG a little over 8 KB (12 KiB on the
    // disk), a little over 700 KiB together.
    const Bytes sprite = s16Of(7, 60, 64);
    writeBytes(work / "crowd.s16", sprite);
    const ProcessResult free = runProgram(work.path(), {"parse", "crowd.s16", "-o", "free"});
    ASSERT_EQ(free.exitStatus, 0) << free.out;
    const std::map<std::string, Bytes> frames = contentsBelow(work / "free");
    // A file that leaves room for some frames only.
    writeBytes(disk / "filler", Bytes(512 * 1024, 7));

    const ProcessResult run = runProgram(
        work.path(), onOneProcessor(RODODIRU_BIN, {"parse", "crowd.s16", "-o", disk / "out"}), "", {}, TASKSET);
    EXPECT_EQ(run.exitStatus, 1) << run.out;
    const std::map<std::string, Bytes> written = contentsBelow(disk / "out");
    ASSERT_FALSE(written.empty()) << run.out;
    ASSERT_LT(written.size(), frames.size()) << run.out;
    std::size_t index = 0;
    for (const auto& [name, bytes] : written) {
        EXPECT_EQ(name, "crowd-" + std::string(index < 10 ? "0" : "") + std::to_string(index) + ".png");
        EXPECT_TRUE(frames.contains(name) && frames.at(name) == bytes) << name;
        ++index;
    }
    const std::string next = "crowd-" + std::string(index < 10 ? "0" : "") + std::to_string(index) + ".png";
    EXPECT_TRUE(contains(run.out, "Failed writing image " + std::to_string(index) + " to '" + disk / ("out/" + next) +
                                      "'; IOWriteException: Could not write all bytes to " + disk / ("out/" + next) +
                                      "; No space left on device"))
        << run.out;
    EXPECT_LT(disk.freeBytes(), frames.at(next).size()) << run.out;
    EXPECT_EQ(temporaryFilesBelow(disk.path()), std::vector<std::string>{});
}

// Under a limit on open descriptors (`ulimit -n`), a sprite of many frames
// is parsed wherever a background is, whose one picture is written as any
// file is: writing frames takes no descriptor beyond the one write in
// flight. The limit is the smallest under which the background is written.
TEST(ParseFrameWrites, FramesNeedNoMoreDescriptorsThanOneFilesWrite) {
    TempDir work;
    writeBytes(work / "garden.blk", sprites::blkFile(1, 2, 1, [](std::uint32_t i, std::uint32_t x, std::uint32_t y) {
                   return (i * 31u + x * 7u + y) | 1u;
               }));
    writeBytes(work / "crowd.s16", s16Of(4, 40, 16));
    const std::string program = limits::programForMemoryLimits();
    const auto runUnder = [&](int descriptors, const std::string& sprite) {
        fs::remove_all(work / "out");
        return runProgram(work.path(),
                          onOneProcessor("/usr/bin/prlimit", {"--nofile=" + std::to_string(descriptors), program,
                                                              "parse", sprite, "-o", "out"}),
                          "", {}, TASKSET);
    };
    std::optional<int> smallest;
    for (int descriptors = 3; descriptors <= 64 && !smallest; ++descriptors)
        if (runUnder(descriptors, "garden.blk").exitStatus == 0) smallest = descriptors;
    ASSERT_TRUE(smallest) << "the background could not be parsed under 64 descriptors";
    const ProcessResult many = runUnder(*smallest, "crowd.s16");
    EXPECT_EQ(many.exitStatus, 0) << "under " << *smallest << " descriptors\n" << many.out;
    EXPECT_EQ(filesBelow(work / "out").size(), 40u);
}

// The output folder loses its write permission while the frames are
// written, as a user the permissions bind runs parse: the frame being
// written fails the sprite, and any temporary file that could not be removed
// is named by the messages, so the user can find it. Stopped before a
// frame's temporary file is made (none can be, and none stays) and half way
// through writing one (it can be neither renamed nor removed). The sprite
// and the folder lie below a place that user reaches.
TEST(ParseFrameWrites, AFolderThatLosesItsWritePermissionLeavesOnlyFilesTheMessagesName) {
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
    const std::string user = unusedUserId();
    const Place place = placeFor(Programs::NotStarted, user);
    if (!place.folder) GTEST_SKIP() << place.whyNone;
    for (const Moment& moment : moments) {
        SCOPED_TRACE(moment.label);
        TempDir work(*place.folder);
        writeBytes(work / "parade.s16", s16Of(31, 12, 24));
        fs::permissions(work.path(), fs::perms::all);
        fs::permissions(work / "parade.s16", fs::perms::owner_all | fs::perms::others_read);
        fs::create_directories(work / "out");
        ASSERT_EQ(::chown((work / "out").c_str(), static_cast<uid_t>(std::stoul(user)),
                          static_cast<gid_t>(std::stoul(user))),
                  0);
        // Pinned first: setpriv starts the program itself, with root's
        // capabilities up to that start, so that it is found even where the
        // build lies below a folder other users cannot enter (as a clone into
        // a folder of mode 0700); a program started between them could not
        // start it there.
        ChildProcess run(work.path(),
                         onOneProcessor("/usr/bin/setpriv", {"--reuid=" + user, "--regid=" + user, "--clear-groups",
                                                             RODODIRU_BIN, "parse", "parade.s16", "-o", "out"}),
                         {{moment.stop.first, moment.stop.second}, {"ASAN_OPTIONS", "detect_leaks=0"}}, TASKSET);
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
TEST(ParseFrameWrites, ManyFramesParseUnderALimitBelowTheirPngs) {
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
