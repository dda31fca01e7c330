#pragma once

#include <cstdint>
#include <optional>
#include <span>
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
// with the given mode (filtered by the umask), still open. None after ten
// names that were taken, or at the first failure of another kind.
struct OpenTempFile {
    std::string path;
    platform::fs::UniqueFd fd;
};
std::optional<OpenTempFile> createTempFileInternal(const std::string& folder, const std::string& prefix,
                                                   const std::string& extension, uint32_t mode);

// Outcome of a write that may refuse to replace an existing target.
enum class WriteOutcome { WRITTEN, EXISTS };

// Writes `bytes` as the whole content of `target` without ever exposing a
// partial file: a temporary file "sprite-temp.XXXXXX" is created exclusively
// in the target's folder, filled, given the mode of the target it replaces
// (0666 less the umask for a new target) and renamed onto the target.
// With overwrite false an existing target (also one that appears meanwhile)
// is left alone and EXISTS is answered. On failure the temporary file is
// removed, the old target is untouched, and IOWriteException "Could not write
// all bytes to <target>" is raised. The target's folder must exist.
WriteOutcome writeFileAtomicInternal(const std::string& target, std::span<const uint8_t> bytes, bool overwrite);

// The native actions the file systems call after their access check.
struct FileSystemActions {
    static bool isDirectory(const std::string& path);
    // Makes the folder; answers whether it exists as a folder afterwards.
    // Failures of the Exception kind become false.
    static bool makeDirectory(const std::string& path, bool recursive);
    // Plain whole-file write (create or truncate, or append), making a
    // missing parent folder first. IOWriteException "Could not write all
    // bytes to <path>" when the file cannot be opened or written.
    static void write(const std::string& path, std::span<const uint8_t> bytes, bool append);
    // The output-folder check without the access check: see the FileSystem
    // form in FileSystem.h.
    static std::optional<std::string> ensureAndGetOutputDirectory(const std::string& path, bool recursive);
};

}  // namespace ziredoro::vfs
