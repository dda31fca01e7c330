#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vfs/FileExceptions.h"
#include "vfs/LocalDisk.h"
#include "vfs/OutputFolder.h"

// Every file access of the program goes through a FileSystem: it refuses
// paths that are not absolute or that lie outside its scope, then calls the
// disk primitives. Paths are absolute POSIX path texts; a "resource:" text
// passes the check but never reaches the disk (it never exists).
namespace ziredoro::vfs {

using PathFilter = std::function<bool(const std::string&)>;

class OutsideFileBase {
public:
    virtual ~OutsideFileBase() = default;
    // True when a file or a folder exists at the path.
    virtual bool fileExists(const std::string& path) const = 0;
    // True when the path names an existing folder.
    virtual bool isDirectory(const std::string& path) const = 0;
};

class OutsideFileReader : public virtual OutsideFileBase {
public:
    // The whole file. FileNotFoundException for a missing file,
    // NotAFileException for a folder, IOReadException when reading fails.
    virtual Bytes read(const std::string& path) const = 0;
    // The size of the file at the path, links followed, as it is now; none
    // when there is no such file or it cannot be asked.
    virtual std::optional<std::int64_t> fileSize(const std::string& path) const = 0;
};

class FileSystem : public OutsideFileReader {
public:
    // Whether the path lies in this file system's scope.
    virtual bool accept(const std::string& path) const = 0;
    // Full paths of the folder's entries sorted by name (a file gives
    // itself); none when the folder cannot be listed.
    virtual std::optional<std::vector<std::string>> getChildrenNonRecursive(const std::string& path) const = 0;
    // The same, but silent: a folder that cannot be listed gives none, with
    // the errno value in `err`, and is logged nowhere.
    virtual std::optional<std::vector<std::string>> listChildren(const std::string& path, int& err) const = 0;
    // What one look at the path tells a search, links followed: what it is
    // (a folder, or something else that exists) and which folder it is;
    // none, with the errno in `err`, when it cannot be known (ENOENT,
    // ENOTDIR or ELOOP when it names nothing; EACCES when its folder cannot
    // be searched). Made of fileExists and isDirectory unless a file system
    // can do better.
    virtual std::optional<platform::fs::EntryInfo> examine(const std::string& path, int& err) const;
    // Every entry below the folder (recursive: folders after their content),
    // optionally filtered. PathNotAbsoluteException "Path must be absolute";
    // IOException for "/" itself.
    virtual std::vector<std::string> listAllFiles(const std::string& path, bool recursive,
                                                  const PathFilter& filter = {}) const;
};

// The disk operations shared by both file systems; scope is left to them.
class UnscopedFileSystemBase : public FileSystem {
public:
    bool fileExists(const std::string& path) const override;
    bool isDirectory(const std::string& path) const override;
    Bytes read(const std::string& path) const override;
    std::optional<std::int64_t> fileSize(const std::string& path) const override;
    std::optional<std::vector<std::string>> getChildrenNonRecursive(const std::string& path) const override;
    std::optional<std::vector<std::string>> listChildren(const std::string& path, int& err) const override;
    // One stat() call.
    std::optional<platform::fs::EntryInfo> examine(const std::string& path, int& err) const override;
};

// Admits every absolute path (spaces and all).
class UnscopedFileSystem : public UnscopedFileSystemBase {
public:
    UnscopedFileSystem() = default;
    bool accept(const std::string& path) const override;
};

// Admits the paths at or below one of its roots. Roots and candidates are
// compared component by component after lexical normalisation, letter case
// significant: a root /data admits /data and /data/x, never /database nor
// /data/../etc/x. An empty root list admits nothing.
class ScopedFileSystem : public UnscopedFileSystem {
public:
    explicit ScopedFileSystem(const std::vector<std::string>& roots);
    bool accept(const std::string& path) const override;
    const std::vector<std::string>& roots() const { return roots_; }

private:
    std::vector<std::string> roots_;  // lexically normalised
    std::vector<std::vector<std::string>> rootComponents_;
};

// The program's default file system: one UnscopedFileSystem made on first use.
std::shared_ptr<const FileSystem> localFileSystem();

// "~" is an ordinary character on Linux (the shell expands it), so paths come
// back unchanged; kept as the one place where expansion would happen.
std::string expandTildeIfNecessary(std::string_view path);

// Refuses a path that is neither absolute nor a "resource:" text
// (PathNotAbsoluteException "Cannot <action> from a non-absolute path; Path:
// <path>") and one outside the scope (IOException "Cannot <action> outside of
// source root; Path: <path>").
void assertAccepted(const FileSystem& fs, const std::string& path, const std::string& action);

// The folder's entries as absolute paths; with recursive, every folder's
// content comes before the folder itself, each real folder gone into once
// (see walkFolder in FolderWalk.h). None when it cannot be listed.
std::optional<std::vector<std::string>> getChildren(const FileSystem& fs, const std::string& path, bool recursive);

// Exists and is not a folder (the folder question is asked only for paths
// that exist).
bool isFile(const FileSystem& fs, const std::string& path);

// The run's output folder, made and opened once. In order:
// PathNotAbsoluteException "Cannot make output directory without an absolute
// path"; the access check ("ensure output directory"); NotADirectoryException
// "Output path is not a directory; Path: <folder/>" when something other than
// a folder is at the path; then OutputFolder::make (every missing level made
// through the path as named, links in it followed at this open only). None,
// with the errno in `error`, when it cannot be made or opened.
std::optional<OutputFolder> openOutputDirectory(const FileSystem& fs, const std::string& path, int& error);

// Writes a whole output file through an output folder the run opened once,
// after the file system's checks: the access check ("write to a file"), then
// a folder at the target refused (NotAFileException "Write failed. File
// <path> is a directory"; a link to a folder is replaced like any link).
// The target's folder is reached through `root` when it is that folder or
// lies below it, missing levels made without following links (see
// OutputFolder::writeAt), so a folder swapped for a link while the run works
// is never followed; the file is then written as OutputFolder::write does
// (a temporary file renamed onto the target, the permission bits of a
// replaced regular file or 0666 less the umask, a link at the target
// replaced, never followed). With overwrite false an existing target, also
// one that appears while the bytes are written, is kept and EXISTS answered.
// IOWriteException on failure, as OutputFolder::write raises it ("Could not
// write all bytes to <path>; <reason>" also for an empty `root`), old
// target untouched.
WriteOutcome writeFileAtomicIn(const FileSystem& fs, const OutputFolder& root, const std::string& path,
                               std::span<const uint8_t> bytes, bool overwrite = true);

}  // namespace ziredoro::vfs
