#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <regex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/Fs.h"
#include "support/OutputFolders.h"
#include "vfs/AppPaths.h"
#include "vfs/FileSystem.h"
#include "vfs/OutputFolder.h"
#include "vfs/VfsTestSupport.h"

using namespace ziredoro::vfs;
namespace pfs = ziredoro::platform::fs;
using vfs_test::TempDir;
using ziredoro::test::openedOutputFolder;

namespace {

// Names in the folder that look like leftover temporary files of the atomic
// writes (".<target>.XXXXXX.tmp").
std::vector<std::string> tempLeftovers(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& name : vfs_test::entriesOf(folder)) {
        if (name.starts_with(".") && name.ends_with(".tmp")) {
            found.push_back(name);
        }
    }
    return found;
}

}  // namespace

// Where the system has no no-replace rename, the move is a hard link and the
// removal of the old name: an existing target is never replaced.
TEST(RenameTest, NoReplaceFallbackLinksThenUnlinks) {
    TempDir dir;
    vfs_test::writeFile(dir / "a", "a");
    vfs_test::writeFile(dir / "b", "b");
    pfs::UniqueFd folder;
    ASSERT_EQ(pfs::openDirectory(dir.path(), folder), 0);
    EXPECT_EQ(pfs::renameByLinkAt(folder, "a", "b"), EEXIST);
    EXPECT_EQ(vfs_test::readText(dir / "a"), "a");
    EXPECT_EQ(vfs_test::readText(dir / "b"), "b");
    EXPECT_EQ(pfs::renameByLinkAt(folder, "a", "c"), 0);
    EXPECT_FALSE(vfs_test::exists(dir / "a"));
    EXPECT_EQ(vfs_test::readText(dir / "c"), "a");
    EXPECT_EQ(pfs::renameByLinkAt(folder, "missing", "d"), ENOENT);
    EXPECT_FALSE(vfs_test::exists(dir / "d"));
}

// The temporary files of the atomic writes: named after their target with a
// fresh random part, made empty with the mode asked for less the umask.
TEST(TempFileTest, NamesAreFreshExclusiveAndWellFormed) {
    TempDir dir;
    vfs_test::UmaskScope mask(022);
    int error = 0;
    const std::optional<OutputFolder> folder = OutputFolder::openExisting(dir.path(), error);
    ASSERT_TRUE(folder.has_value()) << error;
    const auto nameFor = [](const std::string& suffix) { return temporaryNameFor("walker-00.png", suffix); };
    const std::regex form(R"(\.walker-00\.png\.[a-z0-9]{6}\.tmp)");
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::optional<OpenTempFile> temp = createTempFileIn(*folder, nameFor, 0666, error);
        ASSERT_TRUE(temp.has_value()) << error;
        EXPECT_TRUE(std::regex_match(temp->name, form)) << temp->name;
        EXPECT_EQ(temp->path(), dir / temp->name);
        EXPECT_TRUE(seen.insert(temp->name).second) << "name given twice: " << temp->name;
        EXPECT_EQ(vfs_test::readText(temp->path()), "");
        EXPECT_EQ(vfs_test::modeOf(temp->path()), 0644u);
    }
    EXPECT_EQ(vfs_test::entriesOf(dir.path()).size(), 50u);
}

// A link planted at the temporary file's name is never written through: the
// name counts as taken.
TEST(TempFileTest, ExclusiveCreationNeverFollowsALink) {
    TempDir dir;
    vfs_test::writeFile(dir / "victim", "keep");
    ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / "link").c_str()), 0);
    int error = 0;
    const std::optional<OutputFolder> folder = OutputFolder::openExisting(dir.path(), error);
    ASSERT_TRUE(folder.has_value()) << error;
    pfs::UniqueFd fd;
    EXPECT_EQ(pfs::createExclusiveAt(folder->handle(), "link", 0600, fd), EEXIST);
    // Every name it is given is taken: it gives up after a few, never writes.
    EXPECT_EQ(createTempFileIn(*folder, [](const std::string&) { return std::string("link"); }, 0600, error),
              std::nullopt);
    EXPECT_EQ(error, EEXIST);
    EXPECT_EQ(vfs_test::readText(dir / "victim"), "keep");
    EXPECT_EQ(vfs_test::entriesOf(dir.path()), (std::vector<std::string>{"link", "victim"}));
}

