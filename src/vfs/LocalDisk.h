#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/Fs.h"
#include "platform/InFlightFiles.h"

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
// bytes" or "Failed to read all bytes; Read: <n>;".
Bytes loadBytesInternal(const std::string& path);

// Makes the folder (recursive: with every missing level). IOException
// "Failed to make directory, <path>" on failure.
void makeDirInternal(const std::string& path, bool recursive);

// Six characters drawn uniformly from a-z and 0-9.
std::string randomTempSuffix();

// A new file "<folder>/<prefix><six random characters><extension>" made
// exclusively (never over an existing entry, never through a symbolic link)
// with the given mode (filtered by the umask), still open, and recorded as
// in flight (an interrupt removes it) while the object lives. None after ten
// names that were taken, or at the first failure of another kind.
struct OpenTempFile {
    std::string path;
    platform::fs::UniqueFd fd;
    platform::InFlightFile record;
};
std::optional<OpenTempFile> createTempFileInternal(const std::string& folder, const std::string& prefix,
                                                   const std::string& extension, uint32_t mode);

// How a temporary file gets its bytes: answers 0 or an errno value. The real
// step writes them all.
using FillStep = std::function<int(const platform::fs::UniqueFd& fd, std::span<const uint8_t> bytes)>;
// Test seam: replaces the fill step of every later write, so that a test can
// make it fail part way as a full disk does; an empty function restores the
// real one. Never called while writes run.
void setFillStepForTesting(FillStep step);

// Outcome of a write that may refuse to replace an existing target.
enum class WriteOutcome { WRITTEN, EXISTS };

// Writes `bytes` as the whole content of `target` without ever exposing a
// partial file: a temporary file "sprite-temp.XXXXXX" is created exclusively
// in the target's folder, filled, given the permission bits (0777) of the
// regular file it replaces (0666 less the umask for a new target, and for a
// link at the target, which is replaced, never followed) and renamed onto
// the target. With overwrite false an existing target (also one that appears
// meanwhile) is left alone and EXISTS is answered. On failure the temporary
// file is removed, the old target is untouched, and IOWriteException "Could
// not write all bytes to <target>" is raised (FileMoveException "Could not
// move <temporary file> onto <target>" when only the rename failed). The
// target's folder must exist.
WriteOutcome writeFileAtomicInternal(const std::string& target, std::span<const uint8_t> bytes, bool overwrite);

// The native actions the file systems call after their access check.
struct FileSystemActions {
    static bool isDirectory(const std::string& path);
    // Makes the folder; answers whether it exists as a folder afterwards.
    // Failures of the Exception kind become false.
    static bool makeDirectory(const std::string& path, bool recursive);
    // Whole-file write, making a missing parent folder first: a new content
    // goes through writeFileAtomicInternal (replacing the target, a failed
    // rename included), an appended one to the end of the file in place.
    // IOWriteException "Could not write all bytes to <path>" when the file
    // cannot be written.
    static void write(const std::string& path, std::span<const uint8_t> bytes, bool append);
    // The output-folder check without the access check: see the FileSystem
    // form in FileSystem.h.
    static std::optional<std::string> ensureAndGetOutputDirectory(const std::string& path, bool recursive);
};

}  // namespace ziredoro::vfs
