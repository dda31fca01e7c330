#include <algorithm>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <ranges>
#include <span>
#include <string>
#include <utility>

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
};

// A frame of a window once encoded: its PNG, or why it has none.
struct EncodedFrame {
    std::vector<std::uint8_t> png;
    // It could not be encoded (an empty frame).
    std::exception_ptr failure;
    // It could not be encoded for want of memory. Such a failure is not kept:
    // once the heap is full each comes from the C++ runtime's small reserve
    // for failures, and one kept for each of a sprite's thousands of frames
    // would use it all up and end the process.
    bool ranOutOfMemory = false;
    // It has been encoded (or found not to be needed).
    bool ready = false;
};

// Thrown through the reader to end a sprite's decoding once one of its
// frames could not be written: the disk is unlikely to take the next one.
struct FramesStopped {};

// Encodes a sprite's frames to PNG as the reader hands them on, and writes
// them under their names, a window at a time: the window's frames are
// encoded at once on the worker pool (each frame's pixels dropped as soon as
// it is encoded), and each is written as soon as it and the frames before it
// are encoded, one after the other in frame order, each as any file is
// written (a temporary file renamed onto its name), by whichever thread
// finished the frame whose turn it is. So what a sprite holds in memory never
// exceeds its window, whatever its frame count, at most one of its files is
// on its way at any moment, and it needs of the disk only the room of its
// frames. A window is twice the worker count; under a memory limit it also
// holds no more pixels than fit in the work memory the limit leaves when it
// begins (each counted with what its encoding takes), and at least one
// frame.
//
// Nothing is written before the whole sprite is known to decode: before the
// first window of a sprite with more frames is encoded, `checkWhole` decodes
// the whole sprite once (each frame dropped as it comes), so that a broken
// sprite fails with no frame written. A sprite whose frames all fit in its
// first window has all of them decoded before it writes one, and is not
// decoded twice.
//
// A frame that could not be encoded (an empty one) is reported and skipped,
// and the others are still written under their own numbers; a frame that
// could not be written, or not be made for want of memory, stops the file
// there (FramesStopped): the frames before it are in place, it and the later
// ones are not. Every frame not written is reported by report(), the last
// through the file's failure.
//
// What is put in place is kept in `inPlace` as it goes, for a second attempt
// should this one run out of memory beside other files: that attempt starts
// where this one stopped, with the lines of the frames it skipped, and
// neither encodes nor writes the frames before (they are in place, with the
// same bytes it would write).
class PngFrames {
public:
    PngFrames(OutputFolders& folders, FramePaths paths, FramesInPlace& inPlace,
              std::function<void(std::size_t frames)> checkWhole)
        : window_(static_cast<std::size_t>(std::max(1, ::ziredoro::common::coroutines::backgroundThreadCount() * 2))),
          mayBeDoneAgain_(::ziredoro::common::coroutines::mayBeDoneAgainAlone()),
          folders_(folders),
          paths_(std::move(paths)),
          inPlace_(inPlace),
          alreadyInPlace_(inPlace.frames),
          checkWhole_(std::move(checkWhole)),
          // Frames were put in place only once the sprite was known to
          // decode. Checking it again would hold the window's frames, which
          // now start later in the sprite, beside a second decoding of them.
          checked_(alreadyInPlace_ > 0) {
        for (const std::string& text : inPlace.failures) failures_.push_back({text, false});
        pending_.reserve(window_);
    }

    // Frame after frame, in order, with the count the header states.
    void add(std::int32_t count, platform::Bitmap&& frame) {
        paths_.count = static_cast<std::size_t>(std::max(count, 0));
        if (received_ < alreadyInPlace_) {
            ++received_;
            return;
        }
        if (pending_.empty()) windowPixels_ = platform::inFlightUnderLimits(SIZE_MAX, BYTES_PER_WINDOW_PIXEL);
        pendingPixels_ += frame.size();
        pending_.push_back(std::move(frame));
        ++received_;
        if (pending_.size() == window_ || pendingPixels_ >= windowPixels_) writePending();
    }

