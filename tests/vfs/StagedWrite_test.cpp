// The staged write through an output folder: a file made and filled now and
// renamed onto its target later (parse writes each frame as soon as it is
// encoded and puts a sprite's frames in place only once all of them are
// written). Until the rename the target is as it was; a staged file never
// committed leaves nothing behind.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <regex>
#include <span>
#include <string>
#include <vector>

#include "common/exceptions/IOException.h"
#include "platform/Fs.h"
#include "support/OutputFolders.h"
#include "vfs/FileExceptions.h"
#include "vfs/OutputFolder.h"
#include "vfs/VfsTestSupport.h"

using namespace ziredoro::vfs;
using ziredoro::common::exceptions::IOWriteException;
using vfs_test::TempDir;
namespace pfs = ziredoro::platform::fs;

namespace {

// The temporary files in the folder.
std::vector<std::string> temporaryFiles(const std::string& folder) {
    std::vector<std::string> found;
    for (const std::string& name : vfs_test::entriesOf(folder)) {
        if (name.starts_with(".") && name.ends_with(".tmp")) found.push_back(name);
    }
    return found;
}

// The open file descriptors of this process.
std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

}  // namespace

// Staged, the file is whole in its temporary file, named after its target,
// with the permission bits it will have; the target is untouched. Committed,
// it is the target; dropped, or never committed, it is gone and the target
// is as it was.
TEST(StagedWriteTest, CommitPutsTheFileInPlaceAndAnUncommittedOneLeavesNothing) {
    enum class End { COMMIT, DROP, DESTROY };
    struct Case {
        std::string label;
        bool oldTarget;  // a file of mode 0640 is there before
        End end;
    };
    const std::vector<Case> cases = {
        {"committed over an old frame", true, End::COMMIT},  {"committed as a new frame", false, End::COMMIT},
        {"dropped, an old frame there", true, End::DROP},    {"dropped, no frame there", false, End::DROP},
        {"never committed, an old frame", true, End::DESTROY}, {"never committed, no frame", false, End::DESTROY},
    };
    const vfs_test::UmaskScope umask(027);
    const std::string png = "walker frame png bytes";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const std::string target = dir / "walker-00.png";
        if (c.oldTarget) {
            vfs_test::writeFile(target, "old");
            ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
        }
        const std::uint32_t mode = c.oldTarget ? 0640u : 0666u & ~027u;
        const OutputFolder folder = ziredoro::test::openedOutputFolder(dir.path());
        {
            StagedFile staged = folder.stage("walker-00.png", vfs_test::bytesOf(png), true);
            EXPECT_TRUE(staged.pending());
            EXPECT_EQ(staged.path(), target);
            const std::vector<std::string> waiting = temporaryFiles(dir.path());
            ASSERT_EQ(waiting.size(), 1u);
            EXPECT_TRUE(std::regex_match(waiting[0], std::regex(R"(\.walker-00\.png\.[a-z0-9]{6}\.tmp)"))) << waiting[0];
            EXPECT_EQ(vfs_test::readText(dir / waiting[0]), png);
            EXPECT_EQ(vfs_test::modeOf(dir / waiting[0]), mode);
            EXPECT_EQ(vfs_test::exists(target) ? vfs_test::readText(target) : "", c.oldTarget ? "old" : "");

            if (c.end == End::COMMIT) {
                EXPECT_EQ(staged.commit(), WriteOutcome::WRITTEN);
                EXPECT_FALSE(staged.pending());
                // Nothing waits any more: a second commit renames nothing.
                EXPECT_EQ(staged.commit(), WriteOutcome::WRITTEN);
            } else if (c.end == End::DROP) {
                staged.drop();
                EXPECT_FALSE(staged.pending());
            }
        }
        EXPECT_EQ(temporaryFiles(dir.path()), std::vector<std::string>{});
        if (c.end == End::COMMIT) {
            EXPECT_EQ(vfs_test::readText(target), png);
            EXPECT_EQ(vfs_test::modeOf(target), mode);
        } else if (c.oldTarget) {
            EXPECT_EQ(vfs_test::readText(target), "old");
            EXPECT_EQ(vfs_test::modeOf(target), 0640u);
        } else {
            EXPECT_FALSE(vfs_test::exists(target));
        }
    }
}

