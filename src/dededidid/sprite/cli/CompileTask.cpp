#include "dededidid/sprite/cli/CompileTask.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <new>
#include <mutex>
#include <ranges>
#include <utility>

#include <oneapi/tbb/task_arena.h>

#include "app/Exit.h"
#include "cli/IllegalStateException.h"
#include "common/coroutines/DoneAlone.h"
#include "common/coroutines/MapAsync.h"
#include "common/coroutines/WorkBudget.h"
#include "common/exceptions/IOException.h"
#include "common/util/ClassName.h"
#include "common/util/PathUtil.h"
#include "common/util/ShownText.h"
#include "common/util/StringUtil.h"
#include "dededidid/sprite/cli/CliUtil.h"
#include "dededidid/sprite/cli/UnreadInputs.h"
#include "dededidid/sprite/compilers/BlkCompiler.h"
#include "dededidid/sprite/compilers/C16Compiler.h"
#include "dededidid/sprite/compilers/ImageLoader.h"
#include "dededidid/sprite/compilers/S16Compiler.h"
#include "dededidid/sprite/compilers/SprCompiler.h"
#include "dededidid/sprite/compilers/TransparencyDitherUtil.h"
#include "log/Log.h"
#include "platform/Process.h"
#include "platform/cpu/Cpu.h"
#include "vfs/FileExceptions.h"
#include "vfs/UnpackPaths.h"

namespace ziredoro::dededidid::sprite::cli {

using app::AppRequestTermination;
using app::exitNative;
using app::exitNativeWithError;
using ::ziredoro::common::util::asciiLower;
using ::ziredoro::common::util::causeChain;
using ::ziredoro::common::util::messageOf;
using ::ziredoro::common::util::nameAndMessage;
using ::ziredoro::common::util::shownClassName;
using ::ziredoro::common::util::shownName;
using ::ziredoro::common::util::PathUtil;
using GameVariant = ::ziredoro::dededidid::common::structs::GameVariant;
using platform::Bitmap;
using util::SpriteType;

namespace {

const PathUtil& paths() { return PathUtil::host(); }

// How the preparation of one picture ended.
struct PictureOutcome {
    // A failure passed on as it is (the file could not be read).
    std::exception_ptr failure;
    // The exit the picture asks for (no extension, not decodable), requested
    // on the compile's own thread.
    std::optional<std::pair<int, std::string>> exitRequest;
    // Whether the exit request comes of running out of memory (told by the
    // failure, never by the request's line, which names the picture).
    bool exitForMemory = false;
    // Its frame could not be encoded, or not kept, for want of memory. Such
    // a failure is not kept: once the heap is full each comes from the C++
    // runtime's small reserve for failures, which a failure kept for each
    // of thousands of pictures would use up, ending the process.
    bool frameRanOutOfMemory = false;
    // Its frame could not be encoded for another reason.
    std::exception_ptr frameFailure;

