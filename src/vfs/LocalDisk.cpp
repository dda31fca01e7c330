#include "vfs/LocalDisk.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <new>
#ifdef RODODIRU_TEST_SEAMS
#include <cstdlib>
#include <mutex>
#include <string>
#endif

#include "common/util/PathUtil.h"
#include "common/util/ShownText.h"
#include "common/util/StringUtil.h"
#include "log/Log.h"
#include "vfs/FileExceptions.h"
#include "vfs/OutputFolder.h"

namespace ziredoro::vfs {

namespace fs = platform::fs;
using platform::fs::withReason;
using common::util::PathUtil;
using common::util::shownName;
using common::util::withoutTrailingSlashes;

namespace {

const PathUtil& paths() { return PathUtil::host(); }

bool isAbsolutePath(const std::string& path) { return paths().isAbsolute(path); }

// Names that other systems leave in folders and that are never inputs.
bool isHiddenSystemName(const std::string& name) { return name == ".DS_Store" || name.rfind("._", 0) == 0; }

#ifdef RODODIRU_TEST_SEAMS
std::atomic<int>& listingFailure() {
    static std::atomic<int> err{[] {
        const char* text = std::getenv(LISTING_FAILURE_ENTRY);
        return text != nullptr ? static_cast<int>(std::strtol(text, nullptr, 10)) : 0;
    }()};
    return err;
}

// The file whose next read runs out of memory, if any.
struct ReadOutOfMemory {
    std::mutex mutex;
    std::string path = [] {
        const char* text = std::getenv(READ_OUT_OF_MEMORY_ENTRY);
        return std::string(text != nullptr ? text : "");
    }();
};

ReadOutOfMemory& readOutOfMemory() {
    static ReadOutOfMemory* const made = new ReadOutOfMemory;
    return *made;
}

// Whether this read of `path` is the one that runs out of memory (once).
bool readRunsOutOfMemory(const std::string& path) {
    ReadOutOfMemory& seam = readOutOfMemory();
    const std::lock_guard lock(seam.mutex);
    if (seam.path.empty() || seam.path != path) return false;
    seam.path.clear();
    return true;
}
#endif

// The folder's entry names, or the errno value that kept it from being listed.
int listFolder(const std::string& path, std::vector<std::string>& names) {
#ifdef RODODIRU_TEST_SEAMS
    if (const int err = listingFailure().load(); err != 0) return err;
#endif
    return fs::listDirectory(path, names);
}

}  // namespace

bool fileExistsInternal(const std::string& path) { return isAbsolutePath(path) && fs::stat(path).has_value(); }

bool isDirectoryInternal(const std::string& path) {
    if (!isAbsolutePath(path)) return false;
    const auto info = fs::stat(path);
    return info && info->kind == fs::EntryKind::DIRECTORY;
}

bool isFileInternal(const std::string& path) {
    if (!isAbsolutePath(path)) return false;
    const auto info = fs::stat(path);
    return info && info->kind != fs::EntryKind::DIRECTORY;
}

std::optional<std::int64_t> fileSizeInternal(const std::string& path) {
    const auto info = isAbsolutePath(path) ? fs::stat(path) : std::nullopt;
    if (!info || info->kind == fs::EntryKind::DIRECTORY) return std::nullopt;
    return info->size;
}

int examineErrorInternal(const std::string& path) { return isAbsolutePath(path) ? fs::statError(path) : ENOENT; }

std::optional<fs::EntryInfo> examineInternal(const std::string& path, int& err) {
    if (!isAbsolutePath(path)) {
        err = ENOENT;
        return std::nullopt;
    }
    return fs::stat(path, err);
}

fs::EntryKind entryKindInternal(const std::string& path) {
    const auto info = isAbsolutePath(path) ? fs::lstat(path) : std::nullopt;
    return info ? info->kind : fs::EntryKind::NONE;
}

std::optional<FolderId> folderIdInternal(const std::string& path) {
    if (!isAbsolutePath(path)) return std::nullopt;
    const auto info = fs::stat(path);
    if (!info || info->kind != fs::EntryKind::DIRECTORY) return std::nullopt;
    return FolderId{info->device, info->inode};
}

std::optional<std::vector<std::string>> listChildrenInternal(const std::string& path, int& err) {
    err = 0;
    if (isFileInternal(path)) return std::vector<std::string>{path};
    std::vector<std::string> names;
    err = isAbsolutePath(path) ? listFolder(path, names) : ENOENT;
    // Opening or reading the folder took more memory than the run has: a
    // run that went on would take the folder for an empty one and say that
    // the input matched nothing. It ends as any run out of memory does.
    if (err == ENOMEM) throw std::bad_alloc();
    if (err != 0) return std::nullopt;
    std::vector<std::string> children;
    children.reserve(names.size());
    for (const auto& name : names) {
        if (isHiddenSystemName(name)) continue;
        children.push_back(paths().combine(path, name));
    }
    return children;
}

std::optional<std::vector<std::string>> getChildrenInternal(const std::string& path) {
    int err = 0;
    std::optional<std::vector<std::string>> children = listChildrenInternal(path, err);
    // A folder that is not there is the caller's to report, in its own words
    // ("Failed to locate files", "Failed to glob any files with"); one that
    // is there but cannot be opened is news, with its reason.
    if (!children && err != ENOENT && err != ENOTDIR) {
        log::Log::e([&] { return withReason("Failed to open folder " + shownName(path), err); });
    }
    return children;
}

Bytes loadBytesInternal(const std::string& path) {
    fs::UniqueFd fd;
    const int openErr = isAbsolutePath(path) ? fs::openForReading(path, fd) : ENOENT;
    if (openErr != 0) {
        throw IOReadException(withReason("Failed to open file " + shownName(path) + " for reading bytes", openErr));
    }
    int64_t size = 0;
    if (const int err = fs::fileSize(fd, size); err != 0) {
        throw IOReadException(withReason("Failed to read all bytes; Read: 0;", err));
    }
    // Byte streams address their data with signed 32-bit positions.
    if (size > std::numeric_limits<int32_t>::max()) {
        throw IOReadException("Failed to read file " + shownName(path) + "; it is larger than 2147483647 bytes");
    }
    if (size <= 0) {
        log::iIf("DEBUG", [&] { return "File " + shownName(path) + " appears to be empty"; });
        return {};
    }
#ifdef RODODIRU_TEST_SEAMS
    if (readRunsOutOfMemory(path)) throw std::bad_alloc();
#endif
    Bytes bytes(static_cast<std::size_t>(size));
    std::size_t read = 0;
    while (read < bytes.size()) {
        log::iIf("DEBUG", [&] { return "Reading at position: " + std::to_string(read); });
        const int64_t n = fs::readSome(fd, bytes.data() + read, bytes.size() - read);
        if (n < 0) {
            throw IOReadException(withReason("Failed to read all bytes; Read: " + std::to_string(read) + ";",
                                             static_cast<int>(-n)));
        }
        // The file was cut short after its size was taken (or, as a kernel
        // attribute file, never held what its size says).
        if (n == 0) {
            throw IOReadException("Failed to read all bytes; Read: " + std::to_string(read) +
                                  "; the file ended before its " + std::to_string(bytes.size()) + " bytes");
        }
        read += static_cast<std::size_t>(n);
    }
    return bytes;
}

bool FileSystemActions::isDirectory(const std::string& path) { return isDirectoryInternal(path); }

#ifdef RODODIRU_TEST_SEAMS
void setListingFailureForTesting(int err) { listingFailure().store(err); }

void setReadOutOfMemoryForTesting(const std::string& path) {
    ReadOutOfMemory& seam = readOutOfMemory();
    const std::lock_guard lock(seam.mutex);
    seam.path = path;
}
#endif

void FileSystemActions::refuseFileAsOutputDirectory(const std::string& path) {
    // Ask the disk about the folder without its trailing slash: with it, a
    // file at the path would look like nothing at all.
    const std::string bare = withoutTrailingSlashes(path);
    if (fileExistsInternal(bare) && !isDirectory(bare)) {
        const std::string folder = common::util::asFolder(path);
        throw NotADirectoryException(folder, "Output path is not a directory; Path: <" + shownName(folder) + ">");
    }
}

}  // namespace ziredoro::vfs
