#include "dededidid/sprite/cli/DropMode.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/Exit.h"
#include "cli/ReadLine.h"
#include "common/util/ClassName.h"
#include "common/util/PathUtil.h"
#include "common/util/ShownText.h"
#include "common/util/StringUtil.h"
#include "dededidid/sprite/cli/CliUtil.h"
#include "dededidid/sprite/cli/Commands.h"
#include "dededidid/sprite/cli/CompileSpriteTask.h"
#include "dededidid/sprite/cli/CompileTask.h"
#include "dededidid/sprite/cli/UnreadInputs.h"
#include "dededidid/sprite/cli/internal/Questions.h"
#include "log/Log.h"
#include "platform/Fs.h"
#include "vfs/UnpackPaths.h"

namespace ziredoro::dededidid::sprite::cli {

using ::ziredoro::common::util::asciiUpper;
using ::ziredoro::common::util::PathUtil;
using ::ziredoro::common::util::shownName;
using log::Log;
using util::SpriteType;

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

struct FrameEntry {
    FrameNumber frame;
    std::string setName;
    std::string imagePath;
};

// Sets in the order their names first occur; entries in image-list order.
class FrameSets {
public:
    void add(FrameEntry entry) {
        auto [it, inserted] = index_.try_emplace(entry.setName, sets_.size());
        if (inserted) sets_.emplace_back(entry.setName, std::vector<FrameEntry>());
        sets_[it->second].second.push_back(std::move(entry));
    }
    std::vector<std::pair<std::string, std::vector<FrameEntry>>>& sets() { return sets_; }

private:
    std::map<std::string, std::size_t> index_;
    std::vector<std::pair<std::string, std::vector<FrameEntry>>> sets_;
};

// The compiles drop mode has started: every one is waited for before drop
// mode pauses or ends, and each failure is remembered.
class StartedCompiles {
public:
    void add(CompileHandle handle) { handles_.push_back(std::move(handle)); }
    void markFailed() { failed_.store(true); }
    void waitAll() {
        for (const CompileHandle& handle : handles_) handle.wait();
    }
    bool anyFailed() const { return failed_.load(); }

private:
    std::vector<CompileHandle> handles_;
    std::atomic<bool> failed_{false};
};

// Restores command-line mode on every way out of drop mode.
class CliModeOff {
public:
    CliModeOff() : saved_(app::mIsCLIPointer.exchange(false)) {}
    ~CliModeOff() { app::mIsCLIPointer.store(saved_); }
    CliModeOff(const CliModeOff&) = delete;
    CliModeOff& operator=(const CliModeOff&) = delete;

private:
    bool saved_;
};

// The folder that holds the program, without its trailing separator; "/"
// for a program in the root, so that the sprites still go to "/<name>".
std::optional<std::string> programFolder() {
    const std::optional<std::string>& program = app::applicationPath();
    if (!program) return std::nullopt;
    const std::optional<std::string> folder = PathUtil::host().getWithoutLastPathComponent(*program);
    if (!folder) return std::nullopt;
    return ::ziredoro::common::util::withoutTrailingSlashes(*folder);
}

// The pictures the dropped paths name, in the order given, each once. A
// dropped folder stands for the pictures directly in it, and for none when
// it holds no files (there is nothing to do for it, whatever else was
// dropped). A dropped picture that is not there (moved since, a link whose
// target is gone) is what `compile` calls a file it cannot locate, and a
// pattern that matches nothing what it calls a pattern that globs no
// files: every such path is in the one MissingFilesException thrown at the
// end. A dropped folder, or a pattern's search, that cannot be read in full
// (a folder cannot be listed or searched, or an entry that may be a picture
// cannot be examined) is named, all of them in path order before that
// exception, and then there are none: a sprite made without its pictures
// would lack their frames, and replace a whole one beside the program.
std::optional<std::vector<std::string>> droppedImages(const vfs::FileSystem& fileSystem,
                                                      const std::vector<std::string>& arguments) {
    const std::vector<std::string> extensions = {"bmp", "png"};
    std::vector<std::string> missing;
    std::vector<std::string> emptyGlobs;
    std::vector<std::string> images;
    std::unordered_set<std::string> seen;
    // The expansion tells only what the drop could have taken: a folder, an
    // entry named like a picture, or one a search would go into.
    UnreadInputs unread;
    const vfs::FolderTroubleSeen troubled = unread.listener();
    for (const std::string& argument : arguments) {
        std::vector<std::string> found;
        std::optional<vfs::MissingFilesException> namedNothing;
        try {
            found = vfs::unpackPathsInternal(fileSystem, {argument}, extensions, std::nullopt, true, std::nullopt, {},
                                             troubled);
        } catch (const vfs::MissingFilesException& e) {
            namedNothing = e;
        }
        // A dropped folder without files names nothing to do, not a
        // missing file.
        if (namedNothing && fileSystem.isDirectory(argument)) continue;
        if (namedNothing) {
            missing.insert(missing.end(), namedNothing->missingFiles().begin(), namedNothing->missingFiles().end());
            emptyGlobs.insert(emptyGlobs.end(), namedNothing->emptyGlobs().begin(), namedNothing->emptyGlobs().end());
        }
        for (std::string& path : found) {
            if (seen.insert(path).second) images.push_back(std::move(path));
        }
    }
    // Named together, in path order, however the paths were dropped.
    const bool unreadPictures = unread.tell();
    if (!missing.empty() || !emptyGlobs.empty()) {
        throw vfs::MissingFilesException(std::move(missing), std::move(emptyGlobs));
    }
    if (unreadPictures) return std::nullopt;
    return images;
}

}  // namespace

