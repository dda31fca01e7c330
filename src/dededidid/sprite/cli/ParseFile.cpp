#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <new>
#include <ranges>
#include <span>
#include <string>

#include <oneapi/tbb/task_arena.h>

#include "app/Exit.h"
#include "common/coroutines/DoneAlone.h"
#include "common/coroutines/MapAsync.h"
#include "common/coroutines/WorkBudget.h"
#include "common/util/ClassName.h"
#include "common/util/PathUtil.h"
#include "common/util/ShownText.h"
#include "common/util/StringUtil.h"
#include "dededidid/sprite/cli/CliUtil.h"
#include "dededidid/sprite/cli/ParseCommand.h"
#include "dededidid/sprite/parsers/BlkSpriteFile.h"
#include "dededidid/sprite/parsers/C16SpriteFile.h"
#include "dededidid/sprite/parsers/S16SpriteFile.h"
#include "dededidid/sprite/parsers/SpriteParser.h"
#include "dededidid/sprite/parsers/SprSpriteFile.h"
#include "dededidid/sprite/util/ColorPalette.h"
#include "dededidid/sprite/util/PaletteTransforms.h"
#include "io/bytes/ByteStreamReader.h"
#include "log/Log.h"
#include "platform/Process.h"
#include "platform/cpu/Cpu.h"
#include "platform/image/ImageCodec.h"
#include "vfs/FileSystem.h"
#include "vfs/RunFolders.h"

