#include "dededidid/sprite/cli/ConvertSpriteRun.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <string>
#include <utility>

#include <oneapi/tbb/collaborative_call_once.h>
#include <oneapi/tbb/task_group.h>

#include "app/Exit.h"
#include "cli/Prompts.h"
#include "common/coroutines/MapAsync.h"
#include "common/util/ClassName.h"
#include "common/util/PathUtil.h"
#include "common/util/ShownText.h"
#include "common/util/StringUtil.h"
#include "dededidid/sprite/cli/CliUtil.h"
#include "dededidid/sprite/converter/SpriteConverter.h"
#include "dededidid/sprite/parsers/SpriteParser.h"
#include "io/bytes/ByteStreamReader.h"
#include "log/Log.h"
#include "platform/Memory.h"
#include "vfs/Overwrite.h"
#include "vfs/UnpackPaths.h"

namespace ziredoro::dededidid::sprite::cli {

using app::AppRequestTerminationOK;
using app::exitNativeOk;
using app::exitNativeWithError;
using log::Log;
using ::ziredoro::common::util::asciiLower;
using ::ziredoro::common::util::shownName;
using util::SpriteType;
using GameVariant = ::ziredoro::dededidid::common::structs::GameVariant;

namespace {

const ::ziredoro::common::util::PathUtil& paths() { return ::ziredoro::common::util::PathUtil::host(); }

// " with error: <message>" when the failure carries a message that is not
// blank, else nothing.
std::string withError(const std::exception& e) {
    const std::optional<std::string> message = ::ziredoro::common::util::messageOf(e);
    if (!message || ::ziredoro::common::util::isBlank(*message)) return "";
    return " with error: " + *message;
}

std::optional<util::PaletteTransform> paletteTransformFor(const ConvertSpriteTask& task, SpriteType toType) {
    if (!task.swap && !task.rotation && !task.tint && !task.transformTarget) return std::nullopt;
    return recolouring(task.transformTarget.value_or(defaultVariantFor(toType)), task.tint, task.swap, task.rotation);
}

std::string failureSummary(const ConvertSpriteOptions& options) {
    std::string text = "Error 1: Failed to convert (" + std::to_string(options.failed.size()) + "/" +
                       std::to_string(options.filesCount()) + ") files:\n\t -";
    for (std::size_t i = 0; i < options.failed.size(); ++i) {
        if (i > 0) text += "\n\t- ";
        text += shownName(options.failed[i]);
    }
    return text;
}

// Applies the overwrite decision at the rename. `write(replace)` puts the
// bytes in place, replacing an output only with `replace`, and answers none
// when it failed. An output that appeared after the decision (none was there
// then) is asked about now, as one that was there before would have been:
// under -x, or without consent, it is kept and the file counts as skipped.
// False when the write failed.
template <class Write>
bool placeOutput(const ConvertSpriteOptions& options, const std::string& outputPath, bool replace, Write&& write) {
    std::optional<vfs::WriteOutcome> outcome = write(replace);
    if (outcome == vfs::WriteOutcome::EXISTS && !replace && vfs::overwrite(options.shouldWrite(outputPath))) {
        outcome = write(true);
    }
    return outcome.has_value();
}

// Writes an input that needs no conversion straight to its output, through a
// temporary file so that a failed write never damages an existing output.
// False (after the "Failed to write bytes: " line) when the write failed.
bool copyUnchanged(const ConvertSpriteOptions& options, const std::string& outputPath,
                   const std::vector<std::uint8_t>& bytes, bool replace) {
    return placeOutput(options, outputPath, replace, [&](bool replacing) -> std::optional<vfs::WriteOutcome> {
        try {
            return vfs::writeFileAtomicIn(*options.fs, options.outputFolder, outputPath, bytes, replacing);
        } catch (const ::ziredoro::Exception& e) {
            Log::e("Failed to write bytes: " + ::ziredoro::common::util::describe(e));
            return std::nullopt;
        }
    });
}

// The input type a file's extension names; none when it names no type.
std::optional<SpriteType> inputType(const std::string& inputFileName) {
    const std::optional<std::string> extension = paths().getExtension(inputFileName);
    try {
        return SpriteType::fromString(extension.value_or(""));
    } catch (const ::ziredoro::Exception&) {
        return std::nullopt;
    }
}

// --- Work ahead ----------------------------------------------------------------
//
// While the files are asked about, written and logged one after another in
// input order, the files after the one at hand are read and converted on the
// worker pool. That work stays in memory: nothing is written, logged or asked
// for a file before its turn, so a run that ends at one file leaves every
// later file as it was.

using ::ziredoro::common::coroutines::backgroundThreadCount;

// How many files past the one at hand may be read and converted: enough to
// keep every worker busy while the files are written one by one.
std::int32_t aheadWindow() { return std::max(2, backgroundThreadCount() * 2); }

// What the conversions worked out ahead may hold together, counted in the
// pixels their headers declare (a decoded pixel takes 4 bytes, the input, the
// written sprite and the writer's own buffers up to about 8 more): 32 Mi
// pixels, some 400 MiB at the most. Sprites of ordinary sizes never meet it; of large
// backgrounds a few are converted at once. A file beyond it waits for its
// turn or for room; a file larger than this on its own is converted alone,
// as it would be without any work ahead.
constexpr std::int64_t AHEAD_PIXELS = std::int64_t{32} << 20;
// A header may declare far more than any file holds; counted at most this,
// so that sums never overflow.
constexpr std::int64_t MAX_COUNTED_PIXELS = std::int64_t{1} << 48;

class PixelBudget {
public:
    // Takes `pixels` when they fit beside what is taken, or when nothing is.
    bool tryTake(std::int64_t pixels) {
        std::int64_t held = held_.load(std::memory_order_relaxed);
        do {
            if (held != 0 && pixels > AHEAD_PIXELS - held) return false;
        } while (!held_.compare_exchange_weak(held, held + pixels, std::memory_order_relaxed));
        return true;
    }
    // Takes them whether they fit or not: for the file whose turn it is.
    void take(std::int64_t pixels) { held_.fetch_add(pixels, std::memory_order_relaxed); }
    void give(std::int64_t pixels) { held_.fetch_sub(pixels, std::memory_order_relaxed); }

private:
    std::atomic<std::int64_t> held_{0};
};

// One input as worked out ahead of its turn. The read step and the convert
// step each run once, on whichever thread comes first: a worker ahead of
// time, or the run itself when the file's turn has come (then it waits for a
// worker already at it, or runs the step itself).
struct AheadFile {
    tbb::collaborative_once_flag readOnce;
    tbb::collaborative_once_flag convertOnce;
    // Set at the end of a read step that read the file but took no room to
    // convert it: the run may find room later.
    std::atomic<bool> waitingForRoom{false};

