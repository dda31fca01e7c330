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

// True when any directory entry exists at the path (a dangling symbolic link
// included); the link itself is not followed.
bool entryExists(const std::string& path);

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

// Opens a regular file (symbolic links followed) for reading; a folder
// (EISDIR), a pipe or a device (EINVAL) is refused, without ever blocking.
int openForReading(const std::string& path, UniqueFd& out);
// Opens for appending, creating a missing file with 0666 less the umask, as a
// plain create does. Outputs are never written in place: they go through a
// temporary file that is renamed onto them.
int openForAppending(const std::string& path, UniqueFd& out);
// Creates a new file that must not exist yet; a symbolic link at the path is
// never followed. The mode is filtered by the umask.
int createExclusive(const std::string& path, uint32_t mode, UniqueFd& out);

int fileSize(const UniqueFd& fd, int64_t& size);
// Reads up to `count` bytes; answers the number read (0 at the end) or -errno.
int64_t readSome(const UniqueFd& fd, void* buffer, std::size_t count);
// Writes every byte, retrying short writes; answers 0 or the errno.
int writeAll(const UniqueFd& fd, const void* data, std::size_t count);
int setMode(const UniqueFd& fd, uint32_t mode);

// Makes the folder and all its missing parents; no permission change.
int makeDirectories(const std::string& path);
// Makes one folder level.
int makeDirectory(const std::string& path);

// Moves `from` onto `to`. With replace the target is replaced atomically.
// Without it an existing target is never replaced (EEXIST), also one that
// appears meanwhile: renameat2 with RENAME_NOREPLACE, or link + unlink on a
// file system that refuses the flag.
int rename(const std::string& from, const std::string& to, bool replace);
// The no-replace fallback on its own: hard link, then unlink of the source.
int renameByLink(const std::string& from, const std::string& to);

int removeFile(const std::string& path);

// The system's words for an errno value ("Permission denied"), from any
// thread.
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
// createExclusive for the entry `name` in `dir`.
int createExclusiveAt(const UniqueFd& dir, const std::string& name, uint32_t mode, UniqueFd& out);
// rename within one folder, with or without replacing the target, as rename
// does.
int renameAt(const UniqueFd& dir, const std::string& from, const std::string& to, bool replace);
int removeFileAt(const UniqueFd& dir, const std::string& name);
// Removes the folder `name` in `dir` when it is empty; ENOTEMPTY (or EEXIST)
// when anything is in it, ENOTDIR for a link or a file.
int removeDirectoryAt(const UniqueFd& dir, const std::string& name);

// The working directory; none when it cannot be read.
std::optional<std::string> currentDirectory();
// The system's temporary folder (TMPDIR, else /tmp), without a trailing slash.
std::string temporaryDirectory();
// The process's file-creation mask, read once, at the first call. The
// program makes that call at start, before any other thread runs.
uint32_t currentUmask();

}  // namespace ziredoro::platform::fs