namespace ziredoro::dededidid::sprite::cli {

using app::exitNativeWithError;
using ::ziredoro::common::util::asciiLower;
using ::ziredoro::common::util::asciiUpper;
using ::ziredoro::common::util::PathUtil;
using ::ziredoro::common::util::shownName;
using internal::MultilineProgressLogger;
using parsers::SpriteFile;
using parsers::SpriteParserException;

namespace {

const PathUtil& paths() { return PathUtil::host(); }

std::size_t decimalDigits(std::size_t value) {
    std::size_t digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

// No file name can be longer than a path; a larger padding would only build
// a huge name that the disk refuses anyway.
constexpr std::int32_t MAX_NUMBER_PADDING = 4096;

// The class name, the file it failed on, the message and every cause below
// it; there are no call frames to show. Each of its lines that could be read
// alone names the file (an "out of memory" from several files at once must
// say which one it was).
std::string traceText(const std::exception& failure, const std::string& file) {
    return failureKind(failure) + " reading '" + shownName(file) + "': " + failureMessage(failure) +
           ::ziredoro::common::util::causeChain(failure);
}

std::unique_ptr<SpriteFile> openReader(const std::shared_ptr<io::bytes::ByteStreamReader>& stream,
                                       const std::string& spriteFile, bool keepBlack,
                                       const std::optional<util::PaletteTransform>& paletteTransform,
                                       const util::ProgressCallback& callback) {
    const std::optional<util::SpriteType> type = readerTypeOf(spriteFile);
    if (!type && paths().getExtension(spriteFile).value_or("").empty()) {
        throw ::ziredoro::Exception(std::string("ERR500: Invalid file extension. Extension cannot be blank"));
    }
    if (type) {
        switch (*type) {
            case util::SpriteType::SPR: {
                util::ColorPalettePtr palette =
                    keepBlack ? util::ColorPalette::C1OpaqueBlack() : util::ColorPalette::C1TransparentBlack();
                if (paletteTransform) {
                    // SPR colours always live in the C1 palette, whatever the transform's target.
                    palette = util::swapAndRotateC1(*palette, paletteTransform->red(), paletteTransform->green(),
                                                    paletteTransform->blue(), paletteTransform->swap(),
                                                    paletteTransform->rotation());
                }
                return std::make_unique<parsers::SprSpriteFile>(stream, palette, 1, callback);
            }
            case util::SpriteType::S16:
                return std::make_unique<parsers::S16SpriteFile>(stream, keepBlack, paletteTransform, 1, callback);
            case util::SpriteType::C16:
                return std::make_unique<parsers::C16SpriteFile>(stream, keepBlack, paletteTransform, 1, callback);
            case util::SpriteType::BLK:
                return std::make_unique<parsers::BlkSpriteFile>(stream, 1, callback);
            case util::SpriteType::SPR_SET:
            case util::SpriteType::PHOTO_ALBUM:
                break;
        }
    }
    throw SpriteParserException(std::string("Invalid image file extension found"));
}

// The sprites being parsed at once. Under a memory limit each holds its
// file's bytes from before it reads them, then, to its last write, the
// pixels its header declares (counted with its bytes, the window of frames
// being encoded and a background's stitched picture) if they are more;
// without a limit only the pool's threads bound them. Made at the first
// sprite, from what the limit leaves then, and never destroyed: the pool's
// threads may use it until the process ends.
::ziredoro::common::coroutines::WorkBudget& spritesInFlight() {
    constexpr std::int64_t UNBOUNDED_PIXELS = std::int64_t{1} << 50;
    constexpr std::size_t BYTES_PER_PARSED_PIXEL = 12;
    static auto* const budget = new ::ziredoro::common::coroutines::WorkBudget(UNBOUNDED_PIXELS, BYTES_PER_PARSED_PIXEL);
    return *budget;
}

// The pixels a sprite's header declares, by the reader its name chooses
// (its bytes for a name none takes), at most so many that sums never
// overflow.
std::int64_t declaredPixelsOf(const std::string& spriteFile, const std::vector<std::uint8_t>& bytes) {
    const std::optional<util::SpriteType> type = readerTypeOf(spriteFile);
    const std::int64_t pixels =
        type ? parsers::SpriteParser::declaredPixels(*type, bytes) : static_cast<std::int64_t>(bytes.size());
    return std::min(pixels, std::int64_t{1} << 48);
}

std::string failedImageText(std::size_t index, const std::string& imagePath, const std::string& kind,
                            const std::string& message) {
    return "Failed writing image " + std::to_string(index) + " to '" + shownName(imagePath) + "'; " + kind + ": " +
           message;
}

std::string failedImageText(std::size_t index, const std::string& imagePath, const std::exception_ptr& failure) {
    return failedImageText(index, imagePath, failureKind(failure), failureMessage(failure));
}

// The folders a sprite's outputs go to, each taken once from the run's
// folders (a prefix holding "/" may send frames to a folder below one of
// them) and let go when the sprite is done: a folder made for it that
// received nothing is removed again, unless another sprite holds a folder
// at or below it.
class OutputFolders {
public:
    OutputFolders(const vfs::FileSystem& fileSystem, vfs::RunFolders& run) : fileSystem_(fileSystem), run_(run) {}
    ~OutputFolders() {
        folders_.clear();
        platform::stopPointForTesting(platform::STOP_SPRITE_FOLDERS_RELEASED);
    }
    OutputFolders(const OutputFolders&) = delete;
    OutputFolders& operator=(const OutputFolders&) = delete;

    // The folder for one output path, made (without following links) on
    // first use.
    const vfs::OutputFolder& folderOf(const std::string& outputPath) { return leaseOf(outputPath).folder(); }

    // Writes bytes held whole (a span) or made as they are written (a
    // vfs::ProduceBytes).
    template <typename Content>
    void write(const std::string& outputPath, const Content& bytes) {
        vfs::assertAccepted(fileSystem_, outputPath, "write to a file");
        vfs::RunFolders::Lease& lease = leaseOf(outputPath);
        const vfs::OutputFolder& folder = lease.folder();
        const std::string name = nameOf(outputPath);
        // Refused before any byte is made: a stitched picture would be
        // encoded whole into a temporary file that only the rename refuses.
        if (folder.kindOf(name) == platform::fs::EntryKind::DIRECTORY) refuseFolderAt(outputPath);
        try {
            folder.write(name, bytes, true);
        } catch (const vfs::FileMoveException&) {
            // A folder that appeared meanwhile.
            if (folder.kindOf(name) == platform::fs::EntryKind::DIRECTORY) refuseFolderAt(outputPath);
            throw;
        }
        lease.received();
    }

private:
    [[noreturn]] static void refuseFolderAt(const std::string& outputPath) {
        throw vfs::NotAFileException(outputPath, "Write failed. File <" + shownName(outputPath) + "> is a directory");
    }

    static std::string nameOf(const std::string& outputPath) {
        return paths().getLastPathComponent(outputPath).value_or("");
    }
    static std::string folderPathOf(const std::string& outputPath) {
        return paths().getWithoutLastPathComponent(outputPath).value_or(outputPath);
    }

    vfs::RunFolders::Lease& leaseOf(const std::string& outputPath) {
        const std::string folder = folderPathOf(outputPath);
        auto found = folders_.find(folder);
        if (found != folders_.end()) return found->second;
        vfs::assertAccepted(fileSystem_, folder, "write to a file");
        return folders_.emplace(folder, run_.take(folder)).first->second;
    }

    const vfs::FileSystem& fileSystem_;
    vfs::RunFolders& run_;
    std::map<std::string, vfs::RunFolders::Lease> folders_;
};

// The paths of one sprite's frames: their names are numbered and padded
// after the frame count its header states.
struct FramePaths {
    std::string outputDirectory;
    std::string prefix;
    std::optional<std::int32_t> numberPadding;
    std::size_t count = 0;

    std::string of(std::size_t index) const {
        return paths().combine(outputDirectory, frameImageName(prefix, index, count, numberPadding));
    }
    // The name of() ends in, without its folder.
    std::string nameOf(std::size_t index) const { return paths().getLastPathComponent(of(index)).value_or(""); }
};

// A frame once encoded: where its PNG waits in the sprite's spool, or the
// reason it has none.
struct SpooledFrame {
    vfs::Spool::Piece png;
    // It could not be encoded (an empty frame).
    std::exception_ptr encodeFailure;
    // It could not be encoded for want of memory. Such a failure is not kept:
    // once the heap is full each comes from the C++ runtime's small reserve
    // for failures, and one kept for each of a sprite's thousands of frames
    // would use it all up and end the process.
    bool encodeRanOutOfMemory = false;
    // Its PNG could not be added to the spool (nor, for the first frames, the
    // spool be made).
    std::exception_ptr writeFailure;
};

// A sprite's frames, encoded, waiting to be written.
struct SpooledFrames {
    std::vector<SpooledFrame> frames;
    std::unique_ptr<vfs::Spool> spool;
};

// Encodes frames to PNG as the reader hands them on, and adds each PNG to
// the sprite's spool, a file with no name in the frames' folder, as soon as
// it is made. A window of decoded frames (twice the worker count) is encoded
// and spooled at once on the worker pool; each frame is dropped once encoded
// and its PNG once spooled, so what a sprite holds in memory never exceeds
// its window, whatever its frame count. Under a memory limit a window also
// holds no more pixels than fit in the work memory the limit leaves when it
// begins (each counted with what its encoding takes), and at least one
// frame. Nothing is written under a name here (see writeFrames): a sprite
// that fails later leaves no frame, and one whose run is killed leaves
// nothing of its spool.
class FrameEncoder {
public:
    FrameEncoder(OutputFolders& folders, FramePaths paths)
        : window_(static_cast<std::size_t>(std::max(1, ::ziredoro::common::coroutines::backgroundThreadCount() * 2))),
          folders_(folders),
          paths_(std::move(paths)) {
        pending_.reserve(window_);
    }

    // Frame after frame, in order, with the count the header states.
    void add(std::int32_t count, platform::Bitmap&& frame) {
        paths_.count = static_cast<std::size_t>(std::max(count, 0));
        if (pending_.empty()) windowPixels_ = platform::inFlightUnderLimits(SIZE_MAX, BYTES_PER_WINDOW_PIXEL);
        pendingPixels_ += frame.size();
        pending_.push_back(std::move(frame));
        if (pending_.size() == window_ || pendingPixels_ >= windowPixels_) encodePending();
    }

    SpooledFrames finish() {
        encodePending();
        return {std::move(spooled_), std::move(spool_)};
    }

    const FramePaths& paths() const { return paths_; }

    // Why the frames' folder could not be taken, if so; the frames were then
    // neither encoded nor written.
    std::exception_ptr folderFailure() const { return folderFailure_; }

private:
    // The frames' folder, taken from the run's folders before the first of
    // them is spooled, and the spool made in it: on this thread, as the
    // encoding on the pool only adds to the spool. A failure to take the
    // folder is kept for the end of the sprite: a broken sprite says so
    // first, as before anything is written. One to make the spool is the
    // first frame's failure to be written.
    void takeFolder() {
        if (folderTaken_) return;
        folderTaken_ = true;
        const vfs::OutputFolder* folder = nullptr;
        try {
            folder = &folders_.folderOf(paths_.of(0));
        } catch (...) {
            folderFailure_ = std::current_exception();
            return;
        }
        try {
            spool_ = folder->spool(paths_.nameOf(0));
        } catch (...) {
            spoolFailure_ = std::current_exception();
        }
        platform::stopPointForTesting(platform::STOP_FRAMES_FOLDER_TAKEN);
    }

    // Encodes and spools one frame of the window. A frame after one that
    // could not be spooled is not even encoded: the sprite's files stop
    // there.
    void encodeOne(std::size_t start, std::size_t slot) {
        const std::size_t index = start + slot;
        platform::Bitmap frame = std::move(pending_[slot]);
        if (index > stopsAt_.load()) return;
        SpooledFrame& out = spooled_[index];
        std::vector<std::uint8_t> png;
        try {
            png = platform::image::encodePng(frame);
        } catch (...) {
            if (::ziredoro::common::coroutines::ranOutOfMemory(std::current_exception())) {
                out.encodeRanOutOfMemory = true;
            } else {
                out.encodeFailure = std::current_exception();
            }
            return;
        }
        // Dropped as soon as it is encoded, not at the end of the window.
        frame = platform::Bitmap();
        try {
            if (!spool_) std::rethrow_exception(spoolFailure_);
            out.png = spool_->add(paths_.nameOf(index), png);
        } catch (...) {
            out.writeFailure = std::current_exception();
            std::size_t stops = stopsAt_.load();
            while (index < stops && !stopsAt_.compare_exchange_weak(stops, index)) {
            }
        }
    }

    void encodePending() {
        if (pending_.empty()) return;
        takeFolder();
        if (!folderFailure_) {
            const std::size_t start = spooled_.size();
            spooled_.resize(start + pending_.size());
            if (pending_.size() == 1) {
                encodeOne(start, 0);
            } else {
                // Isolated: while this thread waits for its frames it runs
                // only them, never another file's task (which would hold
                // that file's frames in memory too).
                tbb::this_task_arena::isolate([&] {
                    ::ziredoro::common::coroutines::mapAsync(std::views::iota(std::size_t{0}, pending_.size()),
                                                             [&](std::size_t slot) { encodeOne(start, slot); });
                });
            }
            platform::stopPointForTesting(platform::STOP_FRAMES_WINDOW_WRITTEN);
        }
        pending_.clear();
        pendingPixels_ = 0;
    }

    // A frame in the window: its pixels, its filtered rows and the deflate
    // output while it is encoded, and its PNG until it is spooled.
    static constexpr std::size_t BYTES_PER_WINDOW_PIXEL = 16;

    const std::size_t window_;
    OutputFolders& folders_;
    FramePaths paths_;
    bool folderTaken_ = false;
    std::exception_ptr folderFailure_;
    std::unique_ptr<vfs::Spool> spool_;
    std::exception_ptr spoolFailure_;
    std::size_t windowPixels_ = SIZE_MAX;
    std::size_t pendingPixels_ = 0;
    std::vector<platform::Bitmap> pending_;
    std::vector<SpooledFrame> spooled_;
    // The first frame that could not be spooled, as far as known.
    std::atomic<std::size_t> stopsAt_{SIZE_MAX};
};

// Writes a sprite's frames from its spool, in frame order, once the whole
// sprite has decoded, each as any file is written (a temporary file renamed
// onto its name), so that no more than one of them is ever on its way. A
// frame that could not be encoded (an empty one) is reported and skipped,
// and the others are still written under their own numbers; a frame that
// could not be spooled or written stops the file there, as the disk is
// unlikely to take the next one: the frames before it are written, it and
// the later ones not. Every frame not written is reported, the last through
// the file's failure.
//
// The failures of the encoding are all known before anything is logged or
// written: a sprite that fails there leaves no frame. Only a write that
// fails (a full disk, a folder that can no longer be written to or that
// appeared at the name) is found later, with the frames before it in place:
// the file then stops at that frame, and the failures after it are not
// reported.
void writeFrames(OutputFolders& folders, SpooledFrames& spooled, const FramePaths& paths) {
    std::vector<SpooledFrame>& frames = spooled.frames;
    struct Failure {
        std::size_t index;
        std::string text;
        // It ran out of memory, as its kind tells (never its text, which
        // may quote a name that says so).
        bool forMemory;
    };
    std::vector<Failure> failures;
    // The frames before it are written.
    std::size_t end = frames.size();
    std::exception_ptr exitRequest;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].encodeRanOutOfMemory) {
            failures.push_back({i, failedImageText(i, paths.of(i), "Error", "out of memory"), true});
            continue;
        }
        if (frames[i].encodeFailure) {
            failures.push_back({i, failedImageText(i, paths.of(i), frames[i].encodeFailure), false});
            continue;
        }
        if (const std::exception_ptr failure = frames[i].writeFailure) {
            end = i;
            try {
                std::rethrow_exception(failure);
            } catch (const app::AppRequestTermination&) {
                exitRequest = failure;
            } catch (...) {
                failures.push_back(
                    {i, failedImageText(i, paths.of(i), failure), ::ziredoro::common::coroutines::ranOutOfMemory(failure)});
            }
            break;
        }
    }