// New files get 0666 less the umask (the program reads it once at start and
// never changes it; a new file is made with its final mode, so it takes no
// extra call). A replaced target's permission bits stay, but never its
// set-user-ID, set-group-ID or sticky bit, also where the umask would take
// bits away.
TEST(AtomicWriteTest, NewAndReplacedTargetsGetTheRightMode) {
    TempDir dir;
    UnscopedFileSystem fs;
    const OutputFolder out = openedOutputFolder(dir.path());
    const uint32_t newMode = 0666u & ~pfs::currentUmask();
    {
        EXPECT_EQ(writeFileAtomicIn(fs, out, dir / "new.spr", vfs_test::bytesOf("one")), WriteOutcome::WRITTEN);
        EXPECT_EQ(vfs_test::modeOf(dir / "new.spr"), newMode);
        EXPECT_EQ(writeFileAtomicIn(fs, out, dir / "sub/new2.spr", vfs_test::bytesOf("two")), WriteOutcome::WRITTEN);
        EXPECT_EQ(vfs_test::modeOf(dir / "sub/new2.spr"), newMode);
    }
    for (const uint32_t mode : {0604u, 04755u, 02750u, 06711u, 0666u, 0777u}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chmod((dir / "new.spr").c_str(), mode), 0);
        ASSERT_EQ(vfs_test::modeOf(dir / "new.spr"), mode);
        EXPECT_EQ(writeFileAtomicIn(fs, out, dir / "new.spr", vfs_test::bytesOf("three")), WriteOutcome::WRITTEN);
        EXPECT_EQ(vfs_test::modeOf(dir / "new.spr"), mode & 0777u);
        EXPECT_EQ(vfs_test::readText(dir / "new.spr"), "three");
    }
    EXPECT_TRUE(tempLeftovers(dir.path()).empty());
    EXPECT_TRUE(tempLeftovers(dir / "sub").empty());
}

