#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "vfs/FileSystem.h"
#include "support/OutputFolders.h"
#include "support/Thrown.h"
#include "vfs/VfsTestSupport.h"

using namespace ziredoro::vfs;
using vfs_test::TempDir;
using ziredoro::test::messageOf;
using ziredoro::test::openedOutputFolder;

TEST(ScopeTest, RootsAdmitWholeComponentsOnly) {
    struct Case {
        std::vector<std::string> roots;
        std::string path;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {{"/data"}, "/data", true},
        {{"/data"}, "/data/", true},
        {{"/data"}, "/data/x", true},
        {{"/data"}, "/data/x/y.spr", true},
        {{"/data"}, "/database", false},
        {{"/data"}, "/database/x.spr", false},
        {{"/data"}, "/data/../etc/x", false},
        {{"/data"}, "/data/./a/../b", true},
        {{"/data"}, "/etc/../data/x", true},
        {{"/data"}, "/Data/x", false},
        {{"/data"}, "/", false},
        {{"/data"}, "data/x", false},
        {{"/data/"}, "/data/x", true},
        {{"/data/sub/.."}, "/data/x", true},
        {{"/data//x"}, "/data/x/y", true},
        {{"/my data"}, "/my data/a b.spr", true},
        {{"/my data"}, "/my", false},
        {{"/a", "/b"}, "/b/x", true},
        {{"/"}, "/anything/at/all", true},
        {{}, "/data/x", false},
        {{"relative"}, "/relative/x", false},
    };
    for (const auto& c : cases) {
        ScopedFileSystem fs(c.roots);
        EXPECT_EQ(fs.accept(c.path), c.accepted) << c.path << " with first root "
                                                 << (c.roots.empty() ? "(none)" : c.roots[0]);
    }
    UnscopedFileSystem unscoped;
    EXPECT_TRUE(unscoped.accept("/a path/with spaces/x y.spr"));
}

TEST(ScopeTest, AssertAcceptedChecksAbsoluteThenScope) {
    ScopedFileSystem fs({"/data"});
    EXPECT_EQ(messageOf<PathNotAbsoluteException>([&] { assertAccepted(fs, "a.spr", "read a file"); }),
              "Cannot read a file from a non-absolute path; Path: a.spr");
    // "~" is an ordinary character: "~/x" is relative, never the empty text.
    EXPECT_EQ(messageOf<PathNotAbsoluteException>([&] { assertAccepted(fs, "~/x", "read a file"); }),
              "Cannot read a file from a non-absolute path; Path: ~/x");
    EXPECT_EQ(messageOf<IOException>([&] { assertAccepted(fs, "/data/../etc/passwd", "read a file"); }),
              "Cannot read a file outside of source root; Path: /data/../etc/passwd");
    // A backslash is a name character, not an escape: the path is not cleaned.
    EXPECT_EQ(messageOf<IOException>([&] { assertAccepted(fs, "/dat\\a/x", "write to a file"); }),
              "Cannot write to a file outside of source root; Path: /dat\\a/x");
    EXPECT_NO_THROW(assertAccepted(fs, "/data/x y.spr", "read a file"));
    // "resource:" passes without a scope test (exact letter case only).
    EXPECT_NO_THROW(assertAccepted(fs, "resource:sprites/a.spr", "read a file"));
    EXPECT_EQ(messageOf<PathNotAbsoluteException>([&] { assertAccepted(fs, "Resource:a.spr", "read a file"); }),
              "Cannot read a file from a non-absolute path; Path: Resource:a.spr");
}

