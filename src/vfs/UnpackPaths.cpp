/*
 * Turns command-line inputs into a list of absolute file paths. Each input is qualified against an
 * optional root, then taken as a named file, globbed as a pattern, or expanded as a folder of
 * files. All results then pass one filter built from the accepted extensions, a name pattern and a
 * not-a-directory check, and repeats are dropped with the first occurrence kept. Inputs that name
 * nothing and patterns that match nothing are gathered and thrown together as a
 * MissingFilesException, which unpackPathsSafe turns into an empty list.
 */
#include "vfs/UnpackPaths.h"

#include <atomic>
#include <unordered_set>

#include "common/util/PathUtil.h"
#include "common/util/ShownText.h"
#include "common/util/StringUtil.h"
#include "log/Log.h"
#include "vfs/Glob.h"
#include "vfs/SortedNice.h"

namespace ziredoro::vfs {

using common::util::asciiLower;
using common::util::join;
using common::util::PathUtil;
using common::util::shownName;
using common::util::shownNames;

namespace {

const PathUtil& paths() { return PathUtil::host(); }

// Any of '*', '[' or '?' makes the text a candidate pattern; whether it is actually globbed is
// decided by the caller.
bool holdsWildcard(std::string_view text) { return text.find_first_of("*[?") != std::string_view::npos; }

struct Qualified {
    std::string path;
    // The input named an existing folder that stands for its files; `path`
    // then is "<folder>/*" and `folder` the folder itself.
    std::optional<std::string> folder;
};

// Expands a leading tilde, then makes the path absolute. An absolute input is kept, and a relative
// one is joined to the tilde-expanded root, which must itself be absolute; with no root, a
// relative input throws. Both branches pass assertAccepted before the file system is asked
// anything about the path.
Qualified qualify(const FileSystem& fs, const std::optional<std::string>& root, const std::string& input,
                  bool expandDirectories) {
    const std::string expanded = expandTildeIfNecessary(input);
    // Inputs beginning with "resource:", in any case, are passed through exactly as given: not
    // tilde-expanded, not qualified and not checked against the file system.
    if (asciiLower(input).starts_with("resource:")) return {input, std::nullopt};
    std::string qualified;
    if (paths().isAbsolute(expanded)) {
        assertAccepted(fs, expanded, "qualify a path");
        qualified = expanded;
    } else if (!root) {
        throw PathNotAbsoluteException(input, "Cannot qualify path. Paths must be absolute");
    } else {
        const std::string expandedRoot = expandTildeIfNecessary(*root);
        if (!paths().isAbsolute(expandedRoot)) {
            throw PathNotAbsoluteException(input, "Cannot qualify path. Path and root are not absolute");
        }
        qualified = paths().combine(expandedRoot, expanded);
        assertAccepted(fs, qualified, "qualify path");
    }
    // A missing path is returned as is, so the caller can treat it as a pattern or report it. Only
    // an existing directory, with expandDirectories set, becomes a wildcard over its entries
    // paired with the folder itself.
    if (!fs.fileExists(qualified) || !expandDirectories) return {qualified, std::nullopt};
    if (fs.isDirectory(qualified)) return {common::util::asFolder(qualified) + "*", qualified};
    return {qualified, std::nullopt};
}

}  // namespace

MissingFilesException::MissingFilesException(std::vector<std::string> missingFiles, std::vector<std::string> emptyGlobs)
    : Exception(formatMissingFilesErrorMessage(missingFiles, emptyGlobs)),
      missingFiles_(std::move(missingFiles)),
      emptyGlobs_(std::move(emptyGlobs)) {}

std::string getMissingFilesMessage(const std::vector<std::string>& missingFiles) {
    return "Failed to locate files:\n\t- " + join(shownNames(missingFiles), "\n\t- ") + " \n";
}

std::string getEmptyGlobMessage(const std::vector<std::string>& emptyGlobs) {
    return "Failed to glob any files with: \n\t - " + join(shownNames(emptyGlobs), "\n\t- ") + "\n";
}

// Joins whichever of the two lists are non-empty, separated by a blank line when both are. With
// both empty there is nothing to report and it throws instead, so the exception may only be built
// after a real failure.
std::string formatMissingFilesErrorMessage(const std::vector<std::string>& missingFiles,
                                           const std::vector<std::string>& emptyGlobs) {
    if (!missingFiles.empty() && !emptyGlobs.empty()) {
        return getMissingFilesMessage(missingFiles) + "\n" + getEmptyGlobMessage(emptyGlobs);
    }
    if (!missingFiles.empty()) return getMissingFilesMessage(missingFiles);
    if (!emptyGlobs.empty()) return getEmptyGlobMessage(emptyGlobs);
    throw ::ziredoro::Exception(
        std::string("Cannot generate missing files error without missing files or empty globs"));
}

std::string qualifyPath(const FileSystem& fs, const std::optional<std::string>& root, const std::string& input,
                        bool expandDirectories) {
    return qualify(fs, root, input, expandDirectories).path;
}

// Extensions compare ASCII lower-cased, so "SPR" accepts "x.spr", and an empty list accepts any
// extension. The name pattern must match the whole last path component. The lambda holds fs by
// reference, so the filter must not outlive it.
InputFilter getFilterFunction(const FileSystem& fs, const std::vector<std::string>& extensions,
                              const std::optional<std::regex>& fileNamePattern) {
    std::unordered_set<std::string> accepted;
    for (const auto& extension : extensions) accepted.insert(asciiLower(extension));
    return [&fs, accepted = std::move(accepted), fileNamePattern](const std::string& path) {
        if (common::util::isBlank(path)) return false;
        if (!accepted.empty()) {
            const auto extension = paths().getExtension(path);
            if (!extension || !accepted.contains(asciiLower(*extension))) return false;
        }
        if (fileNamePattern) {
            const std::string name = paths().getLastPathComponent(path).value_or("");
            if (!std::regex_match(name, *fileNamePattern)) return false;
        }
        // Checked last, after the cheap name tests: a name that passes them is still rejected when
        // it is a directory.
        return !fs.isDirectory(path);
    };
}

std::vector<std::string> unpackPathsInternal(const FileSystem& fs, const std::vector<std::string>& inputs,
                                             const std::vector<std::string>& extensions,
                                             const std::optional<std::regex>& fileNamePattern,
                                             bool expandDirectories, const std::optional<std::string>& root,
                                             const NamedFileLeftOut& leftOut, const FolderTroubleSeen& troubled) {
    const InputFilter filter = getFilterFunction(fs, extensions, fileNamePattern);
    std::vector<std::string> missing;
    std::vector<std::string> emptyGlobs;
    std::vector<std::string> collected;
    std::vector<std::string> namedLeftOut;
    std::unordered_set<std::string> namedLeftOutSeen;

    // Only what the command could have taken counts: a folder, or an entry
    // that may be a file the filter keeps by its own name or a folder the
    // search would go into. An input whose expansion met such trouble is
    // not one that named nothing: its caller names what kept its files
    // from being known instead.
    std::atomic<bool> metTrouble{false};
    // Wraps the caller's trouble callback. Trouble about an entry that cannot be a folder and that
    // the filter would reject by name is dropped; any other trouble sets metTrouble before being
    // passed on.
    FolderTroubleSeen heard;
    if (troubled) {
        heard = [&](const FolderTrouble& trouble) {
            if (trouble.entry && !trouble.mayBeFolder && !filter(*trouble.entry)) return;
            metTrouble.store(true);
            troubled(trouble);
        };
    }

    for (const auto& input : inputs) {
        const Qualified qualified = qualify(fs, root, input, expandDirectories);
        const std::string& path = qualified.path;
        // A folder stands for its files, its name taken literally; a text that
        // names an existing file is that file, wildcard characters and all.
        const bool pattern = qualified.folder.has_value() ||
                             (holdsWildcard(path) && !(paths().isAbsolute(path) && fs.fileExists(path)));
        if (pattern) {
            log::iIf("DEBUG", [&] { return "Globbing paths in unpackPaths; Path: " + shownName(path); });
            // Reset for each input, so that only trouble met while expanding this input keeps it
            // from being reported as an empty glob.
            metTrouble.store(false);
            std::vector<std::string> found =
                qualified.folder ? globFolderFiles(fs, *qualified.folder, heard)
                                 : globPathsManual(fs, path, std::nullopt, heard);
            // Each input's matches are put in natural order on their own, so the final list keeps
            // the input order and sorts only within one input.
            sortFilesNice(found);
            log::iIf("DEBUG", [&] { return "Globbed: " + std::to_string(found.size()) + " files"; });
            if (found.empty() && !metTrouble.load()) emptyGlobs.push_back(path);
            for (auto& file : found) collected.push_back(std::move(file));
        } else if (fs.fileExists(path)) {
            // A file named outright but rejected by the filter is remembered once for leftOut. It
            // is still collected and then drops out in the filter pass below.
            if (leftOut && !filter(path) && namedLeftOutSeen.insert(path).second) namedLeftOut.push_back(path);
            collected.push_back(path);
        } else {
            missing.push_back(path);
        }
    }

    std::vector<std::string> kept;
    for (auto& path : collected) {
        if (filter(path)) kept.push_back(std::move(path));
    }
    // Thrown before leftOut is called, so no left-out file is reported on a run that fails for
    // missing inputs or empty globs.
    if (!missing.empty() || !emptyGlobs.empty()) throw MissingFilesException(std::move(missing), std::move(emptyGlobs));
    for (const std::string& path : namedLeftOut) leftOut(path);

    // Duplicates from overlapping inputs are removed, keeping the first occurrence: "a.spr" named
    // twice appears once, at its first position.
    std::unordered_set<std::string> seen;
    std::vector<std::string> unique;
    for (auto& path : kept) {
        if (seen.insert(path).second) unique.push_back(std::move(path));
    }
    return unique;
}

std::vector<std::string> unpackPathsSafe(const FileSystem& fs, const std::vector<std::string>& inputs,
                                         const std::vector<std::string>& extensions,
                                         const std::optional<std::regex>& fileNamePattern,
                                         bool expandDirectories, const std::optional<std::string>& root) {
    try {
        return unpackPathsInternal(fs, inputs, extensions, fileNamePattern, expandDirectories, root);
    } catch (const ::ziredoro::Exception& e) {
        log::eIf("DEBUG", [&] {
            return std::string("Unpack paths error: ") + e.className() + ": " + e.message().value_or("null");
        });
        return {};
    }
}

}  // namespace ziredoro::vfs