    // Written by the read step.
    bool wasRead = false;  // false: not read (not needed ahead, or stopped)
    std::vector<std::uint8_t> bytes;
    std::exception_ptr readFailure;
    bool copyable = false;
    std::int64_t pixels = 0;
    bool roomTakenAhead = false;

    // Written by the convert step.
    std::vector<std::uint8_t> converted;
    std::exception_ptr convertFailure;

    // The run's own.
    bool roomTakenLater = false;
};

class ConvertAhead {
public:
    ConvertAhead(const ConvertSpriteOptions& options, std::int32_t first)
        : options_(options),
          first_(first),
          end_(std::max(first, options.filesCount())),
          files_(new AheadFile[static_cast<std::size_t>(end_ - first)]),
          started_(first),
          arena_(::ziredoro::common::coroutines::detail::currentArena()) {}
    ConvertAhead(const ConvertAhead&) = delete;
    ConvertAhead& operator=(const ConvertAhead&) = delete;
    // Stops the work not yet begun and waits for what is running, so no
    // worker outlives the run (it ends here also when the run ends early).
    ~ConvertAhead() {
        stopping_.store(true);
        group_.cancel();
        try {
            group_.wait();
        } catch (...) {
            // The steps keep their failures; nothing else is thrown.
        }
    }

