#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dededidid/sprite/cli/ConvertSpriteTask.h"
#include "dededidid/sprite/cli/internal/Questions.h"
#include "dededidid/sprite/util/ColorEncoding.h"
#include "dededidid/sprite/util/PaletteTransform.h"
#include "dededidid/sprite/util/SpriteType.h"
#include "vfs/FileSystem.h"
#include "vfs/OutputFolder.h"

// The conversion run of `convert-sprite`: one ConvertSpriteTask in, the
// converted files out, ended by an exit request that says how it went.
//
// Everything here runs with command-line mode off, so each exit is an
// AppRequestTermination thrown to the caller. What the user sees happens
// strictly one file after another, in input order: the overwrite question,
// the lines, the write. Meanwhile later files are read and converted on the
// worker pool, in memory only, so a run that ends at one file has written
// none after it.
namespace ziredoro::dededidid::sprite::cli {

// Everything one run needs, built complete before the first file is touched;
// afterwards only `failed` changes.
struct ConvertSpriteOptions {
    std::shared_ptr<const vfs::FileSystem> fs;
    util::SpriteType toType = util::SpriteType::C16;
    std::vector<std::string> spriteFiles;  // absolute, in the order of the expansion
    internal::ShouldOverwriteFn shouldWrite;
    std::string outputDirectory;  // absolute, ending with the separator
    // The output folder, opened once: every output is written through it.
    vfs::OutputFolder outputFolder;
    std::optional<util::ColorEncoding> encoding;
    // Whether the encoding was asked for on the command line: only then does
    // an input in the other encoding have to be re-encoded.
    bool encodingGiven = false;
    bool ignoreErrors = false;
    bool keepBlack = false;
    // -x: an output that is there is never replaced (its input need not be read).
    bool skipExisting = false;
    std::vector<std::string> failed;  // input paths that failed (only with ignoreErrors)
    bool quiet = false;
    bool progress = false;
    std::optional<util::PaletteTransform> paletteTransform;

    std::int32_t filesCount() const { return static_cast<std::int32_t>(spriteFiles.size()); }
    // The lower-case entry name of the target type ("c16"): every output's extension.
    std::string toExtension() const;
};

// Runs the conversion and swallows its closing success request (its message
// is not shown): 0, or 1 when inputs could not be read in full. Error
// requests and every other failure pass to the caller.
int runTask(const ConvertSpriteTask& task);

// The run itself. Ends with the success request "Convert sprites finished
// OK", the failure summary (code 1) when files failed under ignore-errors,
// or the error request of the first problem; returns 1 only when every
// sprite found was converted but a folder or a pattern could not be read in
// full (named as it was met).
int convertSprite(const ConvertSpriteTask& task);

// Converts the files of `options.spriteFiles` from `index` on, in order.
// True when every one was converted, copied or skipped; false when at least
// one failed under ignore-errors (each failure recorded once in `failed`).
// Without ignore-errors the first failure ends the run with its request. A
// file that cannot be read fails as one that cannot be converted ("Error:
// 3001: Failed to convert <name> to <TYPE> sprite format with error: Failed
// to read all bytes; Read: 23; the file ended before its 4096 bytes").
// Files after the one at hand are read and converted ahead on the worker
// pool (a window of twice its threads, and of a bounded number of declared
// pixels); a file is asked about, logged and written only at its turn, and
// the work ahead is stopped and waited for before this returns or throws.
bool next(ConvertSpriteOptions& options, std::int32_t index);

// The output path of one input: the output directory joined with the
// input's name without its last extension, "." and the target extension.
// Requests 3001 when the input has no such name, 1004 for a blank, relative
// or refused output directory.
std::string getOutputFilePath(const vfs::FileSystem& fs, const std::string& outputDirectory,
                              const std::string& inputPath, const std::string& toExtension);

// The input type a file's name's extension names; none when it names no type.
std::optional<util::SpriteType> inputType(const std::string& inputFileName);

// Converts one input's bytes (type from its name's extension) and returns
// the bytes of the converted file. The input type not being recognised
// requests 3003; converter failures pass unchanged. Logs nothing, so it may
// run ahead of the file's turn on any thread.
std::vector<std::uint8_t> convert(const ConvertSpriteOptions& options, const std::string& inputFileName,
                                  std::vector<std::uint8_t> bytes,
                                  const std::optional<util::PaletteTransform>& paletteTransform);

// Whether the input bytes can be written out unchanged: the input already has
// the target type (by its extension), no palette option changes a colour,
// keep-black is off, and, when an encoding was asked for, a 16-bit input
// (S16, C16, BLK) already carries that encoding in its header.
bool canCopyUnchanged(const ConvertSpriteOptions& options, const std::string& inputFileName,
                      std::span<const std::uint8_t> bytes);

// The encoding a 16-bit sprite's header states; none for SPR, for a header
// too short to hold the flags, or for flags the type's reader would refuse.
std::optional<util::ColorEncoding> headerEncoding(util::SpriteType type, std::span<const std::uint8_t> bytes);

// Puts one converted sprite in place through the run's output folder, opened
// once, with the atomic write of every output (a temporary file with a random
// name beside the target, renamed onto it; see vfs::OutputFolder::writeAt).
// The temporary file never outlives the call. WRITTEN when the target holds
// the bytes; EXISTS when overwrite is false and a target is there, also one
// that appeared while the bytes were written: it is kept. None when the write
// failed: a failed rename logs "Failed to write file to path <target>";
// another failure with ignoreErrors logs "Write sprite file <out> from <in>
// failed.[ with error: <message>]", and without it logs "Error 1006: " and
// the same text and requests 1006.
std::optional<vfs::WriteOutcome> writeSprite(const vfs::FileSystem& fs, const vfs::OutputFolder& outputFolder,
                                             const std::string& outputDirectory, const std::string& outputFileName,
                                             const std::string& inputFileName, std::span<const std::uint8_t> bytes,
                                             bool overwrite, bool ignoreErrors);

}  // namespace ziredoro::dededidid::sprite::cli
