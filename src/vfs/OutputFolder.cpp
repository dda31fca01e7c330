#include "vfs/OutputFolder.h"

#include <climits>
#include <cerrno>
#include <random>
#include <utility>

#include "common/util/PathUtil.h"
#include "common/util/ShownText.h"
#include "common/util/StringUtil.h"
#include "common/util/Utf16.h"
#include "platform/Process.h"
#include "vfs/FileExceptions.h"

namespace ziredoro::vfs {

namespace fs = platform::fs;
using platform::fs::withReason;
using common::util::asFolder;
using common::util::PathUtil;
using common::util::shownName;
using common::util::withoutTrailingSlashes;

namespace {

const PathUtil& paths() { return PathUtil::host(); }

[[noreturn]] void failWrite(const std::string& path, int err) {
    throw IOWriteException(withReason("Could not write all bytes to " + shownName(path), err));
}

#ifdef RODODIRU_TEST_SEAMS
FillStep& fillStep() {
    static FillStep step;
    return step;
}
#endif

// Writes one piece of a write's bytes; answers 0 or the errno.
int fill(const fs::UniqueFd& fd, std::span<const uint8_t> bytes, bool firstPiece) {
#ifdef RODODIRU_TEST_SEAMS
    if (const FillStep& step = fillStep()) return step(fd, bytes);
    if (firstPiece) {
        // The test build stops here on request, with half of the first
        // piece in: one step a write, however many pieces it has.
        const std::size_t half = bytes.size() / 2;
        int err = fs::writeAll(fd, bytes.data(), half);
        platform::writeStepForTesting();
        if (err == 0) err = fs::writeAll(fd, bytes.data() + half, bytes.size() - half);
        return err;
    }
#else
    (void)firstPiece;
#endif
    return fs::writeAll(fd, bytes.data(), bytes.size());
}

// Pieces up to this size are gathered and written together; a larger one
// is written as it comes.
constexpr std::size_t GATHERED_BYTES = std::size_t{1} << 20;

// Thrown through the producer when its bytes cannot be written; the write
// reports the failure it kept. Not an std::exception, so that a producer
// that handles its own failures does not take it for one of them.
struct FillFailed {};

// The bytes of one write on their way into its temporary file, in order.
class Filler {
public:
    explicit Filler(const fs::UniqueFd& fd) : fd_(fd) {}

    void put(std::span<const uint8_t> bytes) {
        if (error_ != 0) throw FillFailed{};
        if (gathered_.size() + bytes.size() > GATHERED_BYTES) flush();
        if (bytes.size() >= GATHERED_BYTES) {
            pass(bytes);
        } else {
            gathered_.insert(gathered_.end(), bytes.begin(), bytes.end());
        }
    }
    // Writes what is gathered; every write takes at least one fill step.
    void finish() {
        if (error_ != 0) throw FillFailed{};
        if (!gathered_.empty() || firstPiece_) flush();
    }
    // 0, or the errno of the first piece that could not be written.
    int error() const { return error_; }

private:
    void flush() {
        pass(gathered_);
        gathered_.clear();
    }
    void pass(std::span<const uint8_t> bytes) {
        error_ = fill(fd_, bytes, firstPiece_);
        firstPiece_ = false;
        if (error_ != 0) throw FillFailed{};
    }

    const fs::UniqueFd& fd_;
    std::vector<uint8_t> gathered_;
    bool firstPiece_ = true;
    int error_ = 0;
};

// The longest name a folder entry may have on the file systems in use.
constexpr std::size_t LONGEST_NAME = NAME_MAX;

// What a failure says of a temporary file it could not remove, so that every
// file a run leaves behind is named: "; <path> stays: <reason>".
std::string staysText(const std::string& temporaryPath, int err) {
    return "; " + shownName(temporaryPath) + " stays: " + fs::reason(err);
}

// The temporary file of one write while it is there: removed through its
// folder's handle, its record dropped, however the write ends unless it was
// renamed onto its target.
class TemporaryFile {
public:
    explicit TemporaryFile(OpenTempFile file) : file(std::move(file)) {}
    ~TemporaryFile() { remove(); }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Closes and removes it, once; answers 0, or the errno when it could
    // not be removed (it then stays, unrecorded).
    int remove() noexcept {
        if (!there_) return 0;
        there_ = false;
        file.fd.close();
        const int err = fs::removeFileAt(file.folder.handle(), file.name);
        file.record.forget();
        return err;
    }
    // It is the target now (its record dropped by the rename).
    void renamed() noexcept { there_ = false; }

