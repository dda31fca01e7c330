#include <string>

#include "app/Exit.h"
#include "common/exceptions/IOException.h"
#include "common/util/ClassName.h"
#include "common/util/PathUtil.h"
#include "common/util/StringUtil.h"
#include "dededidid/sprite/cli/ConvertSpriteRun.h"
#include "log/Log.h"
#include "platform/Fs.h"
#include "vfs/AppPaths.h"

namespace ziredoro::dededidid::sprite::cli {

using ::ziredoro::common::exceptions::IOWriteException;
using log::Log;
namespace pfs = ::ziredoro::platform::fs;

namespace {

constexpr std::uint32_t NEW_FILE_MODE = 0666;  // less the umask, as a plain create gives

// Removes the temporary file on every way out unless it was moved into place.
class TempFileGuard {
public:
    explicit TempFileGuard(std::string path) : path_(std::move(path)) {}
    ~TempFileGuard() {
        if (owned_) pfs::removeFile(path_);
    }
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;
    void own() { owned_ = true; }
    void release() { owned_ = false; }

private:
    std::string path_;
    bool owned_ = false;
};

// Writes the bytes to a new file at `temp`, created exclusively after any
// stale entry of that name (file or link, never what a link points to) was
// removed, with the mode of the target it will replace.
void writeTempFile(const std::string& temp, const std::string& target, std::span<const std::uint8_t> bytes,
                   TempFileGuard& guard) {
    if (pfs::entryExists(temp) && pfs::removeFile(temp) != 0) {
        throw IOWriteException("Could not remove stale temporary file " + temp);
    }
    pfs::UniqueFd fd;
    if (pfs::createExclusive(temp, NEW_FILE_MODE, fd) != 0) {
        throw IOWriteException("Could not write all bytes to " + temp);
    }
    guard.own();
    if (pfs::writeAll(fd, bytes.data(), bytes.size()) != 0) {
        throw IOWriteException("Could not write all bytes to " + temp);
    }
    const std::optional<pfs::EntryInfo> existing = pfs::stat(target);
    if (existing && existing->kind == pfs::EntryKind::FILE && pfs::setMode(fd, existing->mode & 0777u) != 0) {
        throw IOWriteException("Could not write all bytes to " + temp);
    }
    if (fd.close() != 0) throw IOWriteException("Could not write all bytes to " + temp);
}

}  // namespace

bool writeSprite(const vfs::FileSystem& fs, const std::string& outputDirectory, const std::string& outputFileName,
                 const std::string& inputFileName, std::span<const std::uint8_t> bytes, bool overwrite,
                 bool ignoreErrors) {
    const auto& paths = ::ziredoro::common::util::PathUtil::host();
    const std::string target = paths.combine(outputDirectory, outputFileName);
    try {
        const std::string temp = paths.combine(outputDirectory, ".$" + outputFileName);
        TempFileGuard guard(temp);
        vfs::assertAccepted(fs, temp, "write to a file");
        writeTempFile(temp, target, bytes, guard);
        const std::int32_t moved = vfs::moveFile(temp, target, overwrite);
        if (moved == vfs::MOVE_DONE) {
            guard.release();
            return true;
        }
        if (moved == vfs::MOVE_EXISTS) {
            Log::e("Failed to write file to path " + target + "; File already exists");
        } else {
            Log::e("Failed to write file to path " + target);
        }
        return false;
    } catch (const ::ziredoro::Exception& e) {
        std::string message = "Write sprite file " + outputFileName + " from " + inputFileName + " failed.";
        const std::optional<std::string> detail = ::ziredoro::common::util::messageOf(e);
        if (detail && !::ziredoro::common::util::isBlank(*detail)) message += " with error: " + *detail;
        if (ignoreErrors) {
            Log::e(message);
            return false;
        }
        Log::e("Error 1006: " + message);
        app::exitNative(1006);
    }
}

}  // namespace ziredoro::dededidid::sprite::cli
