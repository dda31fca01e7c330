#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Thin layer over the POSIX and std::filesystem calls the file code needs.
// Nothing here throws: every operation answers an errno value (0 = success)
// or an empty optional. Paths are passed to the system as their UTF-8 bytes.
namespace ziredoro::platform::fs {

enum class EntryKind { NONE, FILE, DIRECTORY, LINK, OTHER };

struct EntryInfo {
    EntryKind kind = EntryKind::NONE;
    uint32_t mode = 0;  // permission bits (07777)
    int64_t size = 0;
    uint64_t device = 0;  // with the inode, tells entries apart
    uint64_t inode = 0;
};

// What stat() says about the path, symbolic links followed; none when the
// path cannot be found or read.
std::optional<EntryInfo> stat(const std::string& path);
// The same about the entry itself: a symbolic link is LINK, never followed.
std::optional<EntryInfo> lstat(const std::string& path);
// Why stat() cannot tell about the path: 0 when it can, else its errno.
int statError(const std::string& path);
// What stat() says about the path, and, when it says nothing, why: one call
// for both.
std::optional<EntryInfo> stat(const std::string& path, int& err);

// The entry names of a folder, "." and ".." left out, sorted by byte value.
// Answers 0 or the errno of the failure (names then untouched).
int listDirectory(const std::string& path, std::vector<std::string>& names);

// Owning file descriptor; closes on destruction.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes now; answers 0 or the errno of close().
    int close();

private:
    int fd_ = -1;
};

// What openForReading answers for a pipe, a device or a socket: not an
// errno value, but reason() has words for it.
inline constexpr int NOT_A_REGULAR_FILE = -1;

// Opens a regular file (symbolic links followed) for reading; a folder
// (EISDIR), a pipe, a device or a socket (NOT_A_REGULAR_FILE) is refused,
// without ever blocking.
int openForReading(const std::string& path, UniqueFd& out);

int fileSize(const UniqueFd& fd, int64_t& size);
// Reads up to `count` bytes; answers the number read (0 at the end) or -errno.
int64_t readSome(const UniqueFd& fd, void* buffer, std::size_t count);
// Writes every byte, retrying short writes; answers 0 or the errno.
int writeAll(const UniqueFd& fd, const void* data, std::size_t count);
int setMode(const UniqueFd& fd, uint32_t mode);

// Makes the folder and all its missing parents; no permission change.
int makeDirectories(const std::string& path);

// The system's words for an errno value ("Permission denied"), from any
// thread; "Not a regular file" for NOT_A_REGULAR_FILE.
std::string reason(int err);
// The message followed by the system's words for the errno value, the one
// way a failed call is reported: "<message>; <reason>".
std::string withReason(const std::string& message, int err);

// Calls relative to an opened folder, so that the folder is reached once and
// a link swapped in for it later is never followed. Names are single path
// components.

// Opens the folder at the path for use as a handle, links followed (the
// folder a user names may itself be a link).
int openDirectory(const std::string& path, UniqueFd& out);
// Opens the folder `name` in `dir`, never through a link: a link there
// answers ELOOP (or ENOTDIR), a file ENOTDIR.
int openDirectoryAt(const UniqueFd& dir, const std::string& name, UniqueFd& out);
// Makes the folder `name` in `dir` (0777 less the umask); EEXIST when an
// entry of any kind is there.
int makeDirectoryAt(const UniqueFd& dir, const std::string& name);
// What the entry `name` in `dir` is, a link not followed; none when nothing
// is there or it cannot be read.
std::optional<EntryInfo> lstatAt(const UniqueFd& dir, const std::string& name);
// Creates the entry `name` in `dir` as a new file that must not exist yet; a
// symbolic link there is never followed (EEXIST). The mode is filtered by the
// umask.
int createExclusiveAt(const UniqueFd& dir, const std::string& name, uint32_t mode, UniqueFd& out);
// Moves `from` onto `to` within one folder. With replace the target is
// replaced atomically. Without it an existing target is never replaced
// (EEXIST), also one that appears meanwhile: renameat2 with RENAME_NOREPLACE,
// or renameByLinkAt on a file system that refuses the flag.
int renameAt(const UniqueFd& dir, const std::string& from, const std::string& to, bool replace);
// The no-replace move as a hard link, which never replaces anything, then
// the removal of the old name; a failed removal takes the new name away
// again, so the source stays as it was.
int renameByLinkAt(const UniqueFd& dir, const std::string& from, const std::string& to);
int removeFileAt(const UniqueFd& dir, const std::string& name);
// Removes the folder `name` in `dir` when it is empty; ENOTEMPTY (or EEXIST)
// when anything is in it, ENOTDIR for a link or a file.
int removeDirectoryAt(const UniqueFd& dir, const std::string& name);

// The working directory; none when it cannot be read.
std::optional<std::string> currentDirectory();
// The process's file-creation mask, read once, at the first call. The
// program makes that call at start, before any other thread runs.
uint32_t currentUmask();

}  // namespace ziredoro::platform::fs
