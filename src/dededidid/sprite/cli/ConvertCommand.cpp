/*
 * Turns the parsed convert options into a ConvertSpriteTask and runs it. buildTask makes the
 * output folder and every input path absolute against the working directory, copies the flags and
 * palette settings, and rejects tint values outside 0..255. runConvert runs the task and maps its
 * outcome to a return code. Termination requests, console failures and cancellations pass up
 * unchanged; any other library exception becomes one logged line and 1.
 */
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "app/Exit.h"
#include "cli/IllegalStateException.h"
#include "common/coroutines/MapAsync.h"
#include "common/exceptions/Exception.h"
#include "common/util/ClassName.h"
#include "common/util/PathUtil.h"
#include "dededidid/sprite/cli/CliUtil.h"
#include "dededidid/sprite/cli/Commands.h"
#include "dededidid/sprite/cli/ConvertSpriteRun.h"
#include "dededidid/sprite/cli/ConvertSpriteTask.h"
#include "log/Log.h"
#include "vfs/AppPaths.h"

namespace ziredoro::dededidid::sprite::cli {

using app::AppRequestTermination;
using app::exitNativeWithError;
using log::Log;

namespace {

const ::ziredoro::common::util::PathUtil& paths() { return ::ziredoro::common::util::PathUtil::host(); }

// A path from the command line made absolute against the working directory,
// which is needed only when the path is relative.
std::string absoluteFromCommandLine(const std::string& path, const std::optional<std::string>& workingDirectory) {
    // An absolute path needs no working directory, so only a relative path with no known working
    // directory ends the run with exit 1.
    if (paths().isAbsolute(path)) return path;
    if (!workingDirectory) exitNativeWithError(1, std::string("Failed to get current working directory"));
    return absoluteAgainst(*workingDirectory, path);
}

ConvertSpriteTask buildTask(const ConvertOptions& options) {
    const std::optional<std::string> workingDirectory = vfs::getCurrentWorkingDirectory();

    ConvertSpriteTask task;
    task.outputType = options.outputType;
    task.encoding = options.encoding;
    task.encodingGiven = options.encodingGiven;
    task.keepBlack = options.keepBlack;
    task.ignoreErrors = options.ignoreErrors;
    task.quiet = options.quiet;

    // With no output folder given, the working directory is used; when neither exists, the task's
    // folder stays unset and the run later ends with exit 1004.
    const std::optional<std::string> outputDirectory = options.outputDirectory ? options.outputDirectory : workingDirectory;
    if (outputDirectory) task.outputDirectory = absoluteFromCommandLine(*outputDirectory, workingDirectory);

    task.setOverwriteExisting(options.overwriteExisting);
    task.setOverwriteNone(options.overwriteNone);
    task.progress = options.progress;

    std::vector<std::string> files;
    files.reserve(options.files.size());
    for (const std::string& file : options.files) files.push_back(absoluteFromCommandLine(file, workingDirectory));
    task.files = std::move(files);

    task.rotation = options.rotation;
    task.swap = options.swap;
    if (options.tint) {
        for (std::int32_t value : *options.tint) {
            // Only the range of each value is checked here.
            if (value < 0 || value > 255) {
                throw ::ziredoro::Exception(std::string("Tint must have exactly 3 integer values 0..255"));
            }
        }
    }
    task.tint = options.tint;
    task.transformTarget = options.transformTarget;
    return task;
}

}  // namespace

int runConvert(const ConvertOptions& options) {
    // Built before the try, so a bad tint or a missing working directory leaves runConvert
    // uncaught here rather than being logged.
    const ConvertSpriteTask task = buildTask(options);
    try {
        // A nonzero result means some inputs could not be listed or examined; the run then returns
        // 1 without the count line.
        if (runTask(task) != 0) return 1;
        // The count is of command-line entries, so a folder given once counts as one even when it
        // held many sprites.
        Log::i("Converted " + std::to_string(task.files.size()) + " sprites");
        return 0;
    } catch (const AppRequestTermination&) {
        // The run's error requests go to the runner, which prints them once
        // and ends with their code.
        app::mIsCLIPointer.store(true);
        throw;
    } catch (const ::ziredoro::cli::IllegalStateException&) {
        // The console could not be read: the runner reports that itself.
        throw;
    } catch (const ::ziredoro::common::coroutines::CancellationException&) {
        throw;
    } catch (const ::ziredoro::Exception& e) {
        // For example, an IOException with message "x" logs "Failed to convert sprites;
        // IOException: x", and one without a message ends in "null".
        std::string line = "Failed to convert sprites; " + std::string(e.className()) + ": " +
                           e.message().value_or("null");
        // No stack frames are kept; the chain of causes is what helps.
        if (Log::instance().hasMode("DEBUG")) {
            // Only in DEBUG log mode, on a new line after the message.
            line += "\n" + ::ziredoro::common::util::shownClassName(e) + ::ziredoro::common::util::causeChain(e);
        }
        Log::e(line);
        return 1;
    }
}

}  // namespace ziredoro::dededidid::sprite::cli