    bool failed() const { return failure || exitRequest || frameRanOutOfMemory || frameFailure; }
    bool ranOutOfMemory() const {
        using ::ziredoro::common::coroutines::ranOutOfMemory;
        return frameRanOutOfMemory || ranOutOfMemory(failure) || ranOutOfMemory(frameFailure) ||
               (exitRequest && exitForMemory);
    }
};

// The pictures of a compile made ready for the writer on the worker pool:
// with a frame writer each one's frame, encoded at once and its pixels
// dropped; without one, the pictures. Nothing else is held for each picture:
// of the pictures that failed only the first, in input order, is kept.
struct PreparedPictures {
    std::vector<compilers::EncodedFrame> frames;
    std::vector<Bitmap> images;
    // The first picture that failed, when one did (the pictures after it
    // were never looked at).
    PictureOutcome failure;
};

// Bounds the pixels of the pictures being decoded at once: a compile of a
// few very large pictures decodes some of them side by side, not all, so it
// never holds more than the budget in pictures being decoded, and one
// picture larger than the whole budget is decoded alone. Most compiles (many
// frames of ordinary sizes) never reach the budget. Under a memory limit a
// picture being decoded is counted at 16 bytes a pixel: its file, the
// decoded pixels and the decoder's rows, its encoded frame.
constexpr std::int64_t DECODE_PIXELS = std::int64_t{1} << 26;
constexpr std::size_t BYTES_PER_DECODING_PIXEL = 16;
using DecodeBudget = ::ziredoro::common::coroutines::WorkBudget;

// Reads and decodes one picture, through the dither mask when asked; `flip`
// is the jitter's scan direction for it. The size its header declares is
// held in the budget while `hold` lives. A picture that cannot be used
// answers an empty bitmap, and why in `out`.
Bitmap loadImage(const vfs::FileSystem& fileSystem, const std::string& path, std::optional<util::SpriteType> type,
                 bool dither, bool flip, DecodeBudget& budget, std::optional<DecodeBudget::Hold>& hold,
                 PictureOutcome& out) {
    std::unique_lock<std::mutex> readTurn = budget.readTurn();
    const std::optional<std::string> extension = paths().getExtension(path);
    if (!extension) {
        out.exitRequest.emplace(1007,
                                "Error 1007: Cannot load image without extension. File: '" + shownName(path) + "'");
        return Bitmap();
    }
    try {
        // Under a memory limit the file is counted before it is read, so that
        // a picture waiting for the pictures being decoded holds nothing,
        // and one that has been read and waits for its pixels is counted
        // (as what was read, should the file have grown meanwhile).
        if (budget.limited()) {
            if (const std::optional<std::int64_t> size = fileSystem.fileSize(path)) {
                hold.emplace(budget, budget.pixelsOfBytes(*size));
            }
        }
        // A file that cannot be read whole fails as one that cannot be
        // decoded: named, with the reason.
        const vfs::Bytes bytes = fileSystem.read(path);
        if (hold) hold->growTo(budget.pixelsOfBytes(static_cast<std::int64_t>(bytes.size())));
        // A size the sprite cannot store is refused from the header,
        // before the image costs its decoding.
        if (type) {
            if (const auto size = compilers::ImageLoader::declaredSize(*extension, bytes)) {
                compilers::checkImageSizeFor(*type, size->first, size->second);
                budget.holdAtLeast(hold, size->first * size->second);
            }
        }
        if (readTurn.owns_lock()) readTurn.unlock();
        // Isolated: a wait inside the decoder runs only the decoder's own
        // tasks, never another picture's, which could wait for the budget
        // this one holds.
        Bitmap image = tbb::this_task_arena::isolate([&] { return compilers::ImageLoader::load(*extension, bytes); });
        if (dither) {
            image = compilers::TransparencyDitherUtil::applyTransparencyDitherMask(
                image, compilers::TransparencyDitherUtil::color(), flip);
        }
        return image;
    } catch (const std::exception& e) {
        const std::optional<std::string> message = messageOf(e);
        out.exitForMemory = ::ziredoro::common::coroutines::ranOutOfMemory(e);
        out.exitRequest.emplace(1008, "Error 1008: Failed to load image '" + shownName(path) +
                                          "' with error: " + message.value_or("null"));
    }
    return Bitmap();
}

// The pictures on the worker pool, side by side, in input order; the first
// picture, in input order, that cannot be used ends the compile as it would
// if they were taken one after another (the pictures after it are not
// looked at). One whose frame could not be made is left for assembleFrames
// to raise.
PreparedPictures prepareImages(const vfs::FileSystem& fileSystem, const std::vector<std::string>& imagePaths,
                               std::optional<util::SpriteType> type, bool dither, bool jitter,
                               const compilers::FrameWriter* frameWriter) {
    PreparedPictures prepared;
    if (frameWriter) {
        prepared.frames.resize(imagePaths.size());
    } else {
        prepared.images.resize(imagePaths.size());
    }
    // The lowest index that failed so far: pictures after it are not looked
    // at, their turn would never come. Set under the mutex, with the
    // failure.
    std::atomic<std::size_t> firstFailed{imagePaths.size()};
    std::mutex failureMutex;
    DecodeBudget budget(DECODE_PIXELS, BYTES_PER_DECODING_PIXEL);
    // The frames wait for their assembly away from the heap the pictures are
    // decoded in, with a memory limit or without (see FrameKeeper).
    compilers::FrameKeeper keeper(imagePaths.size());
    // One picture read, decoded and, with a frame writer, encoded; what it
    // makes goes into its place in `prepared`.
    auto attempt = [&](std::size_t i) {
        PictureOutcome out;
        // Given back once the picture's pixels are dropped or kept.
        std::optional<DecodeBudget::Hold> hold;
        Bitmap image;
        try {
            // The jitter's scan flips from picture to picture, starting flipped.
            image = loadImage(fileSystem, imagePaths[i], type, dither, jitter && i % 2 == 0, budget, hold, out);
        } catch (...) {
            out.failure = std::current_exception();
        }
        if (out.failed()) return out;
        if (!frameWriter) {
            prepared.images[i] = std::move(image);
            return out;
        }
        try {
            compilers::EncodedFrame frame = frameWriter->encode(image);
            keeper.keep(frame);
            prepared.frames[i] = std::move(frame);
        } catch (const std::exception& e) {
            // Told by its type, not by raising it again: that too would take
            // a share of the runtime's reserve.
            if (::ziredoro::common::coroutines::ranOutOfMemory(e)) {
                out.frameRanOutOfMemory = true;
            } else {
                out.frameFailure = std::current_exception();
            }
        } catch (...) {
            out.frameFailure = std::current_exception();
        }
        return out;
    };
    auto prepare = [&](std::size_t i) {
        if (firstFailed.load(std::memory_order_relaxed) < i) return;
        // A picture that runs out of memory beside others is done again
        // alone before its failure counts. Its file's size measures what it
        // needs: once a picture has run out of memory alone, those at least
        // as large are done alone from the start.
        std::optional<std::size_t> need;
        if (::ziredoro::common::coroutines::mayHaveCompany()) {
            if (const std::optional<std::int64_t> size = fileSystem.fileSize(imagePaths[i]); size && *size >= 0) {
                need = static_cast<std::size_t>(*size);
            }
        }
        PictureOutcome out = ::ziredoro::common::coroutines::doneAgainAloneIfOutOfMemory(
            need, [&] { return attempt(i); }, [](const PictureOutcome& outcome) { return outcome.ranOutOfMemory(); });
        if (!out.failed()) return;
        const std::lock_guard lock(failureMutex);
        if (i < firstFailed.load(std::memory_order_relaxed)) {
            firstFailed.store(i, std::memory_order_relaxed);
            prepared.failure = std::move(out);
        }
    };
    // One task for each thread that may take part (as many as the pool may
    // ever have, at least two, and the thread that waits), each taking the
    // next picture in input order as soon as it is free. A task for each
    // picture held thousands of tasks at once for a folder of thousands of
    // pictures, and took the pictures in no set order: the frames of both
    // ends of the folder then shared the keeper's blocks, and a block went
    // back only when the sprite's last frames were in place, where frames
    // kept in order free their blocks one after another as the sprite is
    // put together (1,000 noisy 300 x 300 pictures without a limit: a peak
    // of 211 MiB, not 358). Isolated: while this thread waits for its
    // pictures it runs only them, never another compile's task.
    const std::size_t takers = std::min(
        imagePaths.size(), static_cast<std::size_t>(std::max(2, platform::usableProcessorCount())) + 1);
    std::atomic<std::size_t> next{0};
    tbb::this_task_arena::isolate([&] {
        ::ziredoro::common::coroutines::mapAsync(std::views::iota(std::size_t{0}, takers), [&](std::size_t) {
            for (std::size_t i = next.fetch_add(1); i < imagePaths.size(); i = next.fetch_add(1)) {
                ::ziredoro::common::coroutines::ensureActive();
                prepare(i);
            }
        });
    });
    if (prepared.failure.failure) std::rethrow_exception(prepared.failure.failure);
    if (const auto& request = prepared.failure.exitRequest) exitNativeWithError(request->first, request->second);
    return prepared;
}

// A task without an output sprite type (both the writer and the compile
// refuse it).
::ziredoro::Exception outputTypeRequired() {
    return ::ziredoro::Exception(std::string("Output sprite type is required"));
}

// The frame writer of the task's output type and options, or none: for a
// type without one, and when it cannot be made (runWriter then raises why,
// where the writer always has).
std::unique_ptr<compilers::FrameWriter> frameWriterFor(const CompileSpriteTask& task, bool keepBlack,
                                                       std::optional<std::int32_t> alphaCutoff) {
    if (!task.type) return nullptr;
    try {
        switch (*task.type) {
            case SpriteType::SPR:
                return compilers::SprCompiler::instance().frameWriter(keepBlack, std::nullopt,
                                                                      getPaletteTransform(task), alphaCutoff);
            case SpriteType::S16:
                return compilers::S16Compiler::instance().frameWriter(keepBlack, task.encoding,
                                                                      getPaletteTransform(task), alphaCutoff);
            case SpriteType::C16:
                return compilers::C16Compiler::instance().frameWriter(keepBlack, task.encoding,
                                                                      getPaletteTransform(task), alphaCutoff);
            default:
                return nullptr;
        }
    } catch (const std::exception&) {
        return nullptr;
    }
}

// The sprite of frames encoded while their pictures were prepared: a frame
// that could not be made, then the writer's refusals, then the file. A frame
// that failed ends the compile at its picture, whose later pictures were
// never looked at: the refusals, which need every frame's size, cannot be
// told then.
compilers::ByteArray assembleFrames(compilers::FrameWriter& writer, PreparedPictures& prepared) {
    if (prepared.failure.frameRanOutOfMemory) throw std::bad_alloc();
    if (prepared.failure.frameFailure) std::rethrow_exception(prepared.failure.frameFailure);
    compilers::ByteArray file = writer.assemble(prepared.frames, nullptr);
    std::vector<compilers::EncodedFrame>().swap(prepared.frames);
    return file;
}

compilers::ByteArray runWriter(const CompileSpriteTask& task, const std::vector<Bitmap>& images, bool keepBlack,
                               std::optional<std::int32_t> alphaCutoff) {
    const std::optional<util::SpriteType> type = task.type;
    if (!type) throw outputTypeRequired();
    const std::optional<util::ColorEncoding> encoding = task.encoding;
    const std::optional<util::PaletteTransform> transform = getPaletteTransform(task);
    switch (*type) {
        case SpriteType::SPR:
            return compilers::SprCompiler::instance().compileSpriteFromLoadedImages(images, keepBlack, std::nullopt,
                                                                                   transform, nullptr, alphaCutoff);
        case SpriteType::S16:
            return compilers::S16Compiler::instance().compileSpriteFromLoadedImages(images, keepBlack, encoding,
                                                                                   transform, nullptr, alphaCutoff);
        case SpriteType::C16:
            return compilers::C16Compiler::instance().compileSpriteFromLoadedImages(images, keepBlack, encoding,
                                                                                   transform, nullptr, alphaCutoff);
        case SpriteType::BLK:
            if (images.size() != 1)
                throw ::ziredoro::Exception(std::string("BLK compiler expects exactly one image"));
            if (!encoding && transform)
                throw ::ziredoro::Exception(std::string("BLK parser does not support palette transforms"));
            return compilers::BLKCompiler::instance().compileSpriteFromLoadedImages(
                images, true, encoding ? *encoding : util::ColorEncoding::X_565, std::optional<util::PaletteTransform>(),
                nullptr);
        case SpriteType::SPR_SET:
            throw UnsupportedOperationException(std::string("Cannot compile multi-SPR sprite files "));
        case SpriteType::PHOTO_ALBUM:
            throw UnsupportedOperationException(std::string("Cannot compile PhotoAlbum"));
    }
    throw UnsupportedOperationException("Cannot compile " + type->name());
}

// An existing output that is not to be replaced ends the compile with the
// success exit.
void settleExistingOutput(const CompileSpriteTask& task, const std::string& outputPath,
                          const internal::ShouldOverwriteFn& shouldOverwrite) {
    if (task.overwriteNone() == true) exitNative(0);
    if (!vfs::overwrite(shouldOverwrite(outputPath))) exitNative(0);
}

}  // namespace

std::string compiledExtension(SpriteType type) { return asciiLower(type.name()); }

std::optional<util::PaletteTransform> getPaletteTransform(const CompileSpriteTask& task) {
    if (!task.swap && !task.rotation && !task.tint && !task.transformTarget) return std::nullopt;
    if (!task.transformTarget && !task.type) {
        throw ::ziredoro::Exception(
            std::string("Cannot get transform palette without target variant or output sprite type"));
    }
    const GameVariant variant = task.transformTarget ? *task.transformTarget : defaultVariantFor(*task.type);
    return recolouring(variant, task.tint, task.swap, task.rotation);
}

void compileAndWrite(const vfs::FileSystem& fileSystem, const vfs::OutputFolder& outputFolder,
                     const CompileSpriteTask& task, const std::vector<std::string>& imagePaths,
                     const std::string& outputPath, bool keepBlack,
                     bool transparencyDither, bool transparencyDitherJitter,
                     const internal::ShouldOverwriteFn& shouldOverwrite, std::optional<std::int32_t> alphaCutoff) {
    // The dither mask paints transparency black, which must stay transparent.
    const bool keepBlackForWriting = keepBlack && !transparencyDither;
    const std::unique_ptr<compilers::FrameWriter> frameWriter =
        frameWriterFor(task, keepBlackForWriting, alphaCutoff);
    platform::stopPointForTesting(platform::STOP_BEFORE_READING_INPUTS);
    PreparedPictures prepared = prepareImages(fileSystem, imagePaths, task.type, transparencyDither,
                                              transparencyDitherJitter, frameWriter.get());
    // The sprite is put together in one block of its own: the buffers the
    // pictures were decoded in go back first.
    platform::giveBackFreeHeapUnderLimits();

    // Whether replacing an output that is there by the time of the rename
    // has been agreed to.
    bool replace = task.overwriteExisting() == true;
    if (!replace && fileSystem.fileExists(outputPath)) {
        settleExistingOutput(task, outputPath, shouldOverwrite);
        replace = true;
    }

    compilers::ByteArray bytes;
    if (frameWriter) {
        bytes = assembleFrames(*frameWriter, prepared);
    } else {
        bytes = runWriter(task, prepared.images, keepBlackForWriting, alphaCutoff);
        std::vector<Bitmap>().swap(prepared.images);
    }

    try {
        if (vfs::writeFileAtomicIn(fileSystem, outputFolder, outputPath, bytes, replace) ==
            vfs::WriteOutcome::EXISTS) {
            // Someone else put a file there while the sprite was built.
            settleExistingOutput(task, outputPath, shouldOverwrite);
            vfs::writeFileAtomicIn(fileSystem, outputFolder, outputPath, bytes, true);
        }
    } catch (const AppRequestTermination&) {
        throw;
    } catch (const ::ziredoro::cli::IllegalStateException&) {
        throw;
    } catch (const std::bad_alloc&) {
        // Said of the sprite, as at any other step.
        throw;
    } catch (const vfs::FileMoveException& failure) {
        exitNativeWithError(1006, "Error 1006: Failed to move temp file into output directory; " + failure.reason());
    } catch (const vfs::IOWriteException& failure) {
        // No move was tried: the temporary file (or its folder) could not be made or filled.
        exitNativeWithError(1, "Failed to write compiled sprite; " + messageOf(failure).value_or("null"));
    } catch (const std::exception& e) {
        const std::optional<std::string> message = messageOf(e);
        exitNativeWithError(1, "Failed to move compiled sprite into place; " + message.value_or("null"));
    }
}

namespace {

// The line of a compile that ran out of memory.
std::string outOfMemoryLine(const std::string& spriteFile) {
    return "Error 1: Failed to compile sprite '" + shownName(spriteFile) + "' with error: out of memory";
}

// Where a sprite of `type` named `outputFile` (absolute) goes: the output
// with its type's extension added unless it ends with it (any case).
struct SpriteDestination {
    // Its folder, as the output names it.
    std::string folder;
    // The file, in that folder with "." and ".." resolved as text, as the
    // output folder opened there (vfs::openOutputDirectory) names it.
    std::string file;
};

// None when the output has no folder.
std::optional<SpriteDestination> destinationOf(SpriteType type, const std::string& outputFile) {
    const std::string extension = compiledExtension(type);
    const std::optional<std::string> given = paths().getExtension(outputFile);
    const std::string target = given && asciiLower(*given) == extension ? outputFile : outputFile + "." + extension;
    std::optional<std::string> folder = paths().getSelfOrParentDirectory(target);
    if (!folder) return std::nullopt;
    std::string file = paths().combine(
        ::ziredoro::common::util::withoutTrailingSlashes(::ziredoro::common::util::lexicallyNormal(*folder)),
        paths().getLastPathComponent(target).value_or(""));
    return SpriteDestination{std::move(*folder), std::move(file)};
}

// The file the sprite goes to; none when the task has no type or no absolute
// output, which the compile refuses.
std::optional<std::string> spriteFileOf(const CompileSpriteTask& task) {
    if (!task.type || !task.outputFile || !paths().isAbsolute(*task.outputFile)) return std::nullopt;
    std::optional<SpriteDestination> destination = destinationOf(*task.type, *task.outputFile);
    if (!destination) return std::nullopt;
    return std::move(destination->file);
}

int compileSpriteNamed(const CompileSpriteTask& task, std::optional<std::int32_t> alphaCutoff) {
    const std::shared_ptr<const vfs::FileSystem> fileSystem = getFileSystem(task.roots);
    const bool overwriteExisting = task.overwriteExisting() == true;
    const bool overwriteNone = task.overwriteNone() == true;

    const auto policy = std::make_shared<vfs::OverwriteAllNone>(overwriteExisting && !overwriteNone,
                                                                overwriteNone && !overwriteExisting);
    const internal::ShouldOverwriteFn shouldOverwrite = internal::getShouldOverwrite(policy);

    if (overwriteExisting && overwriteNone) {
        exitNativeWithError(1002, "Error 1002: Cannot use overwrite existing and overwrite none.");
    }

    // A file named on the command line that is no image is left out like the
    // rest, but not in silence: it may be an output typed where an input goes.
    const std::vector<std::string>& extensions = compilers::ImageLoader::supportedExtensions();
    const auto logNamedFileLeftOut = [&extensions](const std::string& path) {
        std::string read;
        for (std::size_t i = 0; i < extensions.size(); ++i) {
            if (i > 0) read += i + 1 == extensions.size() ? " and " : ", ";
            read += "." + asciiLower(extensions[i]);
        }
        log::Log::w("Skipping '" + shownName(path) + "': only " + read + " images are read");
    };
    // A folder or a pattern whose files cannot all be known (a folder that
    // cannot be listed or searched, an image that cannot be examined) is
    // named, and nothing is written: a sprite made of the rest would lack
    // its frames, and could replace a whole one.
    UnreadInputs unread;
    std::vector<std::string> imagePaths;
    try {
        imagePaths = vfs::unpackPathsInternal(*fileSystem, task.files, extensions, std::nullopt, true, std::nullopt,
                                              logNamedFileLeftOut, unread.listener());
    } catch (const vfs::MissingFilesException& e) {
        std::vector<std::string> lines;
        unread.takeLines(lines);
        lines.push_back("Error 1008: " + e.message().value_or("null"));
        exitNativeWithError(1008, ::ziredoro::common::util::join(lines, "\n"));
    }
    if (std::vector<std::string> lines; unread.takeLines(lines)) exitNativeWithError(1, ::ziredoro::common::util::join(lines, "\n"));
    if (imagePaths.empty()) exitNativeWithError(1001, "Error 1001: No valid images found");

    if (task.expectedFrameCount &&
        static_cast<std::int64_t>(*task.expectedFrameCount) != static_cast<std::int64_t>(imagePaths.size())) {
        std::string message = "Unexpected number of frames for sprite";
        if (task.outputFile) message += " " + shownName(shortName(*task.outputFile));
        message += ". Expected " + std::to_string(*task.expectedFrameCount) +
                   "; Found: " + std::to_string(imagePaths.size());
        exitNativeWithError(1, message);
    }

    if (!task.type) throw outputTypeRequired();
    const SpriteType type = *task.type;

    if (!task.outputFile) exitNativeWithError(1009, "Error 1009: Output file is required");
    const std::string& outputFile = *task.outputFile;
    if (!paths().isAbsolute(outputFile)) {
        throw ::ziredoro::common::exceptions::IOException(std::string("Output file must be absolute"));
    }

    const std::optional<SpriteDestination> destination = destinationOf(type, outputFile);
    if (!destination) exitNativeWithError(1009, "Failed to determine output file's parent directory");
    const std::string& folder = destination->folder;
    // Opened once, before the first image is read (a link the user made
    // there is followed now, never again), and the sprite written through
    // it: a folder swapped for a link while the images decode receives
    // nothing. Named as the written path is, ".." resolved as text.
    int openError = 0;
    std::optional<vfs::OutputFolder> outputFolder =
        vfs::openOutputDirectory(*fileSystem, ::ziredoro::common::util::lexicallyNormal(folder), openError);
    if (!outputFolder) {
        exitNativeWithError(1004, platform::fs::withReason(
                                      "Failed to create output file directory " + shownName(folder), openError));
    }
    const std::string& finalPath = destination->file;
    // A folder at that name is no output to ask about, keep (-x) or replace
    // (-f): the compile fails before any image is read, in the words a
    // write onto the folder ends with. A link there is not followed (the
    // write replaces it).
    if (outputFolder->kindOf(paths().getLastPathComponent(finalPath).value_or("")) ==
        platform::fs::EntryKind::DIRECTORY) {
        exitNativeWithError(1, "Failed to move compiled sprite into place; Write failed. File <" +
                                   shownName(finalPath) + "> is a directory");
    }

    try {
        compileAndWrite(*fileSystem, *outputFolder, task, imagePaths, finalPath, task.keepBlack == true,
                        task.transparencyDither, task.transparencyDitherJitter, shouldOverwrite, alphaCutoff);
        // The file written: its extension added and its folder resolved.
        log::Log::i("Wrote " + type.name() + " sprite to " + shownName(finalPath));
    } catch (const AppRequestTermination&) {
        throw;
    } catch (const ::ziredoro::cli::IllegalStateException&) {
        // The console could not be read: the runner reports that itself.
        throw;
    } catch (const ::ziredoro::common::coroutines::CancellationException&) {
        throw;
    } catch (const std::bad_alloc&) {
        exitNativeWithError(1, outOfMemoryLine(finalPath));
    } catch (const std::exception& e) {
        const std::optional<std::string> message = messageOf(e);
        exitNativeWithError(1, message ? *message
                                       : "Error 1: Compilation failed without error.\n" + shownClassName(e) +
                                                 causeChain(e));
    }
    return 0;
}

}  // namespace

int compileSprite(const CompileSpriteTask& task, std::optional<std::int32_t> alphaCutoff) {
    // Worked out before anything else, so that a compile that runs out of
    // memory names its sprite whatever step it was at: finding the pictures
    // of a folder of thousands takes memory for each.
    const std::optional<std::string> spriteFile = spriteFileOf(task);
    try {
        return compileSpriteNamed(task, alphaCutoff);
    } catch (const std::bad_alloc&) {
        if (!spriteFile) throw;
        exitNativeWithError(1, outOfMemoryLine(*spriteFile));
    }
}

struct CompileHandle::State {
    mutable std::mutex mutex;
    mutable std::condition_variable ended;
    bool done = false;
};

void CompileHandle::wait() const {
    if (!state_) return;
    std::unique_lock lock(state_->mutex);
    state_->ended.wait(lock, [&] { return state_->done; });
}

CompileHandle runCompileTask(CompileSpriteTask task, CompileCallback callback) {
    CompileHandle handle;
    handle.state_ = std::make_shared<CompileHandle::State>();
    tbb::task_arena& pool = ::ziredoro::common::coroutines::BackgroundDispatcher();
    ::ziredoro::common::coroutines::startOnPool([state = handle.state_, task = std::move(task),
                                                 callback = std::move(callback), &pool] {
        CompileResult result;
        try {
            // A task of our pool, so the path expansion's own maps stay in it.
            result.code = ::ziredoro::common::coroutines::runOnPool(pool, [&] { return compileSprite(task); });
        } catch (const AppRequestTermination& request) {
            result.code = request.code();
            result.message = request.message();
        } catch (const std::exception& e) {
            result.code = 1;
            result.message = nameAndMessage(e);
        } catch (...) {
            result.code = 1;
            result.message = "Exception: unknown failure";
        }
        if (callback) {
            try {
                callback(result);
            } catch (...) {
                // Nothing may leave a detached task.
            }
        }
        std::lock_guard lock(state->mutex);
        state->done = true;
        state->ended.notify_all();
    });
    return handle;
}

}  // namespace ziredoro::dededidid::sprite::cli