TEST(ScopeTest, EveryOperationRunsTheCheckWithItsActionText) {
    TempDir dir;
    ScopedFileSystem fs({dir.path()});
    const OutputFolder folder = openedOutputFolder(dir.path(), fs);
    const std::string outside = "/elsewhere/x.spr";
    int error = 0;
    const std::vector<std::uint8_t> bytes{1};
    EXPECT_EQ(messageOf<IOException>([&] { fs.fileExists(outside); }),
              "Cannot check existence of a file outside of source root; Path: " + outside);
    EXPECT_EQ(messageOf<IOException>([&] { fs.isDirectory(outside); }),
              "Cannot check if is director for a path outside of source root; Path: " + outside);
    EXPECT_EQ(messageOf<IOException>([&] { fs.read(outside); }),
              "Cannot read a file outside of source root; Path: " + outside);
    EXPECT_EQ(messageOf<IOException>([&] { writeFileAtomicIn(fs, folder, outside, bytes); }),
              "Cannot write to a file outside of source root; Path: " + outside);
    EXPECT_EQ(messageOf<IOException>([&] { openOutputDirectory(fs, "/elsewhere", error); }),
              "Cannot ensure output directory outside of source root; Path: /elsewhere");
    EXPECT_EQ(messageOf<IOException>([&] { fs.getChildrenNonRecursive(outside); }),
              "Cannot list children in directory outside of source root; Path: " + outside);
    EXPECT_EQ(messageOf<PathNotAbsoluteException>([&] { fs.fileExists("a.spr"); }),
              "Cannot check existence of a file from a non-absolute path; Path: a.spr");
}

TEST(ResourcePathTest, NeverReachesTheDisk) {
    TempDir dir;
    // A relative "resource:" text would otherwise resolve against the working directory.
    vfs_test::writeFile(dir / "resource:a.spr");
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    UnscopedFileSystem fs;
    const OutputFolder folder = openedOutputFolder(dir.path());
    const std::vector<std::uint8_t> bytes{1};
    int error = 0;
    EXPECT_FALSE(fs.fileExists("resource:a.spr"));
    EXPECT_FALSE(fs.isDirectory("resource:a.spr"));
    EXPECT_FALSE(fs.getChildrenNonRecursive("resource:a.spr").has_value());
    EXPECT_EQ(messageOf<FileNotFoundException>([&] { fs.read("resource:a.spr"); }),
              "Cannot read bytes. File: <resource:a.spr> does not exist");
    EXPECT_EQ(messageOf<IOWriteException>([&] { writeFileAtomicIn(fs, folder, "resource:b.spr", bytes); }),
              "Could not write all bytes to resource:b.spr; Invalid argument");
    EXPECT_EQ(messageOf<PathNotAbsoluteException>([&] { openOutputDirectory(fs, "resource:newdir", error); }),
              "Cannot make output directory without an absolute path");
    std::filesystem::current_path(cwd);
    EXPECT_FALSE(vfs_test::exists(dir / "resource:b.spr"));
    EXPECT_FALSE(vfs_test::exists(dir / "resource:newdir"));
}

