#include "vfs/LocalDisk.h"

#include <cerrno>
#include <cstdint>
#include <limits>
#include <random>

#include "common/util/PathUtil.h"
#include "common/util/ShownText.h"
#include "common/util/StringUtil.h"
#include "log/Log.h"
#include "platform/Process.h"
#include "vfs/FileExceptions.h"

namespace ziredoro::vfs {

namespace fs = platform::fs;
using common::util::PathUtil;
using common::util::shownName;

namespace {

const PathUtil& paths() { return PathUtil::host(); }

bool isAbsolutePath(const std::string& path) { return paths().isAbsolute(path); }

// Names that other systems leave in folders and that are never inputs.
bool isHiddenSystemName(const std::string& name) { return name == ".DS_Store" || name.rfind("._", 0) == 0; }

[[noreturn]] void failWrite(const std::string& path) {
    throw IOWriteException("Could not write all bytes to " + shownName(path));
}

FillStep& fillStep() {
    static FillStep step;
    return step;
}

int fill(const fs::UniqueFd& fd, std::span<const uint8_t> bytes) {
    if (const FillStep& step = fillStep()) return step(fd, bytes);
    // A step for a test to stop at, with half of the bytes in.
    const std::size_t half = bytes.size() / 2;
    int err = fs::writeAll(fd, bytes.data(), half);
    platform::writeStepForTesting();
    if (err == 0) err = fs::writeAll(fd, bytes.data() + half, bytes.size() - half);
    return err;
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

std::optional<std::vector<std::string>> getChildrenInternal(const std::string& path) {
    if (isFileInternal(path)) return std::vector<std::string>{path};
    std::vector<std::string> names;
    const int err = isAbsolutePath(path) ? fs::listDirectory(path, names) : ENOENT;
    if (err != 0) {
        const std::string pattern = common::util::ensureEndsWith(path, '/') + "*.*";
        log::Log::e([&] { return "Failed to open handle " + shownName(pattern); });
        return std::nullopt;
    }
    std::vector<std::string> children;
    children.reserve(names.size());
    for (const auto& name : names) {
        if (isHiddenSystemName(name)) continue;
        children.push_back(paths().combine(path, name));
    }
    return children;
}

Bytes loadBytesInternal(const std::string& path) {
    fs::UniqueFd fd;
    if (!isAbsolutePath(path) || fs::openForReading(path, fd) != 0) {
        throw IOReadException("Failed to open file " + shownName(path) + " for reading bytes");
    }
    int64_t size = 0;
    if (fs::fileSize(fd, size) != 0) throw IOReadException("Failed to read all bytes; Read: 0;");
    // Byte streams address their data with signed 32-bit positions.
    if (size > std::numeric_limits<int32_t>::max()) {
        throw IOReadException("Failed to read file " + shownName(path) + "; it is larger than 2147483647 bytes");
    }
    if (size <= 0) {
        log::iIf("DEBUG", [&] { return "File " + shownName(path) + " appears to be empty"; });
        return {};
    }
    Bytes bytes(static_cast<std::size_t>(size));
    std::size_t read = 0;
    while (read < bytes.size()) {
        log::iIf("DEBUG", [&] { return "Reading at position: " + std::to_string(read); });
        const int64_t n = fs::readSome(fd, bytes.data() + read, bytes.size() - read);
        if (n <= 0) throw IOReadException("Failed to read all bytes; Read: " + std::to_string(read) + ";");
        read += static_cast<std::size_t>(n);
    }
    return bytes;
}

void makeDirInternal(const std::string& path, bool recursive) {
    const int err = !isAbsolutePath(path) ? ENOENT : recursive ? fs::makeDirectories(path) : fs::makeDirectory(path);
    if (err != 0) throw IOException("Failed to make directory, " + shownName(path));
}

std::string randomTempSuffix() {
    thread_local std::mt19937_64 engine{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, common::util::allchars.size() - 1);
    std::string suffix(6, 'a');
    for (char& c : suffix) c = common::util::allchars[pick(engine)];
    return suffix;
}

std::optional<OpenTempFile> createTempFileInternal(const std::string& folder, const std::string& prefix,
                                                   const std::string& extension, uint32_t mode) {
    if (!isAbsolutePath(folder)) return std::nullopt;
    for (int attempt = 0; attempt < 10; ++attempt) {
        OpenTempFile temp;
        temp.path = paths().combine(folder, prefix + randomTempSuffix() + extension);
        const int err = temp.record.create(temp.path, mode, temp.fd);
        if (err == 0) return temp;
        if (err != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

void setFillStepForTesting(FillStep step) { fillStep() = std::move(step); }

WriteOutcome writeFileAtomicInternal(const std::string& target, std::span<const uint8_t> bytes, bool overwrite) {
    if (!isAbsolutePath(target)) failWrite(target);
    const auto folder = paths().getWithoutLastPathComponent(target);
    const auto name = paths().getLastPathComponent(target);
    if (!folder || !name || name->empty()) failWrite(target);
    if (!overwrite && fs::entryExists(target)) return WriteOutcome::EXISTS;

    // Only a regular file passes its permissions on, and never its
    // set-user-ID, set-group-ID or sticky bit.
    const auto existing = fs::lstat(target);
    const bool replacesFile = existing && existing->kind == fs::EntryKind::FILE;
    const uint32_t mode = replacesFile ? (existing->mode & 0777u) : (0666u & ~fs::currentUmask());

    // Private until it is complete; the final mode is set just before the rename.
    auto temp = createTempFileInternal(*folder, "sprite-temp.", "", 0600);
    if (!temp) failWrite(target);
    platform::writeStepForTesting();
    int err = fill(temp->fd, bytes);
    if (err == 0) err = fs::setMode(temp->fd, mode);
    const int closeErr = temp->fd.close();
    if (err == 0) err = closeErr;
    platform::writeStepForTesting();
    bool renameFailed = false;
    if (err == 0) {
        err = fs::rename(temp->path, target, overwrite);
        if (err == 0) return WriteOutcome::WRITTEN;
        renameFailed = true;
    }
    fs::removeFile(temp->path);
    if (err == EEXIST && !overwrite) return WriteOutcome::EXISTS;
    if (renameFailed) {
        throw FileMoveException("Could not move " + shownName(temp->path) + " onto " + shownName(target));
    }
    failWrite(target);
}

bool FileSystemActions::isDirectory(const std::string& path) { return isDirectoryInternal(path); }

bool FileSystemActions::makeDirectory(const std::string& path, bool recursive) {
    try {
        makeDirInternal(path, recursive);
    } catch (const ::ziredoro::Exception&) {
        // The answer below tells the caller; a folder made meanwhile by
        // another task counts as made.
    }
    return isDirectoryInternal(path);
}

void FileSystemActions::write(const std::string& path, std::span<const uint8_t> bytes, bool append) {
    if (!isAbsolutePath(path)) failWrite(path);
    // The parent folder, never a folder at the target itself (a target name
    // without a dot is still a file).
    const auto folder = paths().getWithoutLastPathComponent(path);
    if (folder && !fileExistsInternal(*folder)) makeDirInternal(*folder, true);
    if (!append) {
        try {
            writeFileAtomicInternal(path, bytes, true);
        } catch (const FileMoveException&) {
            failWrite(path);
        }
        return;
    }
    fs::UniqueFd fd;
    if (fs::openForAppending(path, fd) != 0) failWrite(path);
    if (fs::writeAll(fd, bytes.data(), bytes.size()) != 0) failWrite(path);
    if (fd.close() != 0) failWrite(path);
}

std::optional<std::string> FileSystemActions::ensureAndGetOutputDirectory(const std::string& path, bool recursive) {
    if (!isAbsolutePath(path)) {
        throw PathNotAbsoluteException(path, "Cannot make output directory without an absolute path");
    }
    const std::string folder = common::util::ensureEndsWith(path, '/');
    // Ask the disk about the folder without its trailing slash: with it, a
    // file at the path would look like nothing at all.
    std::string bare = folder;
    while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
    if (fileExistsInternal(bare) && !isDirectory(bare)) {
        throw NotADirectoryException(folder, "Output path is not a directory; Path: <" + shownName(folder) + ">");
    }
    if (!fileExistsInternal(bare)) {
        try {
            makeDirectory(bare, recursive);
        } catch (const ::ziredoro::Exception&) {
            throw IOException("Failed to create output directory: " + shownName(folder));
        }
    }
    if (fileExistsInternal(bare) && isDirectory(bare)) return folder;
    return std::nullopt;
}

}  // namespace ziredoro::vfs