    // Starts the work ahead for the files up to the window past `index`.
    void startUpTo(std::int32_t index) {
        const auto last =
            static_cast<std::int32_t>(std::min<std::int64_t>(end_, std::int64_t{index} + aheadWindow()));
        for (; started_ < last; ++started_) {
            const std::int32_t i = started_;
            group_.run([this, i] { inPool([&] { aheadTask(i); }); });
        }
    }

    // File `index` read, by its read step, or right here when that step did
    // not read it (it was not needed ahead of its turn).
    AheadFile& read(std::int32_t index) {
        AheadFile& f = file(index);
        tbb::collaborative_call_once(f.readOnce, [&] { readStep(f, index, true); });
        if (!f.wasRead) readStep(f, index, true);
        return f;
    }

    // File `index` converted (read() first): the sprite's bytes, or its
    // failure rethrown.
    std::vector<std::uint8_t> takeConverted(std::int32_t index) {
        AheadFile& f = file(index);
        if (!f.roomTakenAhead && !f.roomTakenLater) {
            budget_.take(f.pixels);
            f.roomTakenLater = true;
        }
        tbb::collaborative_call_once(f.convertOnce, [&] { convertStep(f, index); });
        if (f.convertFailure) std::rethrow_exception(f.convertFailure);
        return std::move(f.converted);
    }

    // File `index` is not converted after all: its work ahead is prevented,
    // or waited for when it is under way. Then done().
    void skip(std::int32_t index) {
        AheadFile& f = file(index);
        tbb::collaborative_call_once(f.readOnce, [] {});
        tbb::collaborative_call_once(f.convertOnce, [] {});
        done(index);
    }

    // File `index` is through: its memory and room are given back, and files
    // waiting for room start converting while there is room.
    void done(std::int32_t index) {
        AheadFile& f = file(index);
        if (f.roomTakenAhead || f.roomTakenLater) budget_.give(f.pixels);
        f.roomTakenAhead = f.roomTakenLater = false;
        std::vector<std::uint8_t>().swap(f.bytes);
        std::vector<std::uint8_t>().swap(f.converted);
        for (std::int32_t j = index + 1; j < started_; ++j) {
            AheadFile& later = file(j);
            if (!later.waitingForRoom.load(std::memory_order_acquire) || !budget_.tryTake(later.pixels)) continue;
            later.waitingForRoom.store(false, std::memory_order_relaxed);
            later.roomTakenLater = true;
            group_.run([this, j] {
                inPool([&] {
                    AheadFile& g = file(j);
                    tbb::collaborative_call_once(g.convertOnce, [&] { convertStep(g, j); });
                });
            });
        }
    }

private:
    AheadFile& file(std::int32_t index) { return files_[static_cast<std::size_t>(index - first_)]; }

    // Runs the body as a task of the run's pool, so that work it maps stays
    // with it.
    template <class F>
    void inPool(F&& body) {
        ::ziredoro::common::coroutines::detail::ArenaScope scope(arena_);
        body();
    }

    void aheadTask(std::int32_t index) {
        AheadFile& f = file(index);
        bool convertNow = false;
        tbb::collaborative_call_once(f.readOnce, [&] {
            readStep(f, index, false);
            convertNow = f.roomTakenAhead;
        });
        if (convertNow) tbb::collaborative_call_once(f.convertOnce, [&] { convertStep(f, index); });
    }

    // Whether file `index` needs no reading ahead: under -x its output is
    // there already, so it will be skipped (and is read at its turn if not).
    bool notNeededAhead(std::int32_t index) const {
        if (!options_.skipExisting) return false;
        const std::string& path = options_.spriteFiles[static_cast<std::size_t>(index)];
        const std::optional<std::string> base = paths().getFileNameWithoutExtension(path);
        if (!base || !paths().isAbsolute(options_.outputDirectory)) return false;
        return options_.fs->fileExists(
            paths().combine(options_.outputDirectory, *base + "." + options_.toExtension()));
    }

