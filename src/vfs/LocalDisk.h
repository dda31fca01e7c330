#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/Fs.h"
#include "platform/InFlightFiles.h"
#include "vfs/OutputFolder.h"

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
// file; none when the folder cannot be listed (logged).
std::optional<std::vector<std::string>> getChildrenInternal(const std::string& path);

// The whole file. IOReadException "Failed to open file <path> for reading
// bytes; <reason>" or "Failed to read all bytes; Read: <n>;" (and the reason
// where the system gave one).
Bytes loadBytesInternal(const std::string& path);

// Makes the folder (recursive: with every missing level). IOException
// "Failed to make directory, <path>; <reason>" on failure.
void makeDirInternal(const std::string& path, bool recursive);

// Writes `bytes` as the whole content of `target` without ever exposing a
// partial file: the target's folder is opened (links followed: it is the
// folder the caller named) and the file written through that handle as
// OutputFolder::write does (a temporary file ".<name>.XXXXXX.tmp" renamed
// onto the target, the replaced file's permission bits, a link at the target
// replaced, never followed). With overwrite false an existing target (also
// one that appears meanwhile) is left alone and EXISTS is answered. On
// failure the temporary file is removed, the old target is untouched, and
// IOWriteException "Could not write all bytes to <target>; <reason>" is
// raised (FileMoveException "Could not move <temporary file> onto <target>;
// <reason>" when only the rename failed). The target's folder must exist.
WriteOutcome writeFileAtomicInternal(const std::string& target, std::span<const uint8_t> bytes, bool overwrite);

// The native actions the file systems call after their access check.
struct FileSystemActions {
    static bool isDirectory(const std::string& path);
    // Makes the folder; answers whether it exists as a folder afterwards.
    // Failures of the Exception kind become false.
    static bool makeDirectory(const std::string& path, bool recursive);
    // The output-folder check without the access check: see the FileSystem
    // form in FileSystem.h.
    static std::optional<std::string> ensureAndGetOutputDirectory(const std::string& path, bool recursive);
    // NotADirectoryException "Output path is not a directory; Path:
    // <folder/>" when something other than a folder is at the path.
    static void refuseFileAsOutputDirectory(const std::string& path);
};

}  // namespace ziredoro::vfs
