#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/exceptions/Exception.h"
#include "dededidid/sprite/cli/CompileSpriteTask.h"
#include "dededidid/sprite/cli/internal/Questions.h"
#include "dededidid/sprite/util/PaletteTransform.h"
#include "vfs/FileSystem.h"
#include "vfs/OutputFolder.h"

// The work of one compile: images in, one sprite file out. Used by the
// `compile` subcommand (compileSprite inside its own task) and by drop mode
// (runCompileTask, one detached compile per sprite).
//
// Every exit a compile requests goes through the exit functions, which raise
// an AppRequestTermination while command-line mode is off (it is off while a
// command or drop mode runs): the request carries the code and the message
// back to the caller.
namespace ziredoro::dededidid::sprite::cli {

// Raised for a sprite type that cannot be written from images.
ZIREDORO_EXCEPTION(UnsupportedOperationException, ::ziredoro::Exception);

// The sprite file extension of a type as compileSprite adds it: the entry name
// in lower case ("c16", "spr_set", "photo_album").
std::string compiledExtension(util::SpriteType type);

// The palette transform the task asks for, or none when it sets none of swap,
// rotation, tint and transform target. The variant is the task's target, else
// follows the type (SPR, SPR_SET, PHOTO_ALBUM: C1; S16: C2; C16, BLK: C3);
// neither gives ziredoro::Exception "Cannot get transform palette without
// target variant or output sprite type".
std::optional<util::PaletteTransform> getPaletteTransform(const CompileSpriteTask& task);

// Compiles the task's images into one sprite and returns 0 once it is in
// place. In order:
//   - both overwrite flags: exit 1002 "Error 1002: Cannot use overwrite
//     existing and overwrite none." (nothing read);
//   - the images: files, folders (their images, natural order) and glob
//     patterns, PNG/BMP/GIF only, each file once; missing inputs give exit
//     1008 "Error 1008: " + the MissingFilesException's message; nothing left
//     gives exit 1001 "Error 1001: No valid images found";
//   - an expected frame count that differs: exit 1 "Unexpected number of
//     frames for sprite <output name>. Expected <n>; Found: <m>";
//   - no output file: exit 1009 "Error 1009: Output file is required"; a
//     relative one: IOException "Output file must be absolute";
//   - ".<type extension>" added unless the output already ends with it (any
//     case); its folder made and opened once, before any image is read (exit
//     1004 "Failed to create output file directory <folder>; <reason>" when
//     that fails);
//   - compileAndWrite, then the line "Wrote <TYPE> sprite to <the file
//     written>" (the extension added, "." and ".." resolved).
// Inside the last step an exit request passes unchanged and any other failure
// becomes exit 1 with its message (or "Error 1: Compilation failed without
// error.\n" and its class trace when it has none). Running out of memory
// (std::bad_alloc) at any step, from the listing of the images on, ends with
// exit 1 "Error 1: Failed to compile sprite '<the file>' with error: out of
// memory", the file as the closing line would name it; a picture that cannot
// be decoded for want of memory is the exit 1008 above.
//
// `alphaCutoff`, when given, is the cut-off of this compile's SPR, S16 and C16
// writers instead of the process-wide one; it is passed to the writers, so
// other compiles running at the same time never see it.
int compileSprite(const CompileSpriteTask& task, std::optional<std::int32_t> alphaCutoff = std::nullopt);

// Loads and prepares the images, settles an existing output file, runs the
// writer and puts the sprite in place. `outputPath` is the final absolute
// path, a file of the folder `outputFolder` holds open: compileSprite opens
// it once (vfs::openOutputDirectory) before any image is read, and the
// sprite is written through that handle (vfs::writeFileAtomicIn), so a
// folder swapped for a link meanwhile is never followed. An empty handle
// fails the write (exit 1, "Failed to write compiled sprite; ...").
//   - each image is read whole, then decoded by its extension: no extension
//     gives exit 1007 "Error 1007: Cannot load image without extension. File:
//     '<path>'"; a failure to read it or to decode it gives exit 1008 "Error
//     1008: Failed to load image '<path>' with error: <message or null>"
//     ("... Failed to read all bytes; Read: 23; the file ended before its
//     4096 bytes" for one cut short while it is read). The images are
//     read and decoded side by side on the worker pool, taken in input
//     order (for SPR, S16 and C16 each is encoded as its frame there too,
//     its pixels dropped and its frame kept apart, compilers::FrameKeeper);
//     the first image in input order that fails is the one that ends the
//     compile, and the images after it are not looked at;
//   - with transparency dither each image goes through the dither mask
//     (jitter: the scan flips true, false, true... image by image), and the
//     writers then get keep-black false;
//   - an existing output, unless overwriteExisting: overwriteNone ends with
//     the success exit (code 0, no message); otherwise `shouldOverwrite` is
//     asked and a no ends the same way. A target that appears only while the
//     sprite is being built is settled the same way before it is replaced:
//     nothing is overwritten without consent;
//   - the sprite goes to a temporary file in the output's own folder that is
//     renamed onto the output (a replaced file keeps its mode); on failure the
//     temporary file is removed and an existing output is left as it was, and
//     the run ends with exit 1 "Failed to write compiled sprite; " + the
//     failure's message when the temporary file or its folder could not be
//     made or filled ("Could not create a temporary file to write <path>;
//     <reason>", "Could not write all bytes to <path>; <reason>"),
//     exit 1006 "Error 1006: Failed to move temp file into output directory; "
//     + the reason when the rename failed, and exit 1 "Failed to move
//     compiled sprite into place; " + the message on any other failure
//     (a folder at the output's name).
// The writer refusals ("BLK compiler expects exactly one image", "BLK parser
// does not support palette transforms", "Cannot compile multi-SPR sprite
// files ", "Cannot compile PhotoAlbum") are raised as they are.
void compileAndWrite(const vfs::FileSystem& fileSystem, const vfs::OutputFolder& outputFolder,
                     const CompileSpriteTask& task, const std::vector<std::string>& imagePaths,
                     const std::string& outputPath, bool keepBlack,
                     bool transparencyDither, bool transparencyDitherJitter,
                     const internal::ShouldOverwriteFn& shouldOverwrite,
                     std::optional<std::int32_t> alphaCutoff = std::nullopt);

// How one compile started by runCompileTask ended.
struct CompileResult {
    // 0 after a written sprite or a success exit; the exit code of an error
    // request; 1 for any other failure.
    int code = 0;
    // The error request's message, or "<Class>: <message>" of another
    // failure; none for a success or a request without message.
    std::optional<std::string> message;
};

using CompileCallback = std::function<void(const CompileResult&)>;

// The end of one detached compile.
class CompileHandle {
public:
    // Blocks until the compile and its callback have ended. Not to be called
    // from a worker-pool thread.
    void wait() const;

private:
    friend CompileHandle runCompileTask(CompileSpriteTask task, CompileCallback callback);
    struct State;
    std::shared_ptr<State> state_;
};

// Starts compileSprite(task) as a detached task on the worker pool and returns
// at once. Exit requests become the result's code and message; any other
// failure is code 1 with its class name and message, so every outcome reaches
// the callback (which runs on the compile's worker; a failure it raises is
// dropped). The handle lets the caller wait for the end.
CompileHandle runCompileTask(CompileSpriteTask task, CompileCallback callback);

}  // namespace ziredoro::dededidid::sprite::cli