    // Reads the file, sees whether it can be copied as it is, counts its
    // pixels and, ahead of its turn, takes room to convert it when there is.
    void readStep(AheadFile& f, std::int32_t index, bool atItsTurn) {
        try {
            if (!atItsTurn && (stopping_.load() || notNeededAhead(index))) return;
            const std::string& path = options_.spriteFiles[static_cast<std::size_t>(index)];
            f.wasRead = true;
            f.bytes = options_.fs->read(path);
            const std::string name = shortName(path);
            f.copyable = canCopyUnchanged(options_, name, f.bytes);
            if (const std::optional<SpriteType> type = inputType(name)) {
                f.pixels = std::min(parsers::SpriteParser::declaredPixels(*type, f.bytes), MAX_COUNTED_PIXELS);
            }
            if (atItsTurn || f.copyable) return;
            f.roomTakenAhead = budget_.tryTake(f.pixels);
            if (!f.roomTakenAhead) f.waitingForRoom.store(true, std::memory_order_release);
        } catch (...) {
            f.readFailure = std::current_exception();
        }
    }

    void convertStep(AheadFile& f, std::int32_t index) {
        try {
            if (stopping_.load()) return;
            const std::string name = shortName(options_.spriteFiles[static_cast<std::size_t>(index)]);
            f.converted = convert(options_, name, std::move(f.bytes), options_.paletteTransform);
        } catch (...) {
            f.convertFailure = std::current_exception();
        }
        std::vector<std::uint8_t>().swap(f.bytes);
    }

