#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// The working directory, temporary file names and moves of finished files.
// These talk to the disk directly, without a FileSystem's access check.
namespace ziredoro::vfs {

// The process's working directory; none when it cannot be read. Logs
// "Getting current working directory" and "Got current working directory: "
// under the "DEBUG" mode key.
std::optional<std::string> getCurrentWorkingDirectory();

// Creates a new, empty file "<folder>/<prefix><six random a-z0-9><extension>"
// exclusively (never over an existing entry, never through a symbolic link)
// with the mode a plain create gives (0666 less the umask), and answers its
// path; none after ten names that were taken or when the folder refuses the
// file. `folder` must be absolute. Sprite output should rather use
// writeFileAtomic (FileSystem.h), which also keeps a replaced target's mode.
std::optional<std::string> makeTempFile(const std::string& folder, const std::string& prefix = "sprite-temp.",
                                        const std::string& extension = "");

// Answers of moveFile.
inline constexpr int32_t MOVE_DONE = 0;    // the source now is the destination
inline constexpr int32_t MOVE_EXISTS = 1;  // destination exists, overwrite false: nothing moved
inline constexpr int32_t MOVE_FAILED = 3;  // nothing moved; the old destination is untouched

// The rename step of a move: answers 0 or an errno value. Without `replace`
// an existing target must never be replaced (EEXIST). Replaceable in tests.
using RenameFn = std::function<int(const std::string& from, const std::string& to, bool replace)>;

// Moves `source` onto `destination`. With overwrite false an existing
// destination is never replaced, also one that appears between the check and
// the move (MOVE_EXISTS). A move across file systems copies the source to a
// temporary file in the destination's folder, renames that onto the
// destination and then removes the source. A failed move leaves the old
// destination untouched, no intermediate copy behind and the source where it
// was (its owner removes it). Failures of the Exception kind are logged under
// "DEBUG" as "Move failed: <class>: <message>" and answer MOVE_FAILED.
int32_t moveFile(const std::string& source, const std::string& destination, bool overwrite);
int32_t moveFile(const std::string& source, const std::string& destination, bool overwrite, const RenameFn& rename);

}  // namespace ziredoro::vfs