// A staged file that cannot be made or filled fails at once with the words
// of a write, and leaves no temporary file; one whose rename fails (a folder
// at the target's name by then) fails its commit, and its temporary file
// goes. The old target is as it was each time.
TEST(StagedWriteTest, FailuresLeaveNoTemporaryFile) {
    TempDir dir;
    vfs_test::writeFile(dir / "walker-00.png", "old");
    const OutputFolder folder = ziredoro::test::openedOutputFolder(dir.path());
    const std::vector<uint8_t> png = vfs_test::bytesOf("frame");

    {
        // The disk fills half way through the bytes.
        ziredoro::vfs::setFillStepForTesting([](const pfs::UniqueFd& fd, std::span<const uint8_t> bytes) {
            const int err = pfs::writeAll(fd, bytes.data(), bytes.size() / 2);
            return err != 0 ? err : ENOSPC;
        });
        try {
            folder.stage("walker-00.png", png, true);
            ADD_FAILURE() << "the failed fill was not reported";
        } catch (const IOWriteException& e) {
            EXPECT_EQ(e.message(), "Could not write all bytes to " + (dir / "walker-00.png") + "; No space left on device");
        }
        ziredoro::vfs::setFillStepForTesting({});
        EXPECT_EQ(vfs_test::entriesOf(dir.path()), std::vector<std::string>{"walker-00.png"});
    }

    try {
        folder.stage(std::string(300, 'n') + ".png", png, true);
        ADD_FAILURE() << "a name too long was taken";
    } catch (const IOWriteException& e) {
        EXPECT_EQ(e.message(), "Could not write all bytes to " + (dir / (std::string(300, 'n') + ".png")) +
                                   "; File name too long");
    }

    {
        StagedFile staged = folder.stage("walker-01.png", png, true);
        vfs_test::makeDir(dir / "walker-01.png");
        try {
            staged.commit();
            ADD_FAILURE() << "the rename onto a folder was not reported";
        } catch (const FileMoveException& e) {
            const std::string message = e.message().value_or("");
            EXPECT_TRUE(message.starts_with("Could not move " + dir.path() + "/.walker-01.png.")) << message;
            EXPECT_TRUE(message.ends_with(".tmp onto " + (dir / "walker-01.png") + "; Is a directory")) << message;
        }
        EXPECT_FALSE(staged.pending());
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir / "walker-01.png"));

    {
        // The folder removed under its handle: no file can be made in it.
        TempDir gone;
        const OutputFolder removed = ziredoro::test::openedOutputFolder(gone / "flame");
        std::filesystem::remove(gone / "flame");
        try {
            removed.stage("flame-00.png", png, true);
            ADD_FAILURE() << "a file was made in a removed folder";
        } catch (const IOWriteException& e) {
            EXPECT_EQ(e.message(), "Could not create a temporary file to write " + (gone / "flame/flame-00.png") +
                                       "; No such file or directory");
        }
    }

    EXPECT_EQ(vfs_test::readText(dir / "walker-00.png"), "old");
    EXPECT_EQ(vfs_test::entriesOf(dir.path()), (std::vector<std::string>{"walker-00.png", "walker-01.png"}));
}

// Without overwrite an entry at the target is kept: one there before the
// stage makes no temporary file at all, one that appears before the commit
// makes the commit answer EXISTS and remove the temporary file.
TEST(StagedWriteTest, KeptTargetAnswersExists) {
    TempDir dir;
    vfs_test::writeFile(dir / "ball-00.png", "theirs");
    const OutputFolder folder = ziredoro::test::openedOutputFolder(dir.path());
    const std::vector<uint8_t> png = vfs_test::bytesOf("ours");

    StagedFile before = folder.stage("ball-00.png", png, false);
    EXPECT_FALSE(before.pending());
    EXPECT_EQ(vfs_test::entriesOf(dir.path()), std::vector<std::string>{"ball-00.png"});
    EXPECT_EQ(before.commit(), WriteOutcome::EXISTS);

    StagedFile meanwhile = folder.stage("ball-01.png", png, false);
    EXPECT_TRUE(meanwhile.pending());
    vfs_test::writeFile(dir / "ball-01.png", "theirs too");
    EXPECT_EQ(meanwhile.commit(), WriteOutcome::EXISTS);

    EXPECT_EQ(vfs_test::readText(dir / "ball-00.png"), "theirs");
    EXPECT_EQ(vfs_test::readText(dir / "ball-01.png"), "theirs too");
    EXPECT_EQ(vfs_test::entriesOf(dir.path()), (std::vector<std::string>{"ball-00.png", "ball-01.png"}));
}

// Hundreds of staged files hold no open file between them (only the folder's
// handle, shared), and commit in any order; a file moved from one holder to
// another is committed or removed once.
TEST(StagedWriteTest, ManyStagedFilesHoldNoOpenFile) {
    TempDir dir;
    std::optional<OutputFolder> folder = ziredoro::test::openedOutputFolder(dir.path());
    const std::size_t before = openDescriptors();
    std::vector<StagedFile> staged;
    for (int i = 0; i < 300; ++i) {
        staged.push_back(folder->stage("flame-" + std::to_string(i) + ".png", vfs_test::bytesOf(std::to_string(i)), true));
    }
    folder.reset();
    EXPECT_LE(openDescriptors(), before);
    EXPECT_EQ(temporaryFiles(dir.path()).size(), 300u);

    StagedFile moved = std::move(staged[7]);
    EXPECT_FALSE(staged[7].pending());
    staged[8] = std::move(staged[9]);  // 8's file goes, 9's waits under 8
    for (std::size_t i = staged.size(); i-- > 0;) {
        if (i % 2 == 0) staged[i].commit();
    }
    moved.commit();
    staged.clear();

    std::vector<std::string> expected;
    for (int i = 0; i < 300; ++i) {
        if ((i % 2 == 0 && i != 8) || i == 7 || i == 9) expected.push_back("flame-" + std::to_string(i) + ".png");
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(vfs_test::entriesOf(dir.path()), expected);
    EXPECT_EQ(vfs_test::readText(dir / "flame-9.png"), "9");
}