// A link at the target is replaced by the new file; whatever it points to
// stays as it was, and the new file's mode is that of a new file.
TEST(AtomicWriteTest, LinkAtTheTargetIsReplacedNeverFollowed) {
    TempDir dir;
    UnscopedFileSystem fs;
    const OutputFolder out = openedOutputFolder(dir.path());
    vfs_test::writeFile(dir / "notes.txt", "my notes");
    ASSERT_EQ(::chmod((dir / "notes.txt").c_str(), 0600), 0);
    vfs_test::writeFile(dir / "folder/inner.txt", "inner");
    const std::vector<std::pair<std::string, std::string>> links = {
        {"to-file.png", dir / "notes.txt"},
        {"dangling.png", dir / "missing.txt"},
        {"to-folder.png", dir / "folder"},
        {"relative.png", "notes.txt"},
    };
    for (const auto& [name, target] : links) {
        SCOPED_TRACE(name);
        ASSERT_EQ(::symlink(target.c_str(), (dir / name).c_str()), 0);
        EXPECT_EQ(writeFileAtomicIn(fs, out, dir / name, vfs_test::bytesOf("png bytes")), WriteOutcome::WRITTEN);
        struct stat st {};
        ASSERT_EQ(::lstat((dir / name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0666u & ~pfs::currentUmask());
        EXPECT_EQ(vfs_test::readText(dir / name), "png bytes");
    }
    EXPECT_EQ(vfs_test::readText(dir / "notes.txt"), "my notes");
    EXPECT_EQ(vfs_test::modeOf(dir / "notes.txt"), 0600u);
    EXPECT_EQ(vfs_test::entriesOf(dir / "folder"), std::vector<std::string>{"inner.txt"});
    EXPECT_FALSE(vfs_test::exists(dir / "missing.txt"));
    EXPECT_TRUE(tempLeftovers(dir.path()).empty());
}

// With the test build's fill step:
//
// A write that fails part way, as on a full disk: the temporary file goes,
// the old target keeps every byte, and the failure names the target.
TEST(AtomicWriteTest, FailedFillLeavesTheOldTarget) {
    TempDir dir;
    UnscopedFileSystem fs;
    const OutputFolder out = openedOutputFolder(dir.path());
    vfs_test::writeFile(dir / "walker-00.png", "old png");
    setFillStepForTesting([](const pfs::UniqueFd& fd, std::span<const uint8_t> bytes) {
        const int err = pfs::writeAll(fd, bytes.data(), bytes.size() / 2);
        return err != 0 ? err : ENOSPC;
    });
    for (const bool overwrite : {true, false}) {
        const std::string target = dir / (overwrite ? "walker-00.png" : "walker-01.png");
        try {
            writeFileAtomicIn(fs, out, target, vfs_test::bytesOf("new png bytes"), overwrite);
            ADD_FAILURE() << "no exception";
        } catch (const IOWriteException& e) {
            EXPECT_EQ(e.message(), "Could not write all bytes to " + target + "; No space left on device");
        }
    }
    setFillStepForTesting({});
    EXPECT_EQ(vfs_test::readText(dir / "walker-00.png"), "old png");
    EXPECT_EQ(vfs_test::entriesOf(dir.path()), std::vector<std::string>{"walker-00.png"});
}

// The keep answer is applied at the rename: a target that appears while the
// bytes are written is kept, and the write answers EXISTS; with overwrite it
// is replaced.
TEST(AtomicWriteTest, TargetThatAppearsDuringTheWrite) {
    TempDir dir;
    UnscopedFileSystem fs;
    const OutputFolder out = openedOutputFolder(dir.path());
    for (const bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite);
        const std::string target = dir / (overwrite ? "b.c16" : "a.c16");
        setFillStepForTesting([&](const pfs::UniqueFd& fd, std::span<const uint8_t> bytes) {
            vfs_test::writeFile(target, "theirs");
            return pfs::writeAll(fd, bytes.data(), bytes.size());
        });
        EXPECT_EQ(writeFileAtomicIn(fs, out, target, vfs_test::bytesOf("ours"), overwrite),
                  overwrite ? WriteOutcome::WRITTEN : WriteOutcome::EXISTS);
        EXPECT_EQ(vfs_test::readText(target), overwrite ? "ours" : "theirs");
    }
    setFillStepForTesting({});
    EXPECT_TRUE(tempLeftovers(dir.path()).empty());
}

TEST(AtomicWriteTest, KeepsAnExistingTargetWithoutOverwrite) {
    TempDir dir;
    UnscopedFileSystem fs;
    const OutputFolder out = openedOutputFolder(dir.path());
    vfs_test::writeFile(dir / "a.spr", "old");
    EXPECT_EQ(writeFileAtomicIn(fs, out, dir / "a.spr", vfs_test::bytesOf("new"), false), WriteOutcome::EXISTS);
    EXPECT_EQ(vfs_test::readText(dir / "a.spr"), "old");
    EXPECT_EQ(writeFileAtomicIn(fs, out, dir / "b.spr", vfs_test::bytesOf("new"), false), WriteOutcome::WRITTEN);
    EXPECT_EQ(vfs_test::readText(dir / "b.spr"), "new");
    EXPECT_TRUE(tempLeftovers(dir.path()).empty());
}

TEST(AtomicWriteTest, FailureRemovesTheTemporaryFileAndKeepsTheTarget) {
    TempDir dir;
    UnscopedFileSystem fs;
    const OutputFolder out = openedOutputFolder(dir.path());
    // The rename onto a non-empty folder fails after the temporary file was written.
    vfs_test::writeFile(dir / "busy/inner.txt", "keep");
    try {
        out.write("busy", vfs_test::bytesOf("data"), true);
        FAIL() << "no exception";
    } catch (const FileMoveException& e) {
        // Every byte was written; only the move failed, which callers report apart.
        const std::string text = e.message().value_or("");
        EXPECT_EQ(text.rfind("Could not move " + dir.path() + "/.busy.", 0), 0u) << text;
        EXPECT_TRUE(text.ends_with(" onto " + (dir / "busy") + "; Is a directory") ||
                    text.ends_with(" onto " + (dir / "busy") + "; Directory not empty"))
            << text;
    }
    EXPECT_EQ(vfs_test::readText(dir / "busy/inner.txt"), "keep");
    EXPECT_TRUE(tempLeftovers(dir.path()).empty());

    try {
        writeFileAtomicIn(fs, out, dir / "busy", vfs_test::bytesOf("data"));
        FAIL() << "no exception";
    } catch (const NotAFileException& e) {
        EXPECT_EQ(e.message(), "Write failed. File <" + (dir / "busy") + "> is a directory");
    }
    ScopedFileSystem scoped({dir / "inside"});
    EXPECT_THROW(writeFileAtomicIn(scoped, out, dir / "outside.spr", vfs_test::bytesOf("x")), IOException);
    EXPECT_FALSE(vfs_test::exists(dir / "outside.spr"));
}

TEST(WorkingDirectoryTest, ReadsTheDirectoryOrGivesNone) {
    TempDir dir;
    const auto saved = std::filesystem::current_path();
    vfs_test::makeDir(dir / "here");
    std::filesystem::current_path(dir / "here");
    EXPECT_EQ(getCurrentWorkingDirectory(), dir / "here");
    std::filesystem::remove(dir / "here");
    EXPECT_EQ(getCurrentWorkingDirectory(), std::nullopt);
    std::filesystem::current_path(saved);
}
