#include "dededidid/sprite/cli/ConvertSpriteRun.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/Exit.h"
#include "cli/Prompts.h"
#include "common/coroutines/DoneAlone.h"
#include "common/coroutines/MapAsync.h"
#include "common/util/ClassName.h"
#include "common/util/PathUtil.h"
#include "common/util/ShownText.h"
#include "common/util/StringUtil.h"
#include "dededidid/sprite/cli/CliUtil.h"
#include "dededidid/sprite/cli/UnreadInputs.h"
#include "dededidid/sprite/cli/ConvertAhead.h"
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

// "Failed to write sprite <input> to '<output>' ": a file whose output
// could not be put in place.
std::string failedToWrite(const std::string& inputFileName, const std::string& outputPath) {
    return "Failed to write sprite " + shownName(inputFileName) + " to '" + shownName(outputPath) + "' ";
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

// How a file's turn ended: RAN_OUT_OF_MEMORY, a first attempt that is done
// again alone; FAILED_FOR_MEMORY, a failure reported for running out of
// memory alone.
enum class Turn { DONE, FAILED, RAN_OUT_OF_MEMORY, FAILED_FOR_MEMORY };

// File `i` at its turn, its output's question settled (`replace`: an output
// there may be replaced): read, copied or converted, written, and reported.
// A first attempt that ran out of memory reading or converting it reports
// nothing and answers RAN_OUT_OF_MEMORY: it is done again alone.
Turn convertAtItsTurn(ConvertSpriteOptions& options, std::int32_t i, ConvertAhead& ahead, const std::string& outputPath,
                      bool replace) {
    const std::string& inputPath = options.spriteFiles[static_cast<std::size_t>(i)];
    const std::string inputFileName = shortName(inputPath);
    AheadFile& input = ahead.read(i);
    if (input.copyable && copyUnchanged(options, outputPath, input.bytes, replace)) {
        ahead.done(i);
        return Turn::DONE;
    }

    std::vector<std::uint8_t> converted;
    try {
        // A file that cannot be read fails as one that cannot be
        // converted: named, and under -e the run goes on.
        if (input.readFailure) std::rethrow_exception(input.readFailure);
        converted = ahead.takeConverted(i);
    } catch (const std::exception& e) {
        const bool forMemory = ::ziredoro::common::coroutines::ranOutOfMemory(e);
        if (forMemory && ::ziredoro::common::coroutines::mayBeDoneAgainAlone()) return Turn::RAN_OUT_OF_MEMORY;
        options.failed.push_back(inputPath);
        const std::string message = "Error: 3001: Failed to convert " + shownName(inputFileName) + " to " +
                                    options.toType.name() + " sprite format" + withError(e);
        if (!options.ignoreErrors) exitNativeWithError(3001, message);
        Log::e(message);
        ahead.done(i);
        return forMemory ? Turn::FAILED_FOR_MEMORY : Turn::FAILED;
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
        const std::string message = failedToWrite(inputFileName, outputPath) + withError(e);
        if (!options.ignoreErrors) exitNativeWithError(1005, "Error: 1005: " + message);
        options.failed.push_back(inputPath);
        Log::e(message);
        ahead.done(i);
        return Turn::FAILED;
    }
    ahead.done(i);
    if (!written) {
        options.failed.push_back(inputPath);
        if (!options.ignoreErrors) {
            exitNativeWithError(1005, "Error: 1005: " + failedToWrite(inputFileName, outputPath));
        }
        return Turn::FAILED;
    }
    return Turn::DONE;
}

// The files from `index` on, one after another in input order, with the
// work ahead of them under way; see next(). A file that runs out of memory
// beside the work ahead is done again alone: the work ahead ends and lets
// go of everything it holds, the file is read and converted at its turn
// with nothing else in memory, and the work ahead starts again after it.
bool convertInOrder(ConvertSpriteOptions& options, std::int32_t index) {
    bool allDone = true;
    std::unique_ptr<ConvertAhead> ahead;
    for (std::int32_t i = index; i < options.filesCount(); ++i) {
        if (!ahead) ahead = std::make_unique<ConvertAhead>(options, i);
        ahead->startUpTo(i);
        const std::string inputPath = options.spriteFiles[static_cast<std::size_t>(i)];
        if (!paths().isAbsolute(inputPath)) exitNativeWithError(1008, std::string("Sprite paths must be absolute"));
        const std::string inputFileName = shortName(inputPath);
        const std::string outputPath =
            getOutputFilePath(*options.fs, options.outputDirectory, inputPath, options.toExtension());

        // A folder at the output's name is no output to ask about, keep (-x)
        // or replace (-f): the file fails before anything is made for it, in
        // the words a write onto the folder ends with.
        if (options.outputFolder.kindOf(paths().getLastPathComponent(outputPath).value_or("")) ==
            platform::fs::EntryKind::DIRECTORY) {
            ahead->skip(i);
            options.failed.push_back(inputPath);
            Log::e("Failed to write file to path " + shownName(outputPath) + "; " + platform::fs::reason(EISDIR));
            if (!options.ignoreErrors) {
                exitNativeWithError(1005, "Error: 1005: " + failedToWrite(inputFileName, outputPath));
            }
            allDone = false;
            continue;
        }

        // Only an output that is already there needs a decision; a new one is
        // always written. The decision holds at the rename: only an output
        // agreed to be replaced is replaced there.
        const bool replace = options.fs->fileExists(outputPath);
        if (replace && !vfs::overwrite(options.shouldWrite(outputPath))) {
            ahead->skip(i);
            continue;
        }

        // The file's size measures what it needs: once a sprite has run out
        // of memory alone, those at least as large are converted alone from
        // the start.
        std::optional<std::size_t> need;
        if (::ziredoro::common::coroutines::mayHaveCompany()) {
            if (const std::optional<std::int64_t> size = options.fs->fileSize(inputPath); size && *size >= 0) {
                need = static_cast<std::size_t>(*size);
            }
        }
        std::optional<ConvertAhead> alone;
        const Turn turn = ::ziredoro::common::coroutines::doneAgainAloneIfOutOfMemory(
            need,
            [&] {
                if (!platform::workingAlone()) return convertAtItsTurn(options, i, *ahead, outputPath, replace);
                ahead.reset();
                alone.emplace(options, i, false);
                return convertAtItsTurn(options, i, *alone, outputPath, replace);
            },
            [](Turn ended) { return ended == Turn::RAN_OUT_OF_MEMORY || ended == Turn::FAILED_FOR_MEMORY; });
        if (turn != Turn::DONE) allDone = false;
    }
    return allDone;
}

}  // namespace