FrameNumber::FrameNumber(std::string_view digits) {
    std::size_t start = 0;
    while (start < digits.size() && digits[start] == '0') ++start;
    digits_ = std::string(digits.substr(start));
}

DropName splitDropName(std::string_view name) {
    if (!name.empty() && isDigit(name.front())) {
        std::size_t end = 0;
        while (end < name.size() && isDigit(name[end])) ++end;
        return {FrameNumber(name.substr(0, end)), std::string(name.substr(end))};
    }
    std::size_t start = name.size();
    while (start > 0 && isDigit(name[start - 1])) --start;
    // At least one character before the digits, and at least one digit.
    if (start >= 1 && start < name.size()) {
        return {FrameNumber(name.substr(start)), std::string(name.substr(0, start))};
    }
    return {FrameNumber(), std::string(name)};
}

// Drop mode: images and folders dropped onto the program become sprites
// beside it, one per set of names, each of a type asked on the console. Runs
// on the runner's thread. Every compile it starts is waited for before its
// closing pause or any early end, and every failed compile is reported with
// its message; the status is 1 when one failed, or when a dropped path named
// nothing or a dropped folder could not be read (then nothing is compiled),
// else 0. Its early ends (a
// cancelled question, no name or no folder) end the process without the
// runner's closing pauses.
DropModeEnd runDropMode(const std::shared_ptr<const vfs::FileSystem>& fileSystem, const std::vector<std::string>& arguments) {
    const PathUtil& paths = PathUtil::host();
    const CliModeOff cliModeOff;

    // A dropped path that cannot be expanded is named, as `compile` names
    // it, and nothing is asked or compiled: a sprite made of the rest would
    // lack a frame without a word.
    std::vector<std::string> images;
    try {
        std::optional<std::vector<std::string>> dropped = droppedImages(*fileSystem, arguments);
        if (!dropped) {
            ::ziredoro::cli::pauseForEnter("Press enter to exit");
            return {1, true};
        }
        images = std::move(*dropped);
    } catch (const ::ziredoro::Exception& failure) {
        // Any other failure is a search that cannot be made at all (one from
        // the root, say), shown with its kind.
        const auto* missing = dynamic_cast<const vfs::MissingFilesException*>(&failure);
        Log::e(missing != nullptr ? "Error 1008: " + missing->message().value_or("null")
                                  : ::ziredoro::common::util::nameAndMessage(failure));
        ::ziredoro::cli::pauseForEnter("Press enter to exit");
        return {1, true};
    }

    FrameSets sets;
    for (const std::string& path : images) {
        std::optional<std::string> name = paths.getFileNameWithoutExtension(path);
        if (!name) name = paths.getLastPathComponent(path);
        if (!name) {
            Log::e("Failed to get file name for " + shownName(path));
            ::ziredoro::cli::pauseForEnter("Press ENTER to exit");
            return {1, false};
        }
        DropName split = splitDropName(*name);
        sets.add(FrameEntry{std::move(split.frame), std::move(split.setName), path});
    }

    const std::optional<std::string> outputFolder = programFolder();
    // Shared with every compile's callback, so a compile that outlives this
    // function (on any way out) still has it to report to.
    const auto compiles = std::make_shared<StartedCompiles>();
    // Every way out waits for the compiles already started.
    auto finish = [&](int status) {
        compiles->waitAll();
        return compiles->anyFailed() ? 1 : status;
    };

    try {
        for (auto& [setName, entries] : sets.sets()) {
            std::stable_sort(entries.begin(), entries.end(),
                             [](const FrameEntry& a, const FrameEntry& b) { return a.frame < b.frame; });

            std::optional<std::string> folder = outputFolder;
            if (!folder) {
                folder = paths.getSelfOrParentDirectory(entries.front().imagePath);
                if (folder) {
                    Log::w("Failed to get EXE directory. Outputting image " + shownName(setName) + " to " +
                           shownName(*folder));
                } else {
                    Log::e(std::string("Cannot compile sprites. No output directory could be found"));
                    const int status = finish(1);
                    ::ziredoro::cli::pauseForEnter("Press enter to exit");
                    return {status, false};
                }
            }

            const std::optional<SpriteType> type = internal::readSpriteType(
                "sprite conversion",
                std::string(log::ConsoleColors::BOLD) + "Output sprite type" + log::ConsoleColors::RESET,
                SpriteType::C16, false);
            if (!type) {
                Log::e(std::string("Invalid sprite type entered. Conversion cancelled"));
                return {finish(1), false};
            }

            const std::string extension = type->extension();
            const std::string outputPath = paths.combine(*folder, setName + "." + extension);
            std::vector<std::string> files;
            files.reserve(entries.size());
            for (const FrameEntry& entry : entries) files.push_back(entry.imagePath);

            CompileSpriteTask task(asciiUpper(extension), std::move(files));
            task.keepBlack = true;
            task.outputFile = outputPath;
            task.withOverwriteExisting(true);

            const std::string spriteName = setName + "." + extension;
            compiles->add(runCompileTask(std::move(task), [compiles, spriteName, outputPath](const CompileResult& r) {
                if (r.code == 0) {
                    Log::i("Compiled image " + shownName(spriteName) + " to " + shownName(outputPath));
                    return;
                }
                compiles->markFailed();
                Log::e("Failed to compile image " + shownName(spriteName) + " to " + shownName(outputPath) + "; " +
                       r.message.value_or("Error " + std::to_string(r.code)));
            }));
        }
    } catch (const app::AppRequestTerminationOK&) {
        // The sprite-type question was cancelled: the sets not yet asked are
        // dropped; the ones started still finish, then the process ends.
        return {finish(0), false};
    } catch (...) {
        // A console that cannot be read, say: the runner reports it once the
        // started compiles are done.
        compiles->waitAll();
        throw;
    }

    const int status = finish(0);
    ::ziredoro::cli::pauseForEnter("Press enter to exit");
    return {status, true};
}

}  // namespace ziredoro::dededidid::sprite::cli
