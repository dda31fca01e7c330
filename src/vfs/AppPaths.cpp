#include "vfs/AppPaths.h"

#include <cerrno>
#include <vector>

#include "common/util/PathUtil.h"
#include "common/util/ShownText.h"
#include "log/Log.h"
#include "platform/Fs.h"
#include "vfs/FileExceptions.h"
#include "vfs/LocalDisk.h"

namespace ziredoro::vfs {

namespace fs = platform::fs;
using common::util::PathUtil;
using common::util::shownName;

std::optional<std::string> getCurrentWorkingDirectory() {
    log::iIf("DEBUG", [] { return std::string("Getting current working directory"); });
    auto dir = fs::currentDirectory();
    log::iIf("DEBUG", [&] { return "Got current working directory: " + shownName(dir.value_or("")); });
    return dir;
}

std::optional<std::string> makeTempFile(const std::string& folder, const std::string& prefix,
                                        const std::string& extension) {
    auto temp = createTempFileInternal(folder, prefix, extension, 0666);
    if (!temp) return std::nullopt;
    if (temp->fd.close() != 0) {
        fs::removeFile(temp->path());
        return std::nullopt;
    }
    return temp->path();
}

namespace {

// Copies the source into a new temporary file in the destination's folder
// and renames that onto the destination; the source is removed only once the
// destination holds the copy. Answers a move code.
int32_t moveAcross(const std::string& source, const std::string& destination, bool overwrite,
                   const RenameFn& rename) {
    const auto folder = PathUtil::host().getWithoutLastPathComponent(destination);
    if (!folder) throw IOWriteException("Could not write all bytes to " + shownName(destination));
    fs::UniqueFd in;
    if (fs::openForReading(source, in) != 0) {
        throw IOReadException("Failed to open file " + shownName(source) + " for reading bytes");
    }
    const auto info = fs::stat(source);
    auto temp = createTempFileInternal(*folder, "sprite-temp.", "", 0600);
    if (!temp) throw IOWriteException("Could not write all bytes to " + shownName(destination));

    int err = 0;
    std::vector<unsigned char> buffer(1 << 16);
    for (;;) {
        const int64_t n = fs::readSome(in, buffer.data(), buffer.size());
        if (n < 0) err = static_cast<int>(-n);
        if (n <= 0) break;
        err = fs::writeAll(temp->fd, buffer.data(), static_cast<std::size_t>(n));
        if (err != 0) break;
    }
    if (err == 0 && info) err = fs::setMode(temp->fd, info->mode);
    const int closeErr = temp->fd.close();
    if (err == 0) err = closeErr;
    if (err == 0) err = rename(temp->path(), destination, overwrite);
    if (err != 0) {
        fs::removeFile(temp->path());
        if (err == EEXIST && !overwrite) return MOVE_EXISTS;
        return MOVE_FAILED;
    }
    if (const int removeErr = fs::removeFile(source); removeErr != 0) {
        log::iIf("DEBUG", [&] { return "Moved file but could not remove its source: " + shownName(source); });
    }
    return MOVE_DONE;
}

}  // namespace

int32_t moveFile(const std::string& source, const std::string& destination, bool overwrite) {
    return moveFile(source, destination, overwrite, fs::rename);
}

int32_t moveFile(const std::string& source, const std::string& destination, bool overwrite, const RenameFn& rename) {
    try {
        const auto& paths = PathUtil::host();
        // Relative paths would silently resolve against the working directory.
        if (!paths.isAbsolute(source) || !paths.isAbsolute(destination)) return MOVE_FAILED;
        if (!overwrite && fs::entryExists(destination)) return MOVE_EXISTS;
        const int err = rename(source, destination, overwrite);
        if (err == 0) return MOVE_DONE;
        if (err == EEXIST && !overwrite) return MOVE_EXISTS;
        if (err == EXDEV) return moveAcross(source, destination, overwrite, rename);
        return MOVE_FAILED;
    } catch (const ::ziredoro::Exception& e) {
        log::eIf("DEBUG", [&] {
            std::string text = std::string("Move failed: ") + e.className();
            if (e.message()) text += ": " + *e.message();
            return text;
        });
        return MOVE_FAILED;
    }
}

}  // namespace ziredoro::vfs
