#pragma once

#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "common/exceptions/Exception.h"
#include "vfs/FileSystem.h"
#include "vfs/Glob.h"

// Turns the input paths of a command (files, folders, glob patterns) into the
// ordered list of existing files it will process.
namespace ziredoro::vfs {

// The inputs that named nothing: paths that do not exist and patterns that
// matched nothing, both in input order.
class MissingFilesException : public ::ziredoro::Exception {
public:
    MissingFilesException(std::vector<std::string> missingFiles, std::vector<std::string> emptyGlobs);
    const std::vector<std::string>& missingFiles() const { return missingFiles_; }
    const std::vector<std::string>& emptyGlobs() const { return emptyGlobs_; }
    const char* className() const noexcept override { return "MissingFilesException"; }

private:
    std::vector<std::string> missingFiles_;
    std::vector<std::string> emptyGlobs_;
};

// "Failed to locate files:\n\t- " + paths joined by "\n\t- " + " \n".
std::string getMissingFilesMessage(const std::vector<std::string>& missingFiles);
// "Failed to glob any files with: \n\t - " + patterns joined by "\n\t- " + "\n".
std::string getEmptyGlobMessage(const std::vector<std::string>& emptyGlobs);
// Either message, or both joined by "\n"; an Exception when both lists are empty.
std::string formatMissingFilesErrorMessage(const std::vector<std::string>& missingFiles,
                                           const std::vector<std::string>& emptyGlobs);

// An input made absolute (against `root` when relative) and checked against
// the file system's scope; an existing folder, with expandDirectories,
// becomes "<folder>/*". A "resource:" text (any letter case) comes back as it
// is. PathNotAbsoluteException "Cannot qualify path. Paths must be absolute"
// or "Cannot qualify path. Path and root are not absolute".
std::string qualifyPath(const FileSystem& fs, const std::optional<std::string>& root, const std::string& input,
                        bool expandDirectories);

using InputFilter = std::function<bool(const std::string&)>;

// Accepts a path that is not blank, whose lower-cased extension is among the
// (lower-cased) extensions unless that list is empty, whose last component
// matches `fileNamePattern` in full when one is given, and that is not a
// folder; tested in that order.
InputFilter getFilterFunction(const FileSystem& fs, const std::vector<std::string>& extensions,
                              const std::optional<std::regex>& fileNamePattern);

// Told, once each, of the files named directly by an input (not found through
// a folder or a pattern) that the filter leaves out, as qualified paths in
// input order.
using NamedFileLeftOut = std::function<void(const std::string&)>;

// The existing files named by the inputs, in input order, each pattern's (and
// each folder's) files in natural order, filtered, each path once (first
// occurrence kept; letter case counts). An input that names an existing file
// is that file even when its name holds "*", "[" or "?"; only a text that
// names nothing is a pattern. Inputs that named nothing are reported
// together in one MissingFilesException; other failures pass unchanged.
// When every input named something, `leftOut` (if any) hears of each named
// file the filter refused, before the list is returned. `troubled` (if any)
// hears, as they are met, of what kept the files of an input folder or of a
// pattern's search from being known in full (see FolderTrouble), where the
// command could have taken a file: a folder, or an entry the search would
// go into were it a folder, or one whose own name the filter keeps (its
// extension; `notes.txt` beside sprites is no trouble). What is listed is
// the same without it; an input whose expansion was told of is not also
// reported as one that named nothing.
std::vector<std::string> unpackPathsInternal(const FileSystem& fs, const std::vector<std::string>& paths,
                                             const std::vector<std::string>& extensions,
                                             const std::optional<std::regex>& fileNamePattern = std::nullopt,
                                             bool expandDirectories = true,
                                             const std::optional<std::string>& root = std::nullopt,
                                             const NamedFileLeftOut& leftOut = {},
                                             const FolderTroubleSeen& troubled = {});

// The same, but any failure of the Exception kind is logged under "DEBUG"
// ("Unpack paths error: <class>: <message>") and gives an empty list: for a
// caller to whom an input that names nothing means nothing to do.
std::vector<std::string> unpackPathsSafe(const FileSystem& fs, const std::vector<std::string>& paths,
                                         const std::vector<std::string>& extensions,
                                         const std::optional<std::regex>& fileNamePattern = std::nullopt,
                                         bool expandDirectories = true,
                                         const std::optional<std::string>& root = std::nullopt);

}  // namespace ziredoro::vfs
