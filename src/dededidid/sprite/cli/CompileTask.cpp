#include "dededidid/sprite/cli/CompileTask.h"

#include <condition_variable>
#include <exception>
#include <new>
#include <mutex>
#include <utility>

#include <oneapi/tbb/task_arena.h>

#include "app/Exit.h"
#include "cli/IllegalStateException.h"
#include "common/coroutines/MapAsync.h"
#include "common/exceptions/IOException.h"
#include "common/util/ClassName.h"
#include "common/util/PathUtil.h"
#include "common/util/ShownText.h"
#include "common/util/StringUtil.h"
#include "dededidid/sprite/cli/CliUtil.h"
#include "dededidid/sprite/compilers/BlkCompiler.h"
#include "dededidid/sprite/compilers/C16Compiler.h"
#include "dededidid/sprite/compilers/ImageLoader.h"
#include "dededidid/sprite/compilers/S16Compiler.h"
#include "dededidid/sprite/compilers/SprCompiler.h"
#include "dededidid/sprite/compilers/TransparencyDitherUtil.h"
#include "log/Log.h"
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

// Decodes one image, through the dither mask when asked; keeps the scan
// direction of the jitter between the images of one compile.
class ImagePreparer {
public:
    ImagePreparer(bool dither, bool jitter) : dither_(dither), jitter_(dither && jitter) {}

    Bitmap load(const std::string& extension, const ::ziredoro::vfs::Bytes& bytes) {
        Bitmap image = compilers::ImageLoader::load(extension, bytes);
        if (!dither_) return image;
        bool flip = false;
        if (jitter_) {
            flip_ = !flip_;
            flip = flip_;
        }
        return compilers::TransparencyDitherUtil::applyTransparencyDitherMask(
            image, compilers::TransparencyDitherUtil::color(), flip);
    }

private:
    bool dither_;
    bool jitter_;
    bool flip_ = false;
};

std::vector<Bitmap> loadImages(const vfs::FileSystem& fileSystem, const std::vector<std::string>& imagePaths,
                               std::optional<util::SpriteType> type, bool dither, bool jitter) {
    ImagePreparer preparer(dither, jitter);
    std::vector<Bitmap> images;
    images.reserve(imagePaths.size());
    for (const std::string& path : imagePaths) {
        const vfs::Bytes bytes = fileSystem.read(path);
        const std::optional<std::string> extension = paths().getExtension(path);
        if (!extension) {
            exitNativeWithError(1007,
                                "Error 1007: Cannot load image without extension. File: '" + shownName(path) + "'");
        }
        try {
            // A size the sprite cannot store is refused from the header,
            // before the image costs its decoding.
            if (type) {
                if (const auto size = compilers::ImageLoader::declaredSize(*extension, bytes)) {
                    compilers::checkImageSizeFor(*type, size->first, size->second);
                }
            }
            images.push_back(preparer.load(*extension, bytes));
        } catch (const std::exception& e) {
            const std::optional<std::string> message = messageOf(e);
            exitNativeWithError(1008, "Error 1008: Failed to load image '" + shownName(path) +
                                          "' with error: " + message.value_or("null"));
        }
    }
    return images;
}

// A task without an output sprite type (both the writer and the compile
// refuse it).
::ziredoro::Exception outputTypeRequired() {
    return ::ziredoro::Exception(std::string("Output sprite type is required"));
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

void compileAndWrite(const vfs::FileSystem& fileSystem, const CompileSpriteTask& task,
                     const std::vector<std::string>& imagePaths, const std::string& outputPath, bool keepBlack,
                     bool transparencyDither, bool transparencyDitherJitter,
                     const internal::ShouldOverwriteFn& shouldOverwrite, std::optional<std::int32_t> alphaCutoff) {
    const std::vector<Bitmap> images =
        loadImages(fileSystem, imagePaths, task.type, transparencyDither, transparencyDitherJitter);

    // Whether replacing an output that is there by the time of the rename
    // has been agreed to.
    bool replace = task.overwriteExisting() == true;
    if (!replace && fileSystem.fileExists(outputPath)) {
        settleExistingOutput(task, outputPath, shouldOverwrite);
        replace = true;
    }

    // The dither mask paints transparency black, which must stay transparent.
    const bool keepBlackForWriting = keepBlack && !transparencyDither;
    const compilers::ByteArray bytes = runWriter(task, images, keepBlackForWriting, alphaCutoff);

    try {
        if (vfs::writeFileAtomic(fileSystem, outputPath, bytes, replace) == vfs::WriteOutcome::EXISTS) {
            // Someone else put a file there while the sprite was built.
            settleExistingOutput(task, outputPath, shouldOverwrite);
            vfs::writeFileAtomic(fileSystem, outputPath, bytes, true);
        }
    } catch (const AppRequestTermination&) {
        throw;
    } catch (const ::ziredoro::cli::IllegalStateException&) {
        throw;
    } catch (const vfs::FileMoveException& failure) {
        exitNativeWithError(1006, "Error 1006: Failed to move temp file into output directory; " + failure.reason());
    } catch (const std::exception& e) {
        const std::optional<std::string> message = messageOf(e);
        exitNativeWithError(1, "Failed to move compiled sprite into place; " + message.value_or("null"));
    }
}

int compileSprite(const CompileSpriteTask& task, std::optional<std::int32_t> alphaCutoff) {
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
        log::Log::w("Skipping '" + path + "': only " + read + " images are read");
    };
    std::vector<std::string> imagePaths;
    try {
        imagePaths = vfs::unpackPathsInternal(*fileSystem, task.files, extensions, std::nullopt, true, std::nullopt,
                                              logNamedFileLeftOut);
    } catch (const vfs::MissingFilesException& e) {
        exitNativeWithError(1008, "Error 1008: " + e.message().value_or("null"));
    }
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

    const std::string extension = compiledExtension(type);
    const std::optional<std::string> given = paths().getExtension(outputFile);
    const std::string target = given && asciiLower(*given) == extension ? outputFile : outputFile + "." + extension;

    const std::optional<std::string> folder = paths().getSelfOrParentDirectory(target);
    if (!folder) exitNativeWithError(1009, "Failed to determine output file's parent directory");
    const std::optional<std::string> outputFolder = vfs::ensureAndGetOutputDirectory(*fileSystem, *folder);
    if (!outputFolder) exitNativeWithError(1004, "Failed to create output file directory");
    const std::string finalPath = paths().combine(*outputFolder, paths().getLastPathComponent(target).value_or(""));

    try {
        compileAndWrite(*fileSystem, task, imagePaths, finalPath, task.keepBlack == true, task.transparencyDither,
                        task.transparencyDitherJitter, shouldOverwrite, alphaCutoff);
        log::Log::i("Wrote " + type.name() + " sprite to " + shownName(outputFile));
    } catch (const AppRequestTermination&) {
        throw;
    } catch (const ::ziredoro::cli::IllegalStateException&) {
        // The console could not be read: the runner reports that itself.
        throw;
    } catch (const ::ziredoro::common::coroutines::CancellationException&) {
        throw;
    } catch (const std::bad_alloc&) {
        exitNativeWithError(1, "Error 1: Failed to compile sprite '" + finalPath + "' with error: out of memory");
    } catch (const std::exception& e) {
        const std::optional<std::string> message = messageOf(e);
        exitNativeWithError(1, message ? *message
                                       : "Error 1: Compilation failed without error.\n" + shownClassName(e) +
                                                 causeChain(e));
    }
    return 0;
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

bool CompileHandle::done() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->done;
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
