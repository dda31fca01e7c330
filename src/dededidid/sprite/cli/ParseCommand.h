#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dededidid/common/structs/GameVariant.h"
#include "dededidid/sprite/cli/ArgTypes.h"
#include "dededidid/sprite/cli/internal/MultilineProgressLogger.h"
#include "dededidid/sprite/util/PaletteTransform.h"
#include "dededidid/sprite/util/SpriteType.h"
#include "vfs/FileSystem.h"
#include "vfs/RunFolders.h"

// The work of `parse`: sprite files to PNG frames (or one stitched image for
// backgrounds and world maps).
//
// Every function here runs while command-line mode is off: the exit functions
// raise exit requests (AppRequestTermination) instead of ending the process.
namespace ziredoro::dededidid::sprite::cli {

using GameVariant = ::ziredoro::dededidid::common::structs::GameVariant;

// The result of a file that failed with something other than an exit request
// (a reader or stitcher failure, an unreadable name).
inline constexpr int PARSE_FILE_FAILED = 1008;

// One parse request. Absent flags count as: stitch on, progress on,
// stitchC1e off, keepBlack off.
struct ParseSpriteTask {
    std::optional<std::string> prefix;
    std::optional<std::int32_t> numberPadding;
    std::optional<bool> stitch;
    std::optional<std::string> outputDirectory;  // absolute
    std::optional<bool> keepBlack;
    std::optional<bool> progress;
    std::vector<std::string> files;              // absolute inputs: files, folders, patterns
    std::optional<std::vector<std::string>> roots;
    std::optional<std::vector<std::int32_t>> tint;
    std::optional<std::int32_t> swap;
    std::optional<std::int32_t> rotation;
    std::optional<GameVariant> transformTarget;
    std::optional<bool> stitchC1e;
};

// Expands the inputs, opens the output folder (and a folder outside it that
// a prefix climbing out of it names) and parses every file at once on the
// worker pool. Answers 0 when every file was parsed, else the result of the
// first failed file in list order. Whole-command failures end with an error
// request: 1008 "Error 1008: <missing files message>", 1001 "No sprites found
// to parse in [<inputs>]", 1004 for the output folder ("Failed to create
// output directory <path>; <reason>" when it cannot be made or opened).
int parseSprites(const ParseSpriteTask& task);

// Where one expanded file goes; worked out for all files before any runs.
struct ParseFilePlan {
    std::string path;                       // absolute sprite path
    std::string displayName;                // its line in the progress display
    std::optional<std::string> outputFolder;  // ends with "/"; none: no name for its sub-folder
    std::string prefix;                     // image-name prefix
    bool stitch = false;
    GameVariant variant = GameVariant::C3;  // target of a palette transform without its own
};

// The plans of the expanded files, in list order. One file writes into the
// output folder; several files get a sub-folder each, named after the file
// ("_" and the lower-case extension added when another input shares its
// name), except stitched backgrounds, which go into the output folder.
// Two files that would still share folder and prefix (the same name and
// extension from different folders, compared in lower case) are kept apart:
// the 2nd, 3rd ... gets "_2", "_3" ... after its sub-folder name, or, in the
// output folder, "2-", "3-" ... at the end of its prefix.
std::vector<ParseFilePlan> planParseFiles(const std::vector<std::string>& files, const std::string& outputDirectory,
                                          const std::optional<std::string>& prefix, bool stitchBackgrounds,
                                          bool stitchC1e);

// True for files turned into one image: ".blk", and a file named "back"
// (any case) that is not a C16.
bool isBackgroundLike(const std::string& path);

// The sprite type whose reader parse reads a file with, and by which it
// plans the memory of the file's frames: the type whose extension the
// file's is (ALL_SPRITE_FILE_EXTENSIONS, any letter case), BLK for the
// extension "back" as well; none for any other name.
std::optional<util::SpriteType> readerTypeOf(const std::string& path);

// The game a file's colours belong to: SPR C1, S16 C2, anything else C3.
GameVariant gameVariantOfPath(const std::string& path);

// The name of frame `index` of `frameCount`: prefix, the index padded with
// zeros to max(padding (2 when absent), digits of frameCount), ".png".
std::string frameImageName(const std::string& prefix, std::size_t index, std::size_t frameCount,
                           std::optional<std::int32_t> numberPadding);

// "IOWriteException", or "Error" for the root exception class.
std::string failureKind(const std::exception& failure);
std::string failureKind(const std::exception_ptr& failure);
// The failure's message, "null" when it has none.
std::string failureMessage(const std::exception& failure);
std::string failureMessage(const std::exception_ptr& failure);

// The frames an attempt at a sprite has put in place, in frame order: those
// below `frames` are written, or were found not to be writable (an empty
// frame), with `failures` the lines that report them. An attempt that ran
// out of memory beside other files leaves them for the second attempt, done
// alone, which writes only the frames after them: the frames on disk are
// then those its lines say are written, and it needs the room of each frame
// once, as a first attempt does.
struct FramesInPlace {
    std::size_t frames = 0;
    std::vector<std::string> failures;
};

// Parses one sprite file into PNG images in `outputDirectory`: returns when
// every frame is written, or ends with an exit request (2: missing file,
// 1008: unreadable, 1004: output folder or image write; a stitched image ends
// with a success request). Reader and stitcher failures propagate.
// `displayName` is the file's key in the progress display (default: the last
// component of its path).
// Every output goes through `outputFolders`, the folders the run opened
// before the work: the folders below them are made and opened without
// following links, and one made for this file that receives nothing is
// removed again. `inPlace` starts with what an earlier attempt at the file
// put in place (nothing for a first attempt), whose frames are not written
// again, and keeps what this one puts in place.
void parseFile(const vfs::FileSystem& fileSystem, vfs::RunFolders& outputFolders, const std::string& spriteFile,
               const std::string& outputDirectory,
               const std::string& prefix, bool stitch, bool keepBlack, internal::MultilineProgressLogger* progress,
               std::optional<std::int32_t> numberPadding,
               const std::optional<util::PaletteTransform>& paletteTransform, FramesInPlace& inPlace,
               const std::optional<std::string>& displayName = std::nullopt);

// Writes one whole output file at a path, its bytes written as `produce`
// makes them.
using WriteOutput = std::function<void(const std::string& path, const vfs::ProduceBytes& produce)>;

// Turns a whole background or world map into one image "<prefix>stitched.png"
// in `outputDirectory`, written through `write`. Returns only when it made no
// image (an extension it does not stitch, or a map stitch stopped by the
// progress callback); otherwise ends with a success request, or an error
// request 1004 when the image cannot be written. Stitcher failures propagate.
void stitch(const WriteOutput& write, const std::shared_ptr<const std::vector<std::uint8_t>>& bytes,
            const std::string& spriteFile, const std::optional<std::string>& upperExtension,
            const std::string& outputDirectory, const std::string& prefix,
            internal::MultilineProgressLogger* progress, const std::string& displayName,
            const util::ProgressCallback& callback);

}  // namespace ziredoro::dededidid::sprite::cli
