#include "dededidid/sprite/cli/ParseCommand.h"

#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <oneapi/tbb/task_arena.h>

#include "app/Exit.h"
#include "common/coroutines/DoneAlone.h"
#include "common/coroutines/MapAsync.h"
#include "common/util/ClassName.h"
#include "common/util/PathUtil.h"
#include "common/util/ShownText.h"
#include "common/util/StringUtil.h"
#include "dededidid/sprite/cli/CliUtil.h"
#include "dededidid/sprite/cli/UnreadInputs.h"
#include "dededidid/sprite/cli/Commands.h"
#include "log/Log.h"
#include "vfs/AppPaths.h"
#include "vfs/Overwrite.h"
#include "vfs/RunFolders.h"
#include "vfs/UnpackPaths.h"

namespace ziredoro::dededidid::sprite::cli {

using app::AppRequestTermination;
using app::AppRequestTerminationError;
using app::AppRequestTerminationOK;
using app::exitNativeWithError;
using ::ziredoro::common::util::asciiLower;
using ::ziredoro::common::util::asFolder;
using ::ziredoro::common::util::isBlank;
using ::ziredoro::common::util::lexicallyNormal;
using ::ziredoro::common::util::PathUtil;
using ::ziredoro::common::util::shownName;
using ::ziredoro::common::util::shownNames;
using ::ziredoro::common::util::withoutTrailingSlashes;
using internal::MultilineProgressLogger;
using log::Log;

namespace {

const PathUtil& paths() { return PathUtil::host(); }

std::string joined(const std::vector<std::string>& items, const std::string& separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += separator;
        out += items[i];
    }
    return out;
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The name a file's images are called by. A file whose whole name is an
// extension (".spr") has none; it is called "unnamed" instead.
std::string nameForPrefix(const std::string& path) {
    return paths().getFileNameWithoutExtension(path).value_or("unnamed");
}

std::optional<util::PaletteTransform> paletteTransformFor(const ParseSpriteTask& task, GameVariant fileVariant) {
    if (!task.swap && !task.rotation && !task.tint && !task.transformTarget) return std::nullopt;
    return recolouring(task.transformTarget.value_or(fileVariant), task.tint, task.swap, task.rotation);
}

// How one attempt at a file ended: its result (0 when parsed), the line
// that reports it, if any, and whether it failed for running out of memory
// (told by the failure, never by the line, which names the file).
struct FileOutcome {
    int code = 0;
    std::optional<std::string> line;
    bool outOfMemory = false;
};

FileOutcome attemptFile(const vfs::FileSystem& fileSystem, vfs::RunFolders& outputFolders,
                        const ParseSpriteTask& task, const ParseFilePlan& plan, MultilineProgressLogger* progress,
                        FramesInPlace& inPlace) {
    try {
        const std::optional<util::PaletteTransform> transform = paletteTransformFor(task, plan.variant);
        // Isolated: while it waits for its own frames the thread takes up no
        // other file, which would then be in flight inside this one.
        tbb::this_task_arena::isolate([&] {
            parseFile(fileSystem, outputFolders, plan.path, *plan.outputFolder, plan.prefix, plan.stitch,
                      task.keepBlack.value_or(false), progress, task.numberPadding, transform, inPlace,
                      plan.displayName);
        });
        return {};
    } catch (const AppRequestTerminationOK& ok) {
        return {0, ok.message()};
    } catch (const AppRequestTerminationError& error) {
        // The request carries the failure that ended the file, when there
        // was one.
        return {error.code(), error.message(), ::ziredoro::common::coroutines::ranOutOfMemory(error)};
    } catch (const AppRequestTermination&) {
        throw;
    } catch (const ::ziredoro::common::coroutines::CancellationException&) {
        throw;
    } catch (const std::exception& failure) {
        return {PARSE_FILE_FAILED,
                "Error 1008: Failed to parse '" + shownName(plan.path) + "'; " + failureKind(failure) + ": " +
                    failureMessage(failure),
                ::ziredoro::common::coroutines::ranOutOfMemory(failure)};
    } catch (...) {
        return {PARSE_FILE_FAILED, "Error 1008: Failed to parse '" + shownName(plan.path) + "'; Error: null"};
    }
}

// One file of the run: its result, 0 when parsed. Everything that goes wrong
// for this file stays with it; the other files go on. A file that runs out
// of memory beside others is done again alone before it is reported.
int parseOne(const vfs::FileSystem& fileSystem, vfs::RunFolders& outputFolders, const ParseSpriteTask& task,
             const ParseFilePlan& plan, MultilineProgressLogger* progress) {
    if (!plan.outputFolder) {
        if (progress == nullptr) {
            Log::e("Could not get sprite name without extension for path: " + shownName(plan.path));
        }
        return PARSE_FILE_FAILED;
    }
    log::iIf("DEBUG", [&] {
        return "Processing: <" + shownName(plan.path) + ">; OutputDirectory: " + shownName(*plan.outputFolder);
    });
    // The file's size measures what it needs: once a sprite has run out of
    // memory alone, those at least as large are parsed alone from the start.
    std::optional<std::size_t> need;
    if (::ziredoro::common::coroutines::mayHaveCompany()) {
        if (const std::optional<std::int64_t> size = fileSystem.fileSize(plan.path); size && *size >= 0) {
            need = static_cast<std::size_t>(*size);
        }
    }
    // What the first attempt put in place stays for the second.
    FramesInPlace inPlace;
    const FileOutcome outcome = ::ziredoro::common::coroutines::doneAgainAloneIfOutOfMemory(
        need, [&] { return attemptFile(fileSystem, outputFolders, task, plan, progress, inPlace); },
        [](const FileOutcome& ended) { return ended.outOfMemory; });
    if (outcome.line) {
        if (outcome.code == 0) {
            Log::i(*outcome.line);
        } else {
            Log::e(*outcome.line);
        }
    }
    return outcome.code;
}

// The folders the plans' images go to that lie outside the output folder
// (a prefix climbing out of it), shallower ones first.
std::vector<std::string> foldersOutside(const std::vector<ParseFilePlan>& plans, const std::string& outputDirectory) {
    std::set<std::string> outside;
    for (const ParseFilePlan& plan : plans) {
        if (!plan.outputFolder) continue;
        // The folder part of the prefix decides: the number and ".png" after
        // it never hold a "/".
        const std::optional<std::string> folder =
            paths().getWithoutLastPathComponent(paths().combine(*plan.outputFolder, plan.prefix + "0.png"));
        if (!folder) continue;
        const std::string bare = withoutTrailingSlashes(*folder);
        if (!asFolder(bare).starts_with(outputDirectory)) outside.insert(bare);
    }
    return {outside.begin(), outside.end()};
}

}  // namespace

bool isBackgroundLike(const std::string& path) {
    const std::string lower = asciiLower(path);
    if (endsWith(lower, ".blk")) return true;
    if (endsWith(lower, ".c16")) return false;
    return paths().getFileNameWithoutExtension(lower) == std::optional<std::string>("back");
}

GameVariant gameVariantOfPath(const std::string& path) {
    try {
        return defaultVariantFor(util::SpriteType::fromString(paths().getExtension(path).value_or("")));
    } catch (const util::InvalidSpriteTypeException&) {
        // No sprite type's extension: the colours of the newest games.
        return GameVariant::C3;
    }
}

std::vector<ParseFilePlan> planParseFiles(const std::vector<std::string>& files, const std::string& outputDirectory,
                                          const std::optional<std::string>& prefix, bool stitchBackgrounds,
                                          bool stitchC1e) {
    const std::string outputFolder = asFolder(outputDirectory);
    const bool several = files.size() != 1;

    std::unordered_set<std::string> clashing;
    for (const vfs::DuplicateGroup& group : vfs::duplicateFileNamesWithoutExtension(files)) clashing.insert(group.key);

    std::vector<ParseFilePlan> plans;
    plans.reserve(files.size());
    for (const std::string& path : files) {
        ParseFilePlan plan;
        plan.path = path;
        plan.displayName = paths().getLastPathComponent(path).value_or("???");
        plan.variant = gameVariantOfPath(path);
        const std::optional<std::string> extension = paths().getExtension(path);

        if (isBackgroundLike(path) && stitchBackgrounds) {
            plan.outputFolder = outputFolder;
            plan.stitch = true;
        } else {
            plan.stitch = stitchC1e;
            if (stitchC1e || !several) {
                plan.outputFolder = outputFolder;
            } else {
                const std::optional<std::string> name = paths().getFileNameWithoutExtension(path);
                if (name && !isBlank(*name)) {
                    std::string suffix;
                    // "." and ".." would name the output folder itself or its parent.
                    if (clashing.contains(asciiLower(*name)) || *name == "." || *name == "..") {
                        suffix = "_" + asciiLower(extension.value_or(""));
                    }
                    plan.outputFolder = asFolder(paths().combine(outputFolder, *name + suffix));
                }
            }
        }

        if (!several) {
            plan.prefix = prefix ? *prefix : nameForPrefix(path) + "-";
        } else {
            plan.prefix = prefix.value_or("") + nameForPrefix(path) + "-" + extension.value_or("") + "-";
        }
        plans.push_back(std::move(plan));
    }

    // Files that would still write the same image paths (the same name and
    // extension from different folders; letter case ignored, so they stay
    // apart on case-insensitive disks too) get an ordinal in list order.
    std::unordered_map<std::string, int> seen;
    for (ParseFilePlan& plan : plans) {
        if (!plan.outputFolder) continue;
        const std::string key = asciiLower(*plan.outputFolder) + '\n' + asciiLower(plan.prefix);
        const int ordinal = ++seen[key];
        if (ordinal < 2) continue;
        const std::string n = std::to_string(ordinal);
        if (*plan.outputFolder == outputFolder) {
            plan.prefix += n + "-";
        } else {
            plan.outputFolder = asFolder(withoutTrailingSlashes(*plan.outputFolder) + "_" + n);
        }
        plan.displayName += " (" + n + ")";
    }
    return plans;
}

int parseSprites(const ParseSpriteTask& task) {
    const std::shared_ptr<const vfs::FileSystem> fileSystem = getFileSystem(task.roots);

    // A folder or a pattern whose sprites cannot all be known (a folder that
    // cannot be listed or searched, a sprite that cannot be examined) is
    // named before the others are parsed, and the run ends with 1, as for a
    // sprite that cannot be parsed.
    UnreadInputs unread;
    std::vector<std::string> files;
    try {
        files = vfs::unpackPathsInternal(*fileSystem, task.files, spriteFileExtensions(), std::nullopt, true,
                                         std::nullopt, {}, unread.listener());
    } catch (const vfs::MissingFilesException& missing) {
        unread.tell();
        const std::string message = missing.message().value_or("null");
        exitNativeWithError(1008, [&] { return "Error 1008: " + message; });
    }
    const bool unreadInputs = unread.tell();
    if (files.empty() && unreadInputs) return 1;
    log::iIf("DEBUG", [&] { return "Files After Unpack:\n\t- " + joined(shownNames(files), "\n\t- "); });

    if (files.empty()) {
        exitNativeWithError(1001, [&] {
            return "No sprites found to parse in [" + joined(shownNames(task.files), ",") + "]";
        });
    }

    if (!task.outputDirectory) {
        exitNativeWithError(1004, std::string("Cannot parse sprites without output directory"));
    }
    if (!paths().isAbsolute(*task.outputDirectory)) {
        exitNativeWithError(1004, std::string("Output directory must be absolute"));
    }
    // The images' paths are worked out as text, ".." resolved; so is the
    // output folder they are found below.
    const std::string outputDirectory = asFolder(lexicallyNormal(*task.outputDirectory));
    // Opened once: every file of the run is written through this handle, so
    // the folder cannot be swapped for a link under the run.
    int openError = 0;
    std::optional<vfs::OutputFolder> opened = vfs::openOutputDirectory(*fileSystem, outputDirectory, openError);
    if (!opened) {
        exitNativeWithError(1004, [&] {
            return platform::fs::withReason("Failed to create output directory " + shownName(*task.outputDirectory),
                                            openError);
        });
    }
    vfs::RunFolders outputFolders(std::move(*opened));

    std::unique_ptr<MultilineProgressLogger> progress;
    if (task.progress.value_or(true)) progress = std::make_unique<MultilineProgressLogger>();

    bool stitchC1e = task.stitchC1e.value_or(false);
    if (stitchC1e && files.size() >= 2) {
        Log::e(std::string("Cannot use stitch-c1e flag with more than one sprite"));
        stitchC1e = false;
    }

    const std::vector<ParseFilePlan> plans =
        planParseFiles(files, outputDirectory, task.prefix, task.stitch.value_or(true), stitchC1e);
    // A prefix that climbs out of the output folder names another folder the
    // images go to: opened now, as the output folder was.
    for (const std::string& folder : foldersOutside(plans, outputDirectory)) {
        if (const int error = outputFolders.addNamed(folder); error != 0) {
            exitNativeWithError(1004, [&] {
                return platform::fs::withReason("Failed to create output directory " + shownName(folder), error);
            });
        }
    }

    const std::vector<int> results = ::ziredoro::common::coroutines::mapAsync(
        plans,
        [&](const ParseFilePlan& plan) { return parseOne(*fileSystem, outputFolders, task, plan, progress.get()); });
    if (progress) progress->finish();

    std::size_t failed = 0;
    int first = 0;
    for (int result : results) {
        if (result == 0) continue;
        ++failed;
        if (first == 0) first = result;
    }
    if (task.progress.value_or(true)) {
        if (failed > 0) {
            Log::e("Failed to parse " + std::to_string(failed) + "/" + std::to_string(results.size()) +
                   " sprites successfully");
        } else {
            Log::i("Parsed " + std::to_string(results.size()) + " sprites successfully");
        }
    }
    return first != 0 || !unreadInputs ? first : 1;
}

int runParse(const ParseOptions& options) {
    std::optional<std::string> workingDirectory;
    try {
        workingDirectory = vfs::getCurrentWorkingDirectory();
    } catch (const AppRequestTermination&) {
        throw;
    } catch (const std::exception&) {
        workingDirectory.reset();
    }
    if (!workingDirectory) exitNativeWithError(1, std::string("Failed to get current working directory"));

    const std::string outputDirectory =
        options.output ? absoluteAgainst(*workingDirectory, *options.output) : *workingDirectory;
    std::vector<std::string> inputs;
    inputs.reserve(options.input.size());
    for (const std::string& input : options.input) inputs.push_back(absoluteAgainst(*workingDirectory, input));
    log::iIf("DEBUG", [&] { return "Input Sprites:\n\t- " + joined(shownNames(inputs), "\n\t- "); });

    ParseSpriteTask task;
    task.prefix = options.prefix;
    task.numberPadding = options.numberPadding;
    task.stitch = !options.noStitch || options.stitchC1e.value_or(false);
    task.outputDirectory = outputDirectory;
    task.keepBlack = options.keepBlack;
    task.progress = options.progress;
    task.files = std::move(inputs);
    if (options.tint) task.tint = std::vector<std::int32_t>(options.tint->begin(), options.tint->end());
    task.swap = options.swap;
    task.rotation = options.rotation;
    task.transformTarget = options.transformTarget;
    task.stitchC1e = options.stitchC1e.value_or(false);

    if (task.tint) {
        bool valid = task.tint->size() == 3;
        for (std::int32_t value : *task.tint) valid = valid && static_cast<std::uint32_t>(value) <= 255u;
        if (!valid) throw ::ziredoro::Exception(std::string("Tint must have exactly 3 integer values 0..255"));
    }
    return parseSprites(task);
}

}  // namespace ziredoro::dededidid::sprite::cli
