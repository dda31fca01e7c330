#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/Fs.h"
#include "platform/InFlightFiles.h"

// An output folder reached once and written through its handle. Every file a
// run writes below the folder it was told to write to goes through here: the
// folder's own path is followed once, when it is opened (it may be a link the
// user made), and from then on nothing is looked up through a path again. A
// folder renamed away and replaced by a link meanwhile still receives the
// files (the handle names the folder, not the path), and the folders a run
// makes below it are made and opened without following links, so a link
// planted at such a name can never send the files elsewhere.
namespace ziredoro::vfs {

// Outcome of a write that may refuse to replace an existing target.
enum class WriteOutcome { WRITTEN, EXISTS };

// Takes the next bytes of a file, in pieces of any size; throws when they
// cannot be written.
using PutBytes = std::function<void(std::span<const uint8_t> bytes)>;
// Makes the bytes of a file and hands them to `put` in order as they are
// made. It may throw; the write then fails with its exception.
using ProduceBytes = std::function<void(const PutBytes& put)>;

class OutputFolder {
public:
    // An empty handle: valid() is false.
    OutputFolder() = default;

    // Opens the existing folder at the absolute path, links followed (it is
    // the folder the user named); none, with the errno in `error`, when it
    // cannot be opened.
    static std::optional<OutputFolder> openExisting(const std::string& path, int& error);
    // The output folder a user named: made with every missing level when it
    // is not there (through its path, as named), then opened as
    // openExisting() does. None, with the errno in `error`, when it cannot be
    // made or opened.
    static std::optional<OutputFolder> make(const std::string& path, int& error);
    // The deepest folder of the absolute path that is there (the path
    // itself, or the nearest folder above the levels that are missing),
    // opened as openExisting() does. None, with the errno in `error`, when a
    // level is there but cannot be opened.
    static std::optional<OutputFolder> openDeepestExisting(const std::string& path, int& error);

    // The folder at a path relative to this one (names separated by "/",
    // no "." or ".."): each level is made when missing and opened without
    // following a link. IOWriteException naming the level that fails:
    // "Output path '<path>/' is a symbolic link; it is not followed", "Output
    // path '<path>/' is not a directory", or "Failed to create output
    // directory <path>/; <reason>".
    // The levels it made are added to `made`, when given, outermost first,
    // each recorded as made (an interrupt removes it while it is empty).
    struct Made;
    OutputFolder below(const std::string& relative, std::vector<Made>* made = nullptr) const;

    // Writes `bytes` as the whole content of the entry `name` (one path
    // component) of this folder without ever exposing a partial file: a
    // temporary file ".<name>.XXXXXX.tmp" is made exclusively in this
    // folder, filled, given the permission bits (0777) of the regular file
    // it replaces (0666 less the umask for a new target and for a link,
    // which is replaced, never followed), and renamed onto the target. With
    // overwrite false an existing entry (also one that appears meanwhile) is
    // left alone and EXISTS answered. On failure the temporary file is
    // removed through the same handle and the old target is untouched:
    // IOWriteException "Could not create a temporary file to write <path>;
    // <reason>" when it could not be made (nothing was written),
    // "Could not write all bytes to <path>; <reason>", or FileMoveException
    // "Could not move <temporary file> onto <path>; <reason>" when only the
    // rename failed; a temporary file that cannot be removed either is named
    // at the message's end ("; <temporary file> stays: <reason>"). While the
    // temporary file is there it is recorded as in flight: an interrupt
    // removes it.
    WriteOutcome write(const std::string& name, std::span<const uint8_t> bytes, bool overwrite) const;
    // write() of bytes made while they are written: `produce` runs once the
    // temporary file is made, and its bytes go into the file as it hands
    // them on, so that they are never held whole. The same temporary file,
    // permissions, rename and cleanup as above; when `produce` throws, the
    // temporary file is removed and its exception passes on. A failed write
    // stops `produce` at the next piece it hands on.
    WriteOutcome write(const std::string& name, const ProduceBytes& produce, bool overwrite) const;

    // write() of the file at an absolute path: its folder, which must be this
    // folder or lie below it, is reached through this handle (each missing
    // level made as below() makes it). The one step every write by path
    // below the run's output folder takes. IOWriteException "Could not write
    // all bytes to <path>; Invalid argument" on an empty handle, for a path
    // that names no file and for one outside this folder, which is never
    // reached by its path.
    WriteOutcome writeAt(const std::string& path, std::span<const uint8_t> bytes, bool overwrite) const;

    // What the entry `name` of this folder is, a link not followed.
    platform::fs::EntryKind kindOf(const std::string& name) const;

    bool valid() const { return fd_ != nullptr; }
    // The path the folder was reached by, without a trailing "/" (but "/").
    const std::string& path() const { return path_; }
    const platform::fs::UniqueFd& handle() const { return *fd_; }

private:
    OutputFolder(std::shared_ptr<platform::fs::UniqueFd> fd, std::string path)
        : fd_(std::move(fd)), path_(std::move(path)) {}

    // The folder at an absolute path, as writeAt() reaches it; none when it
    // is neither this folder nor below it. The handle must be valid.
    std::optional<OutputFolder> resolve(const std::string& path) const;

    std::shared_ptr<platform::fs::UniqueFd> fd_;
    std::string path_;
};

// A folder level below() made: its name in the folder it was made in, and its
// record for an interrupt, which removes it while it is empty (see
// platform/InFlightFiles.h) until the record goes. The record goes first, while
// the parent's handle is still open.
struct OutputFolder::Made {
    OutputFolder parent;
    std::string name;
    platform::MadeFolder record;
};

// The name of the temporary file for a target name: ".<name>.<suffix>.tmp",
// with the name cut (at a character boundary) where the whole would exceed
// the longest name a folder entry may have, so that a file left behind by a
// power loss or SIGKILL says what it was.
std::string temporaryNameFor(const std::string& name, const std::string& suffix);

// Six characters drawn uniformly from a-z and 0-9.
std::string randomTempSuffix();

// A new file made exclusively in the folder (never over an existing entry,
// never through a link) under the name `nameFor` gives for a random suffix of
// six characters a-z and 0-9, with the mode given (filtered by the umask),
// still open, and recorded as in flight (an interrupt removes it) while the
// object lives. None after ten names that were taken; otherwise the errno of
// the failure in `error`.
struct OpenTempFile {
    OutputFolder folder;
    std::string name;
    platform::fs::UniqueFd fd;
    platform::InFlightFile record;
    std::string path() const;
};
std::optional<OpenTempFile> createTempFileIn(const OutputFolder& folder,
                                             const std::function<std::string(const std::string&)>& nameFor,
                                             uint32_t mode, int& error);

#ifdef RODODIRU_TEST_SEAMS
// How a temporary file gets its next piece of bytes (a write takes one step
// for each piece it passes on, and at least one): answers 0 or an errno
// value. The real step writes them all.
using FillStep = std::function<int(const platform::fs::UniqueFd& fd, std::span<const uint8_t> bytes)>;
// Test seam, only in the test build: replaces the fill step of every later
// write, so that a test can make it fail part way as a full disk does; an
// empty function restores the real one. Never called while writes run.
void setFillStepForTesting(FillStep step);
#endif

}  // namespace ziredoro::vfs
