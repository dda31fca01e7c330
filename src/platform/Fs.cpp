#include "platform/Fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <utility>
#include <system_error>

namespace ziredoro::platform::fs {

namespace {

EntryKind kindOf(mode_t mode) {
    if (S_ISREG(mode)) return EntryKind::FILE;
    if (S_ISDIR(mode)) return EntryKind::DIRECTORY;
    if (S_ISLNK(mode)) return EntryKind::LINK;
    return EntryKind::OTHER;
}

EntryInfo infoOf(const struct ::stat& st) {
    EntryInfo info;
    info.kind = kindOf(st.st_mode);
    info.mode = static_cast<uint32_t>(st.st_mode & 07777);
    info.size = static_cast<int64_t>(st.st_size);
    info.device = static_cast<uint64_t>(st.st_dev);
    info.inode = static_cast<uint64_t>(st.st_ino);
    return info;
}

int errnoOr(int fallback) { return errno != 0 ? errno : fallback; }

}  // namespace

std::optional<EntryInfo> stat(const std::string& path) {
    struct ::stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
    return infoOf(st);
}

std::optional<EntryInfo> lstat(const std::string& path) {
    struct ::stat st {};
    if (path.empty() || ::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return infoOf(st);
}

int statError(const std::string& path) {
    struct ::stat st {};
    if (path.empty()) return ENOENT;
    return ::stat(path.c_str(), &st) == 0 ? 0 : errnoOr(EIO);
}

std::optional<EntryInfo> stat(const std::string& path, int& err) {
    struct ::stat st {};
    err = 0;
    if (path.empty()) {
        err = ENOENT;
        return std::nullopt;
    }
    if (::stat(path.c_str(), &st) != 0) {
        err = errnoOr(EIO);
        return std::nullopt;
    }
    return infoOf(st);
}

int listDirectory(const std::string& path, std::vector<std::string>& names) {
    // Held by a closer, so that a name that cannot be stored (out of memory)
    // does not leave the folder open.
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
    if (dir == nullptr) return errnoOr(EIO);
    std::vector<std::string> found;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) return errno;
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        found.push_back(name);
    }
    std::sort(found.begin(), found.end());
    names = std::move(found);
    return 0;
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() { close(); }

int UniqueFd::close() {
    if (fd_ < 0) return 0;
    const int fd = release();
    // Linux releases the descriptor even when close() reports an error, so it
    // is never retried.
    return ::close(fd) == 0 ? 0 : errnoOr(EIO);
}

int openForReading(const std::string& path, UniqueFd& out) {
    int fd;
    // Non-blocking, so that a named pipe without a writer cannot stall the
    // open; it has no effect on regular files.
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int err = errnoOr(EIO);
        // A socket, or a device without its driver, cannot be opened at all
        // (ENXIO, "No such device or address"), which does not say what is
        // wrong with it as an input. The second look at the name only
        // chooses the words of the refusal: nothing is read through it.
        if (err == ENXIO) {
            struct ::stat st {};
            if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
                return NOT_A_REGULAR_FILE;
            }
        }
        return err;
    }
    UniqueFd opened(fd);
    struct ::stat st {};
    if (::fstat(opened.get(), &st) != 0) return errnoOr(EIO);
    // Only a regular file has a size to read it by; a pipe or a device would
    // read as empty or never end.
    if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? EISDIR : NOT_A_REGULAR_FILE;
    out = std::move(opened);
    return 0;
}

int fileSize(const UniqueFd& fd, int64_t& size) {
    struct ::stat st {};
    if (::fstat(fd.get(), &st) != 0) return errnoOr(EIO);
    size = static_cast<int64_t>(st.st_size);
    return 0;
}

int64_t readSome(const UniqueFd& fd, void* buffer, std::size_t count) {
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, count);
        if (n >= 0) return static_cast<int64_t>(n);
        if (errno != EINTR) return -static_cast<int64_t>(errnoOr(EIO));
    }
}

int writeAll(const UniqueFd& fd, const void* data, std::size_t count) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd.get(), bytes + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errnoOr(EIO);
        }
        if (n == 0) return EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