    const ConvertSpriteOptions& options_;
    const std::int32_t first_;
    const std::int32_t end_;
    const std::unique_ptr<AheadFile[]> files_;
    std::int32_t started_;
    tbb::task_arena* const arena_;
    PixelBudget budget_;
    std::atomic<bool> stopping_{false};
    tbb::task_group group_;
};

// The files from `index` on, one after another in input order, with the
// work ahead of them under way; see next().
bool convertInOrder(ConvertSpriteOptions& options, std::int32_t index, ConvertAhead& ahead) {
    bool allDone = true;
    for (std::int32_t i = index; i < options.filesCount(); ++i) {
        ahead.startUpTo(i);
        const std::string inputPath = options.spriteFiles[static_cast<std::size_t>(i)];
        if (!paths().isAbsolute(inputPath)) exitNativeWithError(1008, std::string("Sprite paths must be absolute"));
        const std::string inputFileName = shortName(inputPath);
        const std::string outputPath =
            getOutputFilePath(*options.fs, options.outputDirectory, inputPath, options.toExtension());

        // Only an output that is already there needs a decision; a new one is
        // always written. The decision holds at the rename: only an output
        // agreed to be replaced is replaced there.
        const bool replace = options.fs->fileExists(outputPath);
        if (replace && !vfs::overwrite(options.shouldWrite(outputPath))) {
            ahead.skip(i);
            continue;
        }

        AheadFile& input = ahead.read(i);
        if (input.readFailure) std::rethrow_exception(input.readFailure);

        if (input.copyable && copyUnchanged(options, outputPath, input.bytes, replace)) {
            ahead.done(i);
            continue;
        }

        std::vector<std::uint8_t> converted;
        try {
            converted = ahead.takeConverted(i);
        } catch (const std::exception& e) {
            options.failed.push_back(inputPath);
            const std::string message = "Error: 3001: Failed to convert " + shownName(inputFileName) + " to " +
                                        options.toType.name() + " sprite format" + withError(e);
            if (!options.ignoreErrors) exitNativeWithError(3001, message);
            Log::e(message);
            allDone = false;
            ahead.done(i);
            continue;
        }
        if (!options.quiet && options.progress) {
            Log::i("Converting Sprite " + std::to_string(i + 1) + "/" + std::to_string(options.filesCount()) + ": " +
                   shownName(inputFileName));
        }

        const std::optional<std::string> outputFileName = paths().getLastPathComponent(outputPath);
        if (!outputFileName) {
            exitNativeWithError(1009, std::string("Invalid output file path after file path formatting"));
        }

        bool written = false;
        try {
            written = placeOutput(options, outputPath, replace, [&](bool replacing) {
                return writeSprite(*options.fs, options.outputFolder, options.outputDirectory, *outputFileName,
                                   inputFileName, converted, replacing, options.ignoreErrors);
            });
        } catch (const ::ziredoro::Exception& e) {
            const std::string message =
                "Failed to write sprite " + shownName(inputFileName) + " to '" + shownName(outputPath) + "' " +
                withError(e);
            if (!options.ignoreErrors) exitNativeWithError(1005, "Error: 1005: " + message);
            options.failed.push_back(inputPath);
            Log::e(message);
            allDone = false;
            ahead.done(i);
            continue;
        }
        ahead.done(i);
        if (!written) {
            options.failed.push_back(inputPath);
            if (!options.ignoreErrors) {
                exitNativeWithError(1005, "Error: 1005: Failed to write sprite " + shownName(inputFileName) + " to '" +
                                              shownName(outputPath) + "' ");
            }
            allDone = false;
        }
    }
    return allDone;
}

}  // namespace

std::string ConvertSpriteOptions::toExtension() const { return asciiLower(toType.name()); }

void runTask(const ConvertSpriteTask& task) {
    // The run is awaited by the command's own task, so it runs right here.
    // Where it waits for work ahead it waits in a once-only call, which does
    // the work itself when no worker has begun it: never on a queued task.
    try {
        convertSprite(task);
    } catch (const AppRequestTerminationOK&) {
        // The run's closing success request: nothing more to say.
    }
}

void convertSprite(const ConvertSpriteTask& task) {
    // Every file makes and drops buffers of about the same sizes: keeping
    // freed memory for the next file saves a page fault per 4 KiB of them.
    platform::keepFreedMemoryForReuse();
    const std::shared_ptr<const vfs::FileSystem> fs = getFileSystem();

    if (!task.outputType) {
        exitNativeWithError(3002, std::string("Invalid or empty sprite output type\n"
                                              "ConvertSpriteTask.outputType was not set"));
    }
    const SpriteType toType = *task.outputType;

    std::vector<std::string> spriteFiles;
    try {
        spriteFiles = vfs::unpackPathsInternal(*fs, task.files, ALL_SPRITE_FILE_EXTENSIONS, std::nullopt, true,
                                               std::nullopt);
    } catch (const vfs::MissingFilesException& e) {
        exitNativeWithError(1008, "Error 1008: " + ::ziredoro::common::util::messageOf(e).value_or("null"));
    }
    if (spriteFiles.empty()) exitNativeWithError(1001, std::string("Error 1001: No valid sprites found"));

    ::ziredoro::cli::logDuplicatesAndGetHasDuplicates(spriteFiles, "sprites");

    if (!task.outputDirectory || !paths().isAbsolute(*task.outputDirectory)) {
        exitNativeWithError(1004, std::string("Output directory must be set and must be absolute"));
    }
    // Named as the outputs' paths are, ".." resolved as text, and opened
    // once: a folder swapped for a link while the run works is never
    // followed.
    const std::string outputDirectory = ::ziredoro::common::util::ensureEndsWith(
        ::ziredoro::common::util::lexicallyNormal(*task.outputDirectory), '/');
    int openError = 0;
    std::optional<vfs::OutputFolder> outputFolder = vfs::openOutputDirectory(*fs, outputDirectory, openError);
    if (!outputFolder) {
        exitNativeWithError(1004, platform::fs::withReason(
                                      "Failed to create output directory " + shownName(*task.outputDirectory),
                                      openError));
    }

    const bool ignoreErrors = task.ignoreErrors == true;
    const bool overwriteExisting = task.overwriteExisting() == true;
    const bool overwriteNone = task.overwriteNone() == true;
    if (overwriteExisting && overwriteNone) {
        exitNativeWithError(1002, std::string("Error 1002: Cannot use overwrite existing and overwrite none."));
    }

    const bool quiet = task.quiet == true;
    if (!quiet) {
        Log::i("Converting " + std::to_string(spriteFiles.size()) + " sprites to " + toType.name() + " format");
    }

    auto policy = std::make_shared<vfs::OverwriteAllNone>(overwriteExisting, overwriteNone);
    policy->allowAll = true;
    policy->allowNone = true;

    ConvertSpriteOptions options;
    options.fs = fs;
    options.toType = toType;
    options.spriteFiles = std::move(spriteFiles);
    options.shouldWrite = internal::getShouldOverwrite(policy);
    options.outputDirectory = outputDirectory;
    options.outputFolder = std::move(*outputFolder);
    options.encoding = task.encoding;
    options.encodingGiven = task.encodingGiven;
    options.ignoreErrors = ignoreErrors;
    options.keepBlack = task.keepBlack == true;
    options.skipExisting = overwriteNone;
    options.quiet = quiet;
    options.progress = task.progress == true;
    options.paletteTransform = paletteTransformFor(task, toType);

    if (next(options, 0)) exitNativeOk(std::string("Convert sprites finished OK"));
    exitNativeWithError(1, failureSummary(options));
}

bool next(ConvertSpriteOptions& options, std::int32_t index) {
    return ::ziredoro::common::coroutines::runOnPool([&] {
        ConvertAhead ahead(options, index);
        return convertInOrder(options, index, ahead);
    });
}

std::string getOutputFilePath(const vfs::FileSystem& fs, const std::string& outputDirectory,
                              const std::string& inputPath, const std::string& toExtension) {
    const std::optional<std::string> baseName = paths().getFileNameWithoutExtension(inputPath);
    if (!baseName) {
        exitNativeWithError(3001, "Failed to ascertain output file name pattern for file " + shownName(inputPath));
    }
    const std::string outputName = *baseName + "." + toExtension;
    if (::ziredoro::common::util::isBlank(outputDirectory)) {
        exitNativeWithError(1004, std::string("Output directory cannot be blank"));
    }
    if (!paths().isAbsolute(outputDirectory)) exitNativeWithError(1004, std::string("Output directory must be absolute"));
    if (!fs.accept(outputDirectory)) exitNativeWithError(1004, std::string("Cannot write files outside sources roots"));
    return paths().combine(outputDirectory, outputName);
}

std::vector<std::uint8_t> convert(const ConvertSpriteOptions& options, const std::string& inputFileName,
                                  std::vector<std::uint8_t> bytes,
                                  const std::optional<util::PaletteTransform>& paletteTransform) {
    const std::optional<SpriteType> fromType = inputType(inputFileName);
    if (!fromType) {
        const std::optional<std::string> extension = paths().getExtension(inputFileName);
        std::string name = paths().getLastPathComponent(inputFileName).value_or("");
        if (::ziredoro::common::util::isBlank(name)) name = inputFileName;
        exitNativeWithError(3003, "Failed to obtain input sprite format with name: " + shownName(name) +
                                      " and extension '" + shownName(extension.value_or("null")) + "'");
    }

    auto input = std::make_shared<io::bytes::MemoryByteStreamReader>(std::move(bytes));
    return converter::convertSprite(input, *fromType, options.toType, options.encoding, options.keepBlack,
                                    util::nullIfDefault(paletteTransform));
}

std::optional<util::ColorEncoding> headerEncoding(SpriteType type, std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 4) return std::nullopt;
    const std::uint32_t flags = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
                                (static_cast<std::uint32_t>(bytes[2]) << 16) |
                                (static_cast<std::uint32_t>(bytes[3]) << 24);
    switch (type) {
        case SpriteType::S16:
            if (flags > 1) return std::nullopt;
            break;
        case SpriteType::C16:
            if ((flags & ~1u) != 2) return std::nullopt;
            break;
        case SpriteType::BLK:
            break;
        default:
            return std::nullopt;
    }
    return (flags & 1u) != 0 ? util::ColorEncoding::X_565 : util::ColorEncoding::X_555;
}

bool canCopyUnchanged(const ConvertSpriteOptions& options, const std::string& inputFileName,
                      std::span<const std::uint8_t> bytes) {
    if (util::nullIfDefault(options.paletteTransform) || options.keepBlack) return false;
    const std::optional<std::string> extension = paths().getExtension(inputFileName);
    if (!extension || asciiLower(*extension) != options.toExtension()) return false;
    if (!options.encodingGiven || !options.encoding) return true;
    switch (options.toType) {
        case SpriteType::S16:
        case SpriteType::C16:
        case SpriteType::BLK:
            return headerEncoding(options.toType, bytes) == options.encoding;
        default:
            return true;
    }
}

}  // namespace ziredoro::dededidid::sprite::cli
