// The write through an output folder, seen from its folder while it runs: a
// temporary file named after its target is made and filled while the target
// stays as it was, then renamed onto the target; a write that does not get
// that far leaves nothing behind, and holds no file open once it is over.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <span>
#include <stdexcept>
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

// Runs `step` in place of every write's fill step while the object lives.
class FillStepScope {
public:
    explicit FillStepScope(FillStep step) { setFillStepForTesting(std::move(step)); }
    ~FillStepScope() { setFillStepForTesting({}); }
    FillStepScope(const FillStepScope&) = delete;
    FillStepScope& operator=(const FillStepScope&) = delete;
};

}  // namespace

// While the bytes are handed on and written, one temporary file named after
// the target is in the folder and the target is as it was; once they are all
// in, the file is whole there. Written, it is the target, with the
// permission bits it was given; a write whose producer fails leaves no
// temporary file and the target as it was.
TEST(OutputFolderWriteTest, TheTargetChangesOnlyWhenTheWholeFileIsRenamedOntoIt) {
    struct Case {
        std::string label;
        bool oldTarget;  // a file of mode 0640 is there before
        bool producerFails;
    };
    const std::vector<Case> cases = {
        {"written over an old frame", true, false},
        {"written as a new frame", false, false},
        {"the producer fails, an old frame there", true, true},
        {"the producer fails, no frame there", false, true},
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
        const std::string before = c.oldTarget ? "old" : "";
        const auto targetNow = [&] { return vfs_test::exists(target) ? vfs_test::readText(target) : ""; };
        const std::uint32_t mode = c.oldTarget ? 0640u : 0666u & ~027u;
        const OutputFolder folder = ziredoro::test::openedOutputFolder(dir.path());
        const std::size_t descriptors = openDescriptors();

        std::vector<std::string> seenWhileProduced;
        std::string seenFilled;
        const FillStepScope filled([&](const pfs::UniqueFd& fd, std::span<const uint8_t> bytes) {
            const int err = pfs::writeAll(fd, bytes.data(), bytes.size());
            const std::vector<std::string> waiting = temporaryFiles(dir.path());
            if (waiting.size() == 1) seenFilled = vfs_test::readText(dir / waiting[0]);
            EXPECT_EQ(targetNow(), before);
            return err;
        });
        try {
            const WriteOutcome outcome = folder.write(
                "walker-00.png",
                [&](const PutBytes& put) {
                    seenWhileProduced = temporaryFiles(dir.path());
                    EXPECT_EQ(targetNow(), before);
                    put(vfs_test::bytesOf(png));
                    if (c.producerFails) throw std::runtime_error("the frame ran out");
                },
                true);
            EXPECT_FALSE(c.producerFails);
            EXPECT_EQ(outcome, WriteOutcome::WRITTEN);
        } catch (const std::runtime_error& e) {
            EXPECT_TRUE(c.producerFails) << e.what();
            EXPECT_EQ(std::string(e.what()), "the frame ran out");
        }

        ASSERT_EQ(seenWhileProduced.size(), 1u);
        EXPECT_TRUE(std::regex_match(seenWhileProduced[0], std::regex(R"(\.walker-00\.png\.[a-z0-9]{6}\.tmp)")))
            << seenWhileProduced[0];
        EXPECT_EQ(temporaryFiles(dir.path()), std::vector<std::string>{});
        EXPECT_EQ(openDescriptors(), descriptors);
        if (!c.producerFails) {
            EXPECT_EQ(seenFilled, png);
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

// A write that cannot make or fill its temporary file fails with the words
// of a write, and leaves no temporary file; one whose rename fails (a folder
// at the target's name by then) fails as a move, and its temporary file
// goes. The old target is as it was each time, and no descriptor stays open.
TEST(OutputFolderWriteTest, FailuresLeaveNoTemporaryFile) {
    TempDir dir;
    vfs_test::writeFile(dir / "walker-00.png", "old");
    const OutputFolder folder = ziredoro::test::openedOutputFolder(dir.path());
    const std::vector<uint8_t> png = vfs_test::bytesOf("frame");
    const std::size_t descriptors = openDescriptors();

    {
        // The disk fills half way through the bytes.
        const FillStepScope diskFull([](const pfs::UniqueFd& fd, std::span<const uint8_t> bytes) {
            const int err = pfs::writeAll(fd, bytes.data(), bytes.size() / 2);
            return err != 0 ? err : ENOSPC;
        });
        try {
            folder.write("walker-00.png", png, true);
            ADD_FAILURE() << "the failed fill was not reported";
        } catch (const IOWriteException& e) {
            EXPECT_EQ(e.message(), "Could not write all bytes to " + (dir / "walker-00.png") + "; No space left on device");
        }
    }
    EXPECT_EQ(vfs_test::entriesOf(dir.path()), std::vector<std::string>{"walker-00.png"});

    try {
        folder.write(std::string(300, 'n') + ".png", png, true);
        ADD_FAILURE() << "a name too long was taken";
    } catch (const IOWriteException& e) {
        EXPECT_EQ(e.message(), "Could not write all bytes to " + (dir / (std::string(300, 'n') + ".png")) +
                                   "; File name too long");
    }

    try {
        folder.write(
            "walker-01.png",
            [&](const PutBytes& put) {
                put(png);
                vfs_test::makeDir(dir / "walker-01.png");
            },
            true);
        ADD_FAILURE() << "the rename onto a folder was not reported";
    } catch (const FileMoveException& e) {
        const std::string message = e.message().value_or("");
        EXPECT_TRUE(message.starts_with("Could not move " + dir.path() + "/.walker-01.png.")) << message;
        EXPECT_TRUE(message.ends_with(".tmp onto " + (dir / "walker-01.png") + "; Is a directory")) << message;
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir / "walker-01.png"));

    {
        // The folder removed under its handle: no file can be made in it.
        TempDir gone;
        const OutputFolder removed = ziredoro::test::openedOutputFolder(gone / "flame");
        std::filesystem::remove(gone / "flame");
        try {
            removed.write("flame-00.png", png, true);
            ADD_FAILURE() << "a file was made in a removed folder";
        } catch (const IOWriteException& e) {
            EXPECT_EQ(e.message(), "Could not create a temporary file to write " + (gone / "flame/flame-00.png") +
                                       "; No such file or directory");
        }
    }

    EXPECT_EQ(vfs_test::readText(dir / "walker-00.png"), "old");
    EXPECT_EQ(vfs_test::entriesOf(dir.path()), (std::vector<std::string>{"walker-00.png", "walker-01.png"}));
    EXPECT_EQ(openDescriptors(), descriptors);
}

// Without overwrite an entry at the target is kept: one there before the
// write makes no temporary file at all (its bytes are never asked for), one
// that appears while the bytes are written makes the write answer EXISTS
// and remove the temporary file.
TEST(OutputFolderWriteTest, KeptTargetAnswersExists) {
    TempDir dir;
    vfs_test::writeFile(dir / "ball-00.png", "theirs");
    const OutputFolder folder = ziredoro::test::openedOutputFolder(dir.path());
    const std::vector<uint8_t> png = vfs_test::bytesOf("ours");

    bool asked = false;
    EXPECT_EQ(folder.write(
                  "ball-00.png",
                  [&](const PutBytes& put) {
                      asked = true;
                      put(png);
                  },
                  false),
              WriteOutcome::EXISTS);
    EXPECT_FALSE(asked) << "a temporary file was made for a target that is kept";
    EXPECT_EQ(vfs_test::entriesOf(dir.path()), std::vector<std::string>{"ball-00.png"});

    EXPECT_EQ(folder.write(
                  "ball-01.png",
                  [&](const PutBytes& put) {
                      EXPECT_EQ(temporaryFiles(dir.path()).size(), 1u);
                      put(png);
                      vfs_test::writeFile(dir / "ball-01.png", "theirs too");
                  },
                  false),
              WriteOutcome::EXISTS);

    EXPECT_EQ(vfs_test::readText(dir / "ball-00.png"), "theirs");
    EXPECT_EQ(vfs_test::readText(dir / "ball-01.png"), "theirs too");
    EXPECT_EQ(vfs_test::entriesOf(dir.path()), (std::vector<std::string>{"ball-00.png", "ball-01.png"}));
}