int setMode(const UniqueFd& fd, uint32_t mode) {
    return ::fchmod(fd.get(), static_cast<mode_t>(mode & 07777)) == 0 ? 0 : errnoOr(EIO);
}

int makeDirectories(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path), ec);
    if (ec) return ec.value() != 0 ? ec.value() : EIO;
    return 0;
}

std::string reason(int err) {
    if (err == NOT_A_REGULAR_FILE) return "Not a regular file";
    char buffer[256];
    // The GNU form answers a pointer that may or may not be the buffer.
    const char* text = ::strerror_r(err, buffer, sizeof buffer);
    return text != nullptr ? std::string(text) : "Unknown error " + std::to_string(err);
}

std::string withReason(const std::string& message, int err) { return message + "; " + reason(err); }

int openDirectory(const std::string& path, UniqueFd& out) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errnoOr(EIO);
    out = UniqueFd(fd);
    return 0;
}

int openDirectoryAt(const UniqueFd& dir, const std::string& name, UniqueFd& out) {
    int fd;
    do {
        fd = ::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errnoOr(EIO);
    out = UniqueFd(fd);
    return 0;
}

int makeDirectoryAt(const UniqueFd& dir, const std::string& name) {
    return ::mkdirat(dir.get(), name.c_str(), 0777) == 0 ? 0 : errnoOr(EIO);
}

std::optional<EntryInfo> lstatAt(const UniqueFd& dir, const std::string& name) {
    struct ::stat st {};
    if (name.empty() || ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return infoOf(st);
}

int createExclusiveAt(const UniqueFd& dir, const std::string& name, uint32_t mode, UniqueFd& out) {
    int fd;
    do {
        fd = ::openat(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errnoOr(EIO);
    out = UniqueFd(fd);
    return 0;
}

int renameAt(const UniqueFd& dir, const std::string& from, const std::string& to, bool replace) {
    const int d = dir.get();
    if (replace) return ::renameat(d, from.c_str(), d, to.c_str()) == 0 ? 0 : errnoOr(EIO);
    if (::renameat2(d, from.c_str(), d, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    const int err = errnoOr(EIO);
    // File systems (or kernels) without the flag answer one of these.
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return err;
    return renameByLinkAt(dir, from, to);
}

int renameByLinkAt(const UniqueFd& dir, const std::string& from, const std::string& to) {
    const int d = dir.get();
    if (::linkat(d, from.c_str(), d, to.c_str(), 0) != 0) return errnoOr(EIO);
    if (::unlinkat(d, from.c_str(), 0) != 0) {
        const int unlinkErr = errnoOr(EIO);
        ::unlinkat(d, to.c_str(), 0);
        return unlinkErr;
    }
    return 0;
}

int removeFileAt(const UniqueFd& dir, const std::string& name) {
    return ::unlinkat(dir.get(), name.c_str(), 0) == 0 ? 0 : errnoOr(EIO);
}

int removeDirectoryAt(const UniqueFd& dir, const std::string& name) {
    return ::unlinkat(dir.get(), name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errnoOr(EIO);
}

std::optional<std::string> currentDirectory() {
    std::vector<char> buffer(4096);
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
            std::string dir(buffer.data());
            if (dir.empty()) return std::nullopt;
            return dir;
        }
        if (errno != ERANGE || buffer.size() >= (std::size_t{1} << 20)) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

namespace {

uint32_t readUmask() {
    // The kernel reports the mask read-only in /proc. Reading it through
    // umask() means setting it for a moment, which is harmless only while no
    // other thread creates files: at start.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            const char* digits = line.c_str() + 6;
            char* end = nullptr;
            const unsigned long value = std::strtoul(digits, &end, 8);
            if (end != digits) return static_cast<uint32_t>(value & 0777);
        }
    }
    const mode_t old = ::umask(022);
    ::umask(old);
    return static_cast<uint32_t>(old & 0777);
}

}  // namespace

uint32_t currentUmask() {
    static const uint32_t mask = readUmask();
    return mask;
}

}  // namespace ziredoro::platform::fs