    // The frames still waiting, once the reader has handed on the last.
    void finish() { writePending(); }

    // Logs every frame that was not written but the last, and ends the file
    // with that one's failure; nothing when every frame was written.
    void report() const {
        if (failures_.empty()) return;
        for (std::size_t i = 0; i + 1 < failures_.size(); ++i) log::Log::e(failures_[i].text);
        // Its kind goes with the request, so that a sprite that ran out of
        // memory is known for it (never by the line, which names a file).
        const bool forMemory =
            std::any_of(failures_.begin(), failures_.end(), [](const Failure& failure) { return failure.forMemory; });
        exitNativeWithError(1004, failures_.back().text, forMemory ? std::make_exception_ptr(std::bad_alloc()) : nullptr);
    }

private:
    struct Failure {
        std::string text;
        // It ran out of memory, as its kind tells (never its text, which
        // may quote a name that says so).
        bool forMemory;
    };

    // One frame of the window encoded, then offered for its turn. A frame
    // after one that stopped the file is not even encoded.
    void encodeOne(std::size_t slot) {
        platform::Bitmap frame = std::move(pending_[slot]);
        EncodedFrame encoded;
        if (!stopped()) {
            try {
                encoded.png = platform::image::encodePng(frame);
            } catch (...) {
                if (::ziredoro::common::coroutines::ranOutOfMemory(std::current_exception())) {
                    encoded.ranOutOfMemory = true;
                } else {
                    encoded.failure = std::current_exception();
                }
            }
        }
        // Dropped before the frame waits for its turn.
        frame = platform::Bitmap();
        std::unique_lock lock(mutex_);
        encoded.ready = true;
        slots_[slot] = std::move(encoded);
        writeInTurn(lock);
    }

    bool stopped() {
        const std::lock_guard lock(mutex_);
        return ended_ || thrown_;
    }

    // Writes the frames whose turn has come, in order, unless another thread
    // is doing so: this thread then writes, the lock let go while it does,
    // until the next frame is not encoded yet.
    void writeInTurn(std::unique_lock<std::mutex>& lock) {
        if (writing_) return;
        writing_ = true;
        while (!ended_ && !thrown_ && next_ < slots_.size() && slots_[next_].ready) {
            EncodedFrame frame = std::move(slots_[next_]);
            const std::size_t index = start_ + next_;
            lock.unlock();
            std::exception_ptr thrown;
            bool ends = false;
            try {
                ends = !writeOne(index, frame);
            } catch (...) {
                thrown = std::current_exception();
            }
            lock.lock();
            thrown_ = thrown;
            ended_ = ends;
            ++next_;
        }
        writing_ = false;
    }

    // Writes one frame, or records why it is not written; false when the
    // file ends at it. Throws what ends the file at once: an exit request
    // (a folder that cannot be taken), or, in a first attempt that ran out
    // of memory, std::bad_alloc (nothing of it is reported, and it writes
    // nothing more: the second attempt goes on from the frames in place).
    bool writeOne(std::size_t index, EncodedFrame& frame) {
        if (frame.ranOutOfMemory) {
            if (mayBeDoneAgain_) throw std::bad_alloc();
            failures_.push_back({failedImageText(index, paths_.of(index), "Error", "out of memory"), true});
            return false;
        }
        if (frame.failure) {
            failures_.push_back({failedImageText(index, paths_.of(index), frame.failure), false});
            inPlace_.failures.push_back(failures_.back().text);
            inPlace_.frames = index + 1;
            return true;
        }
        takeFolder();
        try {
            folders_.write(paths_.of(index), std::span<const std::uint8_t>(frame.png));
        } catch (const app::AppRequestTermination&) {
            if (mayBeDoneAgain_ && ::ziredoro::common::coroutines::ranOutOfMemory(std::current_exception())) {
                throw std::bad_alloc();
            }
            throw;
        } catch (...) {
            const bool forMemory = ::ziredoro::common::coroutines::ranOutOfMemory(std::current_exception());
            if (mayBeDoneAgain_ && forMemory) throw std::bad_alloc();
            failures_.push_back({failedImageText(index, paths_.of(index), std::current_exception()), forMemory});
            return false;
        }
        inPlace_.frames = index + 1;
        if (!firstInPlace_) platform::stopPointForTesting(platform::STOP_FIRST_FRAME_IN_PLACE);
        firstInPlace_ = true;
        return true;
    }