TEST(FileSystemTest, ReadAndWriteFailuresCarryTheirMessages) {
    TempDir dir;
    UnscopedFileSystem fs;
    vfs_test::writeFile(dir / "file.txt", "abc");
    vfs_test::makeDir(dir / "folder");
    const OutputFolder folder = openedOutputFolder(dir.path());
    const std::vector<std::uint8_t> bytes{1, 2};

    EXPECT_EQ(messageOf<FileNotFoundException>([&] { fs.read(dir / "missing.spr"); }),
              "Cannot read bytes. File: <" + (dir / "missing.spr") + "> does not exist");
    EXPECT_EQ(messageOf<NotAFileException>([&] { fs.read(dir / "folder"); }),
              "Cannot read bytes. File <" + (dir / "folder") + "> is a directory");
    EXPECT_EQ(messageOf<IOReadException>([&] { loadBytesInternal("relative.spr"); }),
              "Failed to open file relative.spr for reading bytes; No such file or directory");
    // A named pipe has no size to be read by: refused at once, never waited
    // on, as what it is.
    ASSERT_EQ(::mkfifo((dir / "pipe.spr").c_str(), 0600), 0);
    EXPECT_EQ(messageOf<IOReadException>([&] { fs.read(dir / "pipe.spr"); }),
              "Failed to open file " + (dir / "pipe.spr") + " for reading bytes; Not a regular file");
    EXPECT_EQ(messageOf<IOReadException>([&] { fs.read("/dev/null"); }),
              "Failed to open file /dev/null for reading bytes; Not a regular file");
    // Nor has a socket; opening one fails on its own ("No such device or
    // address"), which would not say what is wrong with the input. A
    // socket's address holds no more than 107 bytes, fewer than the test's
    // folder may take below a long TMPDIR: the socket is made through the
    // folder's descriptor, whose name below /proc/self/fd is short wherever
    // the folder is.
    const std::string socketPath = dir / "socket.spr";
    const int folderHandle = ::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folderHandle, 0);
    const std::string shortSocketPath = "/proc/self/fd/" + std::to_string(folderHandle) + "/socket.spr";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    ::sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(shortSocketPath.size(), sizeof address.sun_path);
    shortSocketPath.copy(address.sun_path, shortSocketPath.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<const ::sockaddr*>(&address), sizeof address), 0)
        << shortSocketPath << ": " << std::strerror(errno);
    ::close(folderHandle);
    EXPECT_EQ(messageOf<IOReadException>([&] { fs.read(socketPath); }),
              "Failed to open file " + socketPath + " for reading bytes; Not a regular file");
    ::close(listener);

    EXPECT_EQ(messageOf<NotAFileException>([&] { writeFileAtomicIn(fs, folder, dir / "folder", bytes); }),
              "Write failed. File <" + (dir / "folder") + "> is a directory");
    const std::string tooLong = dir / (std::string(300, 'n') + ".spr");
    EXPECT_EQ(messageOf<IOWriteException>([&] { writeFileAtomicIn(fs, folder, tooLong, bytes); }),
              "Could not write all bytes to " + tooLong + "; File name too long");
    // A file where a folder of the target should be is never written through.
    EXPECT_EQ(messageOf<IOWriteException>([&] { writeFileAtomicIn(fs, folder, dir / "file.txt/a.spr", bytes); }),
              "Output path '" + (dir / "file.txt") + "/' is not a directory");
    // An empty handle is no folder to write through.
    EXPECT_EQ(messageOf<IOWriteException>([&] { writeFileAtomicIn(fs, OutputFolder(), dir / "a.spr", bytes); }),
              "Could not write all bytes to " + (dir / "a.spr") + "; Invalid argument");
    // Nor is a folder reached by its path: a target outside the opened folder
    // is refused, never written.
    const OutputFolder inner = openedOutputFolder(dir / "folder");
    EXPECT_EQ(messageOf<IOWriteException>([&] { writeFileAtomicIn(fs, inner, dir / "a.spr", bytes); }),
              "Could not write all bytes to " + (dir / "a.spr") + "; Invalid argument");

    // A folder in which no file can be made: nothing was written, and the
    // message says what failed.
    vfs_test::makeDir(dir / "gone");
    const OutputFolder gone = openedOutputFolder(dir / "gone");
    std::filesystem::remove(dir / "gone");
    EXPECT_EQ(messageOf<IOWriteException>([&] { writeFileAtomicIn(fs, gone, dir / "gone/a.spr", bytes); }),
              "Could not create a temporary file to write " + (dir / "gone/a.spr") + "; No such file or directory");

    EXPECT_EQ(vfs_test::readText(dir / "file.txt"), "abc");
    EXPECT_EQ(vfs_test::entriesOf(dir.path()), (std::vector<std::string>{"file.txt", "folder", "pipe.spr", "socket.spr"}));
    EXPECT_TRUE(vfs_test::entriesOf(dir / "folder").empty());
}