    // A first attempt that ran out of memory is done again alone: nothing of
    // it is reported, and it writes nothing the second attempt would not
    // (the frames before a write that ran out of memory, which the second
    // attempt writes again with the same bytes).
    const bool mayBeDoneAgain = ::ziredoro::common::coroutines::mayBeDoneAgainAlone();
    if (mayBeDoneAgain) {
        for (const Failure& failure : failures)
            if (failure.forMemory) throw std::bad_alloc();
        if (::ziredoro::common::coroutines::ranOutOfMemory(exitRequest)) throw std::bad_alloc();
    }

    bool firstInPlace = true;
    for (std::size_t i = 0; i < end; ++i) {
        if (frames[i].encodeFailure || frames[i].encodeRanOutOfMemory) continue;
        const vfs::Spool::Piece png = frames[i].png;
        try {
            folders.write(paths.of(i), vfs::ProduceBytes([&](const vfs::PutBytes& put) { spooled.spool->read(png, put); }));
        } catch (const app::AppRequestTermination&) {
            throw;
        } catch (...) {
            if (mayBeDoneAgain && ::ziredoro::common::coroutines::ranOutOfMemory(std::current_exception())) {
                throw std::bad_alloc();
            }
            while (!failures.empty() && failures.back().index > i) failures.pop_back();
            failures.push_back({i, failedImageText(i, paths.of(i), std::current_exception()), false});
            exitRequest = nullptr;
            break;
        }
        // Written: its disk space in the spool is no longer needed.
        spooled.spool->release(png);
        if (firstInPlace) platform::stopPointForTesting(platform::STOP_FIRST_FRAME_IN_PLACE);
        firstInPlace = false;
    }
    if (exitRequest) std::rethrow_exception(exitRequest);
    if (failures.empty()) return;
    for (std::size_t i = 0; i + 1 < failures.size(); ++i) log::Log::e(failures[i].text);
    exitNativeWithError(1004, failures.back().text);
}

}  // namespace