    // The frames' folder, taken from the run's folders just before the first
    // of them is written, so that a sprite's folder is made with its first
    // frame.
    void takeFolder() {
        if (folderTaken_) return;
        try {
            folders_.folderOf(paths_.of(0));
        } catch (const app::AppRequestTermination&) {
            throw;
        } catch (const vfs::IOWriteException& failure) {
            exitNativeWithError(1004, "Error 1004: " + failureMessage(failure), std::current_exception());
        }
        folderTaken_ = true;
        platform::stopPointForTesting(platform::STOP_FRAMES_FOLDER_TAKEN);
    }

    void writePending() {
        if (pending_.empty()) return;
        if (received_ < paths_.count && !checked_) {
            checkWhole_(paths_.count);
            platform::stopPointForTesting(platform::STOP_FRAMES_CHECKED);
        }
        checked_ = true;
        start_ = received_ - pending_.size();
        slots_.clear();
        slots_.resize(pending_.size());
        next_ = 0;
        if (pending_.size() == 1 || pendingPixels_ < PARALLEL_FROM_PIXELS) {
            for (std::size_t slot = 0; slot < pending_.size(); ++slot) encodeOne(slot);
        } else {
            // Isolated: while this thread waits for its frames it runs only
            // them, never another file's task (which would hold that file's
            // frames in memory too).
            tbb::this_task_arena::isolate([&] {
                ::ziredoro::common::coroutines::mapAsync(std::views::iota(std::size_t{0}, pending_.size()),
                                                         [&](std::size_t slot) { encodeOne(slot); });
            });
        }
        pending_.clear();
        pendingPixels_ = 0;
        if (thrown_) std::rethrow_exception(thrown_);
        if (ended_) throw FramesStopped();
    }

    // A frame in the window: its pixels, its filtered rows and the deflate
    // output while it is encoded, and its PNG until it is written.
    static constexpr std::size_t BYTES_PER_WINDOW_PIXEL = 16;
    // Below this many pixels a window is encoded and written on this thread:
    // handing its frames to the pool would cost more than it saves (a
    // sprite of thousands of tiny frames woke the pool's threads for every
    // window of a few of them).
    static constexpr std::size_t PARALLEL_FROM_PIXELS = 16384;

