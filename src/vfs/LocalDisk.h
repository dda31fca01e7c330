#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Fs.h"

// The disk primitives under the file systems. They do no access checking of
// their own (the file systems check first) and never touch the disk for a
// path that is not absolute: such a path (a "resource:" text, say) simply
// does not exist for them, so it can never be resolved against the working
// directory by accident.
namespace ziredoro::vfs {

using Bytes = std::vector<uint8_t>;

bool fileExistsInternal(const std::string& path);
bool isDirectoryInternal(const std::string& path);
// A path that exists and is not a folder.
bool isFileInternal(const std::string& path);
// What the entry at the path itself is: a symbolic link is LINK, never
// followed; NONE when nothing is there.
platform::fs::EntryKind entryKindInternal(const std::string& path);

// Why the entry at the path cannot be examined, links followed: 0 when it
// can; ENOENT, ENOTDIR or ELOOP when it names nothing (it is not there, a
// link whose target is gone, a loop of links); any other errno (no
// permission to search its folder, an error of the disk) when it may be a
// file that cannot be known.
int examineErrorInternal(const std::string& path);

// What stat() says of the entry at the path, links followed, and, when it
// says nothing, the errno as examineErrorInternal gives it: one call where a
// search needs both the kind and the reason.
std::optional<platform::fs::EntryInfo> examineInternal(const std::string& path, int& err);

// What tells one folder from another: its device and inode.
struct FolderId {
    uint64_t device = 0;
    uint64_t inode = 0;
    auto operator<=>(const FolderId&) const = default;
};
// The folder at the path, links followed; none when it is no folder.
std::optional<FolderId> folderIdInternal(const std::string& path);

// The full paths of a folder's entries, sorted by name, without ".DS_Store"
// and "._" names; a one-element list of the path itself when it names a
// file; none when the folder cannot be listed (logged). A listing that runs
// out of memory throws std::bad_alloc: that is the run's failure, never a
// folder that holds nothing.
std::optional<std::vector<std::string>> getChildrenInternal(const std::string& path);
// The same, but silent: a folder that cannot be listed gives none, with the
// errno value in `err` (ENOENT or ENOTDIR when it is not there), and is
// logged nowhere, for a caller that says what it means in its own words.
std::optional<std::vector<std::string>> listChildrenInternal(const std::string& path, int& err);

// The size of the file at the path, links followed; none when it is a
// folder or cannot be found.
std::optional<std::int64_t> fileSizeInternal(const std::string& path);

// The whole file. IOReadException "Failed to open file <path> for reading
// bytes; <reason>" or "Failed to read all bytes; Read: <n>;" and the reason:
// the system's, or "the file ended before its <size> bytes" when it held
// less than its size said. The callers name the file.
Bytes loadBytesInternal(const std::string& path);

// The native actions the file systems call after their access check.
struct FileSystemActions {
    static bool isDirectory(const std::string& path);
    // NotADirectoryException "Output path is not a directory; Path:
    // <folder/>" when something other than a folder is at the path.
    static void refuseFileAsOutputDirectory(const std::string& path);
};

#ifdef RODODIRU_TEST_SEAMS
// The environment entry that makes every folder listing of a test-build run
// fail with the errno value it holds, as if the system had answered it.
inline constexpr const char* LISTING_FAILURE_ENTRY = "RODODIRU_TEST_LISTING_FAILURE";
// Test seam, only in the test build: every later folder listing fails with
// `err` as if the system had answered it (0: listings as they are). A run of
// the program takes it from LISTING_FAILURE_ENTRY.
void setListingFailureForTesting(int err);
// The environment entry that makes the first read of the file at the path it
// holds run out of memory in a test-build run, as if the file's bytes could
// not be had.
inline constexpr const char* READ_OUT_OF_MEMORY_ENTRY = "RODODIRU_TEST_READ_OUT_OF_MEMORY";
// Test seam, only in the test build: the next read of the file at `path`
// (none: empty) fails with std::bad_alloc, once. A run of the program takes
// it from READ_OUT_OF_MEMORY_ENTRY.
void setReadOutOfMemoryForTesting(const std::string& path);
#endif

}  // namespace ziredoro::vfs