TEST(FileSystemTest, WritesAndReadsWholeFilesByteForByte) {
    TempDir dir;
    UnscopedFileSystem fs;
    const OutputFolder folder = openedOutputFolder(dir.path());
    const std::vector<std::uint8_t> bytes{0x0A, 0x0D, 0x0A, 0x00, 0xFF};
    writeFileAtomicIn(fs, folder, dir / "a.bin", bytes);
    EXPECT_EQ(fs.read(dir / "a.bin"), bytes);
    // A shorter content replaces the whole file: nothing of the old one stays.
    writeFileAtomicIn(fs, folder, dir / "a.bin", std::vector<std::uint8_t>{7});
    EXPECT_EQ(fs.read(dir / "a.bin"), std::vector<std::uint8_t>{7});
    writeFileAtomicIn(fs, folder, dir / "a.bin", std::vector<std::uint8_t>{});
    EXPECT_TRUE(fs.read(dir / "a.bin").empty());
    EXPECT_TRUE(fs.fileExists(dir / "a.bin"));
    EXPECT_FALSE(fs.isDirectory(dir / "a.bin"));
    EXPECT_TRUE(isFile(fs, dir / "a.bin"));
    EXPECT_FALSE(isFile(fs, dir / "nothing"));
    EXPECT_FALSE(fs.fileExists(dir / "nothing"));
}

// Below the opened folder a write makes the levels its target needs, each
// through the handle of the one above, and never goes through a link.
TEST(FileSystemTest, WriteBelowTheOpenedFolderMakesItsLevelsAndFollowsNoLink) {
    TempDir dir;
    UnscopedFileSystem fs;
    const OutputFolder folder = openedOutputFolder(dir / "out");
    writeFileAtomicIn(fs, folder, dir / "out/new/deeper/README", vfs_test::bytesOf("hi"));
    EXPECT_EQ(vfs_test::readText(dir / "out/new/deeper/README"), "hi");
    EXPECT_FALSE(std::filesystem::is_directory(dir / "out/new/deeper/README"));

    vfs_test::makeDir(dir / "elsewhere");
    ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "out/linked").c_str()), 0);
    EXPECT_EQ(messageOf<IOWriteException>(
                  [&] { writeFileAtomicIn(fs, folder, dir / "out/linked/a.spr", vfs_test::bytesOf("x")); }),
              "Output path '" + (dir / "out/linked") + "/' is a symbolic link; it is not followed");
    EXPECT_TRUE(vfs_test::entriesOf(dir / "elsewhere").empty());
}

// The output folder a command opens: the checks in order, every missing
// level made, the folder the path names opened (a link the user made there
// followed at this open).
TEST(OutputDirectoryTest, ChecksInOrderAndMakesEveryLevel) {
    TempDir dir;
    vfs_test::writeFile(dir / "file.txt");
    vfs_test::makeDir(dir / "real");
    ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "linked").c_str()), 0);
    ScopedFileSystem scoped({dir / "inside"});
    UnscopedFileSystem fs;
    int error = 0;

    // Not absolute comes before the access check.
    EXPECT_EQ(messageOf<PathNotAbsoluteException>([&] { openOutputDirectory(scoped, "out", error); }),
              "Cannot make output directory without an absolute path");
    // The access check comes before looking at the disk.
    EXPECT_EQ(messageOf<IOException>([&] { openOutputDirectory(scoped, dir / "file.txt", error); }),
              "Cannot ensure output directory outside of source root; Path: " + (dir / "file.txt"));
    for (const std::string& named : {dir / "file.txt", dir / "file.txt/"}) {
        EXPECT_EQ(messageOf<NotADirectoryException>([&] { openOutputDirectory(fs, named, error); }),
                  "Output path is not a directory; Path: <" + (dir / "file.txt/") + ">");
    }

    struct Case {
        std::string named;
        const FileSystem* files;
        std::string path;  // what the opened folder is called
        std::string made;  // where a file written through it lands
    };
    const std::vector<Case> cases = {
        {dir / "a/b/c", &fs, dir / "a/b/c", dir / "a/b/c"},
        {dir / "a/b/c/", &fs, dir / "a/b/c", dir / "a/b/c"},
        // A colon is an ordinary name character here.
        {dir / "a:b/out", &fs, dir / "a:b/out", dir / "a:b/out"},
        {dir / "inside/x", &scoped, dir / "inside/x", dir / "inside/x"},
        {dir / "linked", &fs, dir / "linked", dir / "real"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        const std::optional<OutputFolder> opened = openOutputDirectory(*c.files, c.named, error);
        ASSERT_TRUE(opened.has_value()) << error;
        EXPECT_EQ(opened->path(), c.path);
        EXPECT_EQ(opened->write("probe", vfs_test::bytesOf("p"), true), WriteOutcome::WRITTEN);
        EXPECT_EQ(vfs_test::readText(c.made + "/probe"), "p");
        std::filesystem::remove(c.made + "/probe");
    }
    // A level under a file cannot be made: none, with the reason.
    EXPECT_EQ(openOutputDirectory(fs, dir / "file.txt/sub", error), std::nullopt);
    EXPECT_EQ(error, ENOTDIR);
}

