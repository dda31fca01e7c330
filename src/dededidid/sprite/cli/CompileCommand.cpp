#include <optional>
#include <string>

#include "app/Exit.h"
#include "common/util/PathUtil.h"
#include "dededidid/sprite/cli/CliUtil.h"
#include "dededidid/sprite/cli/Commands.h"
#include "dededidid/sprite/cli/CompileSpriteTask.h"
#include "dededidid/sprite/cli/CompileTask.h"
#include "vfs/AppPaths.h"

namespace ziredoro::dededidid::sprite::cli {

namespace {

// Whether the output text ends in a file name: "", "out/", "." and ".." do
// not, and would put the sprite beside the folder or hidden in it.
bool namesAFile(const std::string& output) {
    if (output.empty()) return false;
    const std::optional<std::string> name = ::ziredoro::common::util::PathUtil::host().getLastPathComponent(output);
    return !name || !(name->empty() || *name == "." || *name == "..");
}

bool isValidTint(const TintValues& tint) {
    for (const std::int32_t value : tint)
        if (value < 0 || value > 255) return false;
    return true;
}

}  // namespace

// The body of `compile`: the command line's values become one compile task,
// paths made absolute against the working directory, which is compiled here.
int runCompile(const CompileOptions& options) {
    if (!namesAFile(options.outputFile)) {
        app::exitNativeWithError(1009, std::string("Error 1009: Output file is required"));
    }
    const std::optional<std::string> workingDirectory = vfs::getCurrentWorkingDirectory();
    if (!workingDirectory) app::exitNativeWithError(1, std::string("Failed to get working directory"));

    CompileSpriteTask task(std::nullopt, {});
    task.type = options.type;
    task.encoding = options.encoding;
    task.outputFile = absoluteAgainst(*workingDirectory, options.outputFile);
    for (const std::string& file : options.files) task.files.push_back(absoluteAgainst(*workingDirectory, file));
    task.keepBlack = options.keepBlack;
    task.withOverwriteExisting(options.overwriteExisting);
    task.withOverwriteNone(options.overwriteNone);
    task.expectedFrameCount = options.expectedFrameCount;
    task.rotation = options.rotation;
    task.swap = options.swap;
    if (options.tint && !isValidTint(*options.tint)) {
        throw ::ziredoro::Exception(std::string("Tint must have exactly 3 integer values 0..255"));
    }
    task.tint = options.tint;
    task.transparencyDither = options.transparencyDither;
    task.transparencyDitherJitter = options.transparencyDitherJitter;
    task.transformTarget = options.transformTarget;

    // The cut-off goes with this compile only; the process-wide one is left
    // alone, so it can never leak into another compile.
    return compileSprite(task, options.alphaCutoff);
}

}  // namespace ziredoro::dededidid::sprite::cli