std::string ConvertSpriteOptions::toExtension() const { return asciiLower(toType.name()); }

std::optional<SpriteType> inputType(const std::string& inputFileName) {
    const std::optional<std::string> extension = paths().getExtension(inputFileName);
    try {
        return SpriteType::fromString(extension.value_or(""));
    } catch (const ::ziredoro::Exception&) {
        return std::nullopt;
    }
}

int runTask(const ConvertSpriteTask& task) {
    // The run is awaited by the command's own task, so it runs right here.
    // Where it waits for work ahead it waits in a once-only call, which does
    // the work itself when no worker has begun it: never on a queued task.
    try {
        return convertSprite(task);
    } catch (const AppRequestTerminationOK&) {
        // The run's closing success request: nothing more to say.
    }
    return 0;
}

int convertSprite(const ConvertSpriteTask& task) {
    // Every file makes and drops buffers of about the same sizes: keeping
    // freed memory for the next file saves a page fault per 4 KiB of them.
    platform::keepFreedMemoryForReuse();
    const std::shared_ptr<const vfs::FileSystem> fs = getFileSystem();

    if (!task.outputType) {
        exitNativeWithError(3002, std::string("Invalid or empty sprite output type\n"
                                              "ConvertSpriteTask.outputType was not set"));
    }
    const SpriteType toType = *task.outputType;

    // A folder or a pattern whose sprites cannot all be known (a folder that
    // cannot be listed or searched, a sprite that cannot be examined) is
    // named before the others are converted, and the run ends with 1, as
    // for a sprite that cannot be converted.
    UnreadInputs unread;
    std::vector<std::string> spriteFiles;
    try {
        spriteFiles = vfs::unpackPathsInternal(*fs, task.files, spriteFileExtensions(), std::nullopt, true,
                                               std::nullopt, {}, unread.listener());
    } catch (const vfs::MissingFilesException& e) {
        unread.tell();
        exitNativeWithError(1008, "Error 1008: " + ::ziredoro::common::util::messageOf(e).value_or("null"));
    }
    const bool unreadInputs = unread.tell();
    if (spriteFiles.empty() && unreadInputs) return 1;
    if (spriteFiles.empty()) exitNativeWithError(1001, std::string("Error 1001: No valid sprites found"));

    ::ziredoro::cli::logDuplicatesAndGetHasDuplicates(spriteFiles, "sprites");

    if (!task.outputDirectory || !paths().isAbsolute(*task.outputDirectory)) {
        exitNativeWithError(1004, std::string("Output directory must be set and must be absolute"));
    }
    // Named as the outputs' paths are, ".." resolved as text, and opened
    // once: a folder swapped for a link while the run works is never
    // followed.
    const std::string outputDirectory = ::ziredoro::common::util::asFolder(::ziredoro::common::util::lexicallyNormal(*task.outputDirectory));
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

    if (!next(options, 0)) exitNativeWithError(1, failureSummary(options));
    if (unreadInputs) return 1;
    exitNativeOk(std::string("Convert sprites finished OK"));
}

bool next(ConvertSpriteOptions& options, std::int32_t index) {
    return ::ziredoro::common::coroutines::runOnPool([&] { return convertInOrder(options, index); });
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