    const std::size_t window_;
    // Whether this is a first attempt that is done again alone should it run
    // out of memory (told on this thread: the frames are written on others).
    const bool mayBeDoneAgain_;
    OutputFolders& folders_;
    FramePaths paths_;
    // Touched only by the thread that writes.
    FramesInPlace& inPlace_;
    // The frames an earlier attempt put in place, which this one skips.
    const std::size_t alreadyInPlace_;
    const std::function<void(std::size_t)> checkWhole_;
    bool checked_;
    std::size_t windowPixels_ = SIZE_MAX;
    std::size_t pendingPixels_ = 0;
    // The frames handed on so far.
    std::size_t received_ = 0;
    std::vector<platform::Bitmap> pending_;
    // The window being encoded and written: its first frame's index, and the
    // frames as they are encoded.
    std::size_t start_ = 0;
    // Guards what follows while a window is encoded; a thread that writes
    // lets it go while it writes.
    std::mutex mutex_;
    std::vector<EncodedFrame> slots_;
    // The window's frame whose turn it is.
    std::size_t next_ = 0;
    // Whether a thread writes the window's frames.
    bool writing_ = false;
    // The file ended at a frame that could not be written, or at a failure
    // to throw on this thread.
    bool ended_ = false;
    std::exception_ptr thrown_;
    // Touched only by the thread that writes.
    bool folderTaken_ = false;
    bool firstInPlace_ = false;
    std::vector<Failure> failures_;
};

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
               const std::optional<util::PaletteTransform>& paletteTransform, FramesInPlace& inPlace,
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
        // The failure goes with the request: a read that ran out of memory
        // beside other files is done again alone.
        exitNativeWithError(1008,
                            "Error 1008: Failed to read file '" + shownName(spriteFile) +
                                "'; Error: " + failureMessage(failure) + "\n" + traceText(failure, spriteFile),
                            std::current_exception());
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
        exitNativeWithError(1004, "Error 1004: " + failureMessage(failure), std::current_exception());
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

    // A reader of the sprite's bytes, from their start.
    const auto readerOf = [&](std::shared_ptr<const std::vector<std::uint8_t>> held,
                              const util::ProgressCallback& reporting) {
        auto stream = std::make_shared<io::bytes::MemoryByteStreamReader>(std::move(held));
        stream->readAtCurrentPosition([](io::bytes::ByteStreamReaderEx& cursor) { cursor.setPosition(0); });
        return openReader(stream, spriteFile, keepBlack, paletteTransform, reporting);
    };
    // The whole sprite decoded once more, before the first of its frames is
    // written, each frame dropped as it comes: a broken sprite fails there
    // and leaves no frame. A sprite of many pixels has its frames decoded in
    // parts side by side on the pool, a part (of a mebipixel or more) for
    // each thread at most, each part by a reader of its own, which holds
    // the whole frame table (under a memory limit in one part: it holds one
    // frame beside the window); the failure reported is that of the first
    // frame that fails, as one reader would meet it. The bytes are kept for
    // it until then (or until the frames have all been handed on), and
    // otherwise held by the reader alone, which lets them go when it closes.
    std::shared_ptr<const std::vector<std::uint8_t>> forCheck = bytes;
    const std::int64_t spritePixels = declaredPixelsOf(spriteFile, *bytes);
    PngFrames frames(folders, FramePaths{outputDirectory, prefix, numberPadding}, inPlace, [&](std::size_t count) {
        const std::shared_ptr<const std::vector<std::uint8_t>> held = std::exchange(forCheck, nullptr);
        constexpr std::int64_t PIXELS_PER_PART = std::int64_t{1} << 20;
        const std::size_t parts =
            platform::underMemoryLimits()
                ? 1
                : std::clamp<std::size_t>(
                      std::min(static_cast<std::size_t>(spritePixels / PIXELS_PER_PART),
                               static_cast<std::size_t>(::ziredoro::common::coroutines::backgroundThreadCount())),
                      1, count);
        std::vector<std::exception_ptr> failures(parts);
        const auto checkPart = [&](std::size_t part) {
            try {
                readerOf(held, util::ProgressCallback())
                    ->decodeRange(part * count / parts, (part + 1) * count / parts,
                                  [](std::int32_t, std::int32_t, platform::Bitmap&&) {});
            } catch (...) {
                failures[part] = std::current_exception();
            }
        };
        if (parts == 1) {
            checkPart(0);
        } else {
            tbb::this_task_arena::isolate([&] {
                ::ziredoro::common::coroutines::mapAsync(std::views::iota(std::size_t{0}, parts), checkPart);
            });
        }
        for (const std::exception_ptr& failure : failures)
            if (failure) std::rethrow_exception(failure);
    });
    try {
        readerOf(std::exchange(bytes, nullptr), callback)
            ->decodeEach([&](std::int32_t, std::int32_t count, platform::Bitmap&& frame) {
                frames.add(count, std::move(frame));
            });
        forCheck.reset();
        frames.finish();
    } catch (const FramesStopped&) {
    }
    frames.report();

    if (progress) {
        progress->setMessageAndRedraw(displayName, std::string("Parsed sprite"));
    } else if (!app::mIsCLIPointer.load()) {
        log::Log::i(false, [&] { return "Parsed all images in sprite " + shownName(shortName(spriteFile)); });
    }
}

}  // namespace ziredoro::dededidid::sprite::cli