std::optional<util::SpriteType> readerTypeOf(const std::string& path) {
    const std::string extension = asciiLower(paths().getExtension(path).value_or(""));
    if (extension == "back") return util::SpriteType::BLK;
    for (const std::string_view known : ALL_SPRITE_FILE_EXTENSIONS) {
        if (extension == known) return util::SpriteType::fromString(extension);
    }
    return std::nullopt;
}

std::string failureKind(const std::exception& failure) {
    if (dynamic_cast<const std::bad_alloc*>(&failure) != nullptr) return "Error";  // "Error: out of memory"
    const std::string name = ::ziredoro::common::util::shownClassName(failure);
    return asciiLower(name) == "exception" ? "Error" : name;
}

std::string failureKind(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return failureKind(e);
    } catch (...) {
        return "Error";
    }
}

std::string failureMessage(const std::exception& failure) {
    return ::ziredoro::common::util::messageOf(failure).value_or("null");
}

std::string failureMessage(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return failureMessage(e);
    } catch (...) {
        return "null";
    }
}

std::string frameImageName(const std::string& prefix, std::size_t index, std::size_t frameCount,
                           std::optional<std::int32_t> numberPadding) {
    const std::int32_t requested = std::min(numberPadding.value_or(2), MAX_NUMBER_PADDING);
    const std::size_t width = std::max(requested > 0 ? static_cast<std::size_t>(requested) : std::size_t{0},
                                       decimalDigits(frameCount));
    const std::string number = std::to_string(index);
    std::string name = prefix;
    if (number.size() < width) name.append(width - number.size(), '0');
    name += number;
    name += ".png";
    return name;
}