    OpenTempFile file;

private:
    bool there_ = true;
};

}  // namespace

std::string randomTempSuffix() {
    thread_local std::mt19937_64 engine{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, common::util::allchars.size() - 1);
    std::string suffix(6, 'a');
    for (char& c : suffix) c = common::util::allchars[pick(engine)];
    return suffix;
}

std::string temporaryNameFor(const std::string& name, const std::string& suffix) {
    const std::size_t extra = 1 + 1 + suffix.size() + 4;  // ".", ".", suffix, ".tmp"
    std::string kept = name;
    if (kept.size() + extra > LONGEST_NAME) {
        kept.resize(LONGEST_NAME > extra ? LONGEST_NAME - extra : 0);
        // Never half a character: a sequence the cut went through goes whole.
        std::size_t start = kept.size();
        for (int back = 0; back < 3 && start > 0 && (static_cast<unsigned char>(kept[start - 1]) & 0xC0) == 0x80;
             ++back) {
            --start;
        }
        char32_t cp = 0;
        if (start > 0 && static_cast<unsigned char>(kept[start - 1]) >= 0xC0 &&
            common::util::decodeUtf8Strict(kept, start - 1, cp) == 0) {
            kept.resize(start - 1);
        }
    }
    return "." + kept + "." + suffix + ".tmp";
}

std::string OpenTempFile::path() const { return paths().combine(folder.path(), name); }

std::optional<OpenTempFile> createTempFileIn(const OutputFolder& folder,
                                             const std::function<std::string(const std::string&)>& nameFor,
                                             uint32_t mode, int& error) {
    error = EEXIST;
    for (int attempt = 0; attempt < 10; ++attempt) {
        OpenTempFile temp;
        temp.folder = folder;
        temp.name = nameFor(randomTempSuffix());
        error = temp.record.create(folder.handle(), temp.name, mode, temp.fd);
        if (error == 0) return temp;
        if (error != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

std::optional<OutputFolder> OutputFolder::openExisting(const std::string& path, int& error) {
    const std::string folder = withoutTrailingSlashes(path);
    error = paths().isAbsolute(folder) ? 0 : ENOENT;
    auto fd = std::make_shared<fs::UniqueFd>();
    if (error == 0) error = fs::openDirectory(folder, *fd);
    if (error != 0) return std::nullopt;
    return OutputFolder(std::move(fd), folder);
}

std::optional<OutputFolder> OutputFolder::make(const std::string& path, int& error) {
    const std::string folder = withoutTrailingSlashes(path);
    error = paths().isAbsolute(folder) ? fs::makeDirectories(folder) : ENOENT;
    if (error != 0) return std::nullopt;
    return openExisting(folder, error);
}

std::optional<OutputFolder> OutputFolder::openDeepestExisting(const std::string& path, int& error) {
    std::string folder = withoutTrailingSlashes(path);
    for (;;) {
        std::optional<OutputFolder> opened = openExisting(folder, error);
        if (opened || error != ENOENT) return opened;
        const std::optional<std::string> parent = paths().getWithoutLastPathComponent(folder);
        if (!parent || withoutTrailingSlashes(*parent) == folder) return std::nullopt;
        folder = withoutTrailingSlashes(*parent);
    }
}

std::optional<OutputFolder> OutputFolder::resolve(const std::string& path) const {
    const std::string wanted = withoutTrailingSlashes(path);
    if (wanted == path_) return *this;
    const std::optional<std::string> relative = common::util::pathBelow(path_, wanted);
    if (relative) return below(*relative);
    return std::nullopt;
}

OutputFolder OutputFolder::below(const std::string& relative, std::vector<Made>* made) const {
    OutputFolder at = *this;
    for (const std::string_view part : common::util::pathComponents(relative)) {
        const std::string name(part);
        if (name == ".") continue;
        const std::string shown = paths().combine(at.path_, name);
        if (name == "..") throw IOWriteException("Failed to create output directory " + shownName(asFolder(shown)));
        auto fd = std::make_shared<fs::UniqueFd>();
        int err = fs::openDirectoryAt(*at.fd_, name, *fd);
        if (err == ENOENT) {
            // Made here, or meanwhile by another file of the run: either way
            // it is opened below without following anything.
            Made level{at, name, {}};
            const int makeErr =
                made != nullptr ? level.record.make(*at.fd_, name) : fs::makeDirectoryAt(*at.fd_, name);
            if (makeErr != 0 && makeErr != EEXIST) {
                throw IOWriteException(
                    withReason("Failed to create output directory " + shownName(asFolder(shown)), makeErr));
            }
            if (makeErr == 0 && made != nullptr) made->push_back(std::move(level));
            err = fs::openDirectoryAt(*at.fd_, name, *fd);
        }
        if (err != 0) {
            const auto entry = fs::lstatAt(*at.fd_, name);
            if (entry && entry->kind == fs::EntryKind::LINK) {
                throw IOWriteException("Output path '" + shownName(shown) + "/' is a symbolic link; it is not followed");
            }
            if (entry && entry->kind != fs::EntryKind::DIRECTORY) {
                throw IOWriteException("Output path '" + shownName(shown) + "/' is not a directory");
            }
            throw IOWriteException(withReason("Failed to create output directory " + shownName(asFolder(shown)), err));
        }
        at = OutputFolder(std::move(fd), shown);
    }
    return at;
}

WriteOutcome OutputFolder::write(const std::string& name, std::span<const uint8_t> bytes, bool overwrite) const {
    return write(name, [bytes](const PutBytes& put) { put(bytes); }, overwrite);
}

WriteOutcome OutputFolder::write(const std::string& name, const ProduceBytes& produce, bool overwrite) const {
    const std::string target = paths().combine(path_, name);
    if (!valid() || name.empty() || name == "." || name == ".." ||
        name.find(paths().separator()) != std::string::npos) {
        failWrite(target, EINVAL);
    }
    // Refused before any byte: the temporary file's own name would be cut
    // to fit, and only the rename would find out.
    if (name.size() > LONGEST_NAME) failWrite(target, ENAMETOOLONG);
    // A folder at the target makes the rename fail, which is reported as
    // such; the callers that write by path refuse it before any byte.
    const auto existing = fs::lstatAt(*fd_, name);
    if (!overwrite && existing) return WriteOutcome::EXISTS;

    // Only a regular file passes its permissions on, and never its
    // set-user-ID, set-group-ID or sticky bit. The file is made with its
    // final mode where the umask lets that through, and set afterwards only
    // where it does not.
    const uint32_t umask = fs::currentUmask();
    const bool replacesFile = existing && existing->kind == fs::EntryKind::FILE;
    const uint32_t mode = replacesFile ? (existing->mode & 0777u) : (0666u & ~umask);
    int err = 0;
    std::optional<OpenTempFile> made = createTempFileIn(
        *this, [&](const std::string& suffix) { return temporaryNameFor(name, suffix); }, mode, err);
    if (!made) {
        // Nothing was written: the file to write into could not be made.
        throw IOWriteException(withReason("Could not create a temporary file to write " + shownName(target), err));
    }
    // From here on a failure removes it, through the same handle.
    TemporaryFile temp(std::move(*made));
    platform::writeStepForTesting();
    Filler filler(temp.file.fd);
    try {
        produce([&](std::span<const uint8_t> piece) { filler.put(piece); });
        filler.finish();
    } catch (...) {
        // The producer's own failure passes on as it is, unless its temporary
        // file cannot be removed; a failed write is reported below.
        if (filler.error() == 0) {
            const std::exception_ptr failure = std::current_exception();
            const std::string temporaryPath = temp.file.path();
            if (const int dropErr = temp.remove(); dropErr != 0) {
                std::string message = "Could not write " + shownName(target);
                try {
                    std::rethrow_exception(failure);
                } catch (const std::exception& e) {
                    message += std::string("; ") + e.what();
                } catch (...) {
                }
                throw IOWriteException(message + staysText(temporaryPath, dropErr));
            }
            throw;
        }
    }
    err = filler.error();
    if (err == 0 && (mode & umask) != 0) err = fs::setMode(temp.file.fd, mode);
    const int closeErr = temp.file.fd.close();
    if (err == 0) err = closeErr;
    platform::writeStepForTesting();
    if (err != 0) {
        const std::string temporaryPath = temp.file.path();
        if (const int dropErr = temp.remove(); dropErr != 0) {
            throw IOWriteException(withReason("Could not write all bytes to " + shownName(target), err) +
                                   staysText(temporaryPath, dropErr));
        }
        failWrite(target, err);
    }

    err = temp.file.record.renameOnto(*fd_, temp.file.name, name, overwrite);
    if (err == 0) {
        // Renamed: nothing of the run's is left at the temporary name.
        temp.renamed();
        return WriteOutcome::WRITTEN;
    }
    const std::string temporaryPath = temp.file.path();
    const int dropErr = temp.remove();
    if (err == EEXIST && !overwrite && dropErr == 0) return WriteOutcome::EXISTS;
    // The message names the temporary file, which stays when it could not
    // be removed either.
    throw FileMoveException("Could not move " + shownName(temporaryPath) + " onto " + shownName(target),
                            fs::reason(err) + (dropErr != 0 ? staysText(temporaryPath, dropErr) : ""));
}

WriteOutcome OutputFolder::writeAt(const std::string& path, std::span<const uint8_t> bytes, bool overwrite) const {
    const auto folder = paths().getWithoutLastPathComponent(path);
    const auto name = paths().getLastPathComponent(path);
    if (!valid() || !folder || !name || name->empty() || !paths().isAbsolute(path)) failWrite(path, EINVAL);
    const std::optional<OutputFolder> at = resolve(*folder);
    if (!at) failWrite(path, EINVAL);
    return at->write(*name, bytes, overwrite);
}

fs::EntryKind OutputFolder::kindOf(const std::string& name) const {
    const auto entry = valid() ? fs::lstatAt(*fd_, name) : std::nullopt;
    return entry ? entry->kind : fs::EntryKind::NONE;
}

#ifdef RODODIRU_TEST_SEAMS
void setFillStepForTesting(FillStep step) { fillStep() = std::move(step); }
#endif

}  // namespace ziredoro::vfs