TEST(ListingTest, SortedByNameWithoutSystemLeftovers) {
    TempDir dir;
    for (const char* name : {"b.spr", "a.spr", "B.spr", ".DS_Store", "._a.spr", "x._y.spr", "sub/c.spr"}) {
        vfs_test::writeFile(dir / name);
    }
    vfs_test::writeFile(dir / "._meta/inner.spr");
    UnscopedFileSystem fs;
    const auto children = fs.getChildrenNonRecursive(dir.path());
    ASSERT_TRUE(children.has_value());
    EXPECT_EQ(*children, (std::vector<std::string>{dir / "B.spr", dir / "a.spr", dir / "b.spr", dir / "sub",
                                                   dir / "x._y.spr"}));
    // The filter looks at the entry's own name only, not at its folder.
    EXPECT_EQ(fs.getChildrenNonRecursive(dir / "._meta"), std::vector<std::string>{dir / "._meta/inner.spr"});
    // A file lists as itself.
    EXPECT_EQ(fs.getChildrenNonRecursive(dir / "a.spr"), std::vector<std::string>{dir / "a.spr"});

    vfs_test::LogCapture log;
    EXPECT_EQ(fs.getChildrenNonRecursive(dir / "missing"), std::nullopt);
    // A folder that is not there is for the caller to report.
    EXPECT_EQ(log.text, "");
}

TEST(ListingTest, RecursiveChildrenPutFoldersAfterTheirContent) {
    TempDir dir;
    vfs_test::writeFile(dir / "a.spr");
    vfs_test::writeFile(dir / "sub/b.spr");
    vfs_test::writeFile(dir / "z.spr");
    UnscopedFileSystem fs;
    EXPECT_EQ(getChildren(fs, dir.path(), false),
              (std::vector<std::string>{dir / "a.spr", dir / "sub", dir / "z.spr"}));
    EXPECT_EQ(getChildren(fs, dir.path(), true),
              (std::vector<std::string>{dir / "a.spr", dir / "sub/b.spr", dir / "sub", dir / "z.spr"}));
    EXPECT_EQ(fs.listAllFiles(dir.path(), true, [](const std::string& p) { return p.ends_with(".spr"); }),
              (std::vector<std::string>{dir / "a.spr", dir / "sub/b.spr", dir / "z.spr"}));
    EXPECT_EQ(messageOf<IOException>([&] { fs.listAllFiles("/", false); }),
              "Cannot search for file(s) in unbounded file system root directory");
    EXPECT_EQ(messageOf<PathNotAbsoluteException>([&] { fs.listAllFiles(" ", false); }), "Path must be absolute");
    EXPECT_EQ(messageOf<PathNotAbsoluteException>([&] { fs.listAllFiles("rel", false); }), "Path must be absolute");
}

TEST(LocalFileSystemTest, IsOneSharedUnscopedFileSystem) {
    const auto a = localFileSystem();
    EXPECT_EQ(a, localFileSystem());
    EXPECT_TRUE(a->accept("/any where"));
}