void parseFile(const vfs::FileSystem& fileSystem, vfs::RunFolders& outputFolders, const std::string& spriteFile,
               const std::string& outputDirectory,
               const std::string& prefix, bool stitch, bool keepBlack, MultilineProgressLogger* progress,
               std::optional<std::int32_t> numberPadding,
               const std::optional<util::PaletteTransform>& paletteTransform,
               const std::optional<std::string>& displayNameOverride) {
    platform::stopPointForTesting(platform::STOP_BEFORE_READING_INPUTS);
    if (!fileSystem.fileExists(spriteFile)) {
        exitNativeWithError(2, [&] { return "Error 2: File '" + shownName(spriteFile) + "' does not exist"; });
    }

    // Under a memory limit one sprite at a time is read before it holds its
    // pixels, and its file is counted before it is read (see WorkBudget): a
    // sprite waiting for those being parsed holds nothing, and one that
    // waits with its file read has it counted.
    ::ziredoro::common::coroutines::WorkBudget& inFlight = spritesInFlight();
    std::unique_lock<std::mutex> readTurn = inFlight.readTurn();
    std::optional<::ziredoro::common::coroutines::WorkBudget::Hold> room;
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    try {
        if (inFlight.limited()) {
            if (const std::optional<std::int64_t> size = fileSystem.fileSize(spriteFile)) {
                room.emplace(inFlight, inFlight.pixelsOfBytes(*size));
            }
        }
        bytes = std::make_shared<const std::vector<std::uint8_t>>(fileSystem.read(spriteFile));
    } catch (const app::AppRequestTermination&) {
        throw;
    } catch (const std::exception& failure) {
        exitNativeWithError(1008, [&] {
            return "Error 1008: Failed to read file '" + shownName(spriteFile) + "'; Error: " + failureMessage(failure) +
                   "\n" + traceText(failure, spriteFile);
        });
    }

    if (inFlight.limited()) {
        inFlight.holdAtLeast(room, std::max(inFlight.pixelsOfBytes(static_cast<std::int64_t>(bytes->size())),
                                            declaredPixelsOf(spriteFile, *bytes)));
    }
    if (readTurn.owns_lock()) readTurn.unlock();

    if (!paths().isAbsolute(outputDirectory)) {
        exitNativeWithError(1004, std::string("Error 1004: Output directory path must be absolute"));
    }
    // The folder is made only when the first output is written, so that a
    // sprite that cannot be read leaves nothing behind.
    OutputFolders folders(fileSystem, outputFolders);
    const auto folderFailed = [&](const std::exception& failure) {
        exitNativeWithError(1004, [&] { return "Error 1004: " + failureMessage(failure); });
    };

    const std::optional<std::string> extension = paths().getExtension(spriteFile);
    const std::optional<std::string> upperExtension =
        extension ? std::optional<std::string>(asciiUpper(*extension)) : std::nullopt;
    const std::string displayName =
        displayNameOverride ? *displayNameOverride : paths().getLastPathComponent(spriteFile).value_or("???");
    const util::ProgressCallback callback = progress ? progress->getCallback(displayName) : util::ProgressCallback();

    if (stitch) {
        cli::stitch(
            [&](const std::string& outputPath, const vfs::ProduceBytes& png) {
                platform::stopPointForTesting(platform::STOP_TAKING_STITCHED_FOLDER);
                try {
                    folders.folderOf(outputPath);
                } catch (const app::AppRequestTermination&) {
                    throw;
                } catch (const vfs::IOWriteException& failure) {
                    folderFailed(failure);
                }
                platform::stopPointForTesting(platform::STOP_STITCHED_FOLDER_TAKEN);
                folders.write(outputPath, png);
            },
            bytes, spriteFile, upperExtension, outputDirectory, prefix, progress, displayName, callback);
    }

    // Each frame goes into the sprite's spool as soon as it is encoded, but
    // nothing is written under a name until the whole sprite has decoded: a
    // broken sprite leaves no file behind (its spool goes as its failure
    // passes, before its folders are let go).
    FrameEncoder encoder(folders, FramePaths{outputDirectory, prefix, numberPadding});
    {
        // Only the reader holds the bytes from here, and lets them go when it
        // closes.
        auto stream = std::make_shared<io::bytes::MemoryByteStreamReader>(std::move(bytes));
        stream->readAtCurrentPosition([](io::bytes::ByteStreamReaderEx& cursor) { cursor.setPosition(0); });
        std::unique_ptr<SpriteFile> reader =
            openReader(stream, spriteFile, keepBlack, paletteTransform, callback);
        stream.reset();
        reader->decodeEach(
            [&](std::int32_t, std::int32_t count, platform::Bitmap&& frame) { encoder.add(count, std::move(frame)); });
    }
    SpooledFrames frames = encoder.finish();

    if (const std::exception_ptr failure = encoder.folderFailure()) {
        try {
            std::rethrow_exception(failure);
        } catch (const app::AppRequestTermination&) {
            throw;
        } catch (const vfs::IOWriteException& folderFailure) {
            folderFailed(folderFailure);
        }
    }
    writeFrames(folders, frames, encoder.paths());

    if (progress) {
        progress->setMessageAndRedraw(displayName, std::string("Parsed sprite"));
    } else if (!app::mIsCLIPointer.load()) {
        log::Log::i(false, [&] { return "Parsed all images in sprite " + shownName(shortName(spriteFile)); });
    }
}

}  // namespace ziredoro::dededidid::sprite::cli
