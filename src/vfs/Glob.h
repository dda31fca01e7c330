#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vfs/FileSystem.h"

// Glob patterns over absolute POSIX paths, and the search that expands one
// pattern into the matching paths on disk.
//
// Language: "*" any run of characters inside one component; a component made
// of two or more stars only, any number of whole folder levels (none
// included); "?" any one character; "[abc]" / "[0-9]" one character of the
// class (no negation); "{spr,s16}" one of the alternatives (no nesting). "/"
// is the only separator; a backslash is an ordinary character. Every other
// character stands for itself, ASCII letter case ignored.
namespace ziredoro::vfs {

// The characters that make a component a glob component for the scope check.
inline constexpr std::array<char, 5> globChars = {'[', ']', '{', '}', '*'};

// Most paths one counting search may visit.
inline constexpr int32_t GLOB_MAX_VISITS = 4000;

// Patterns longer than this are refused (no path can be longer).
inline constexpr std::size_t GLOB_MAX_PATTERN_LENGTH = 4096;

struct GlobProgram;

// A compiled pattern, matched against whole path texts, ASCII letter case
// ignored. Matching runs all the pattern's positions side by side over the
// path, so it takes time proportional to the pattern's length times the
// path's, whatever the stars and braces. Immutable; safe to match from several
// threads at once.
//
// Details of the language: "?" is any one UTF-8 character, "/" included; a
// class matches one UTF-8 character too, its ranges compare code points
// ("[a-é]"), letter case is folded for ASCII letters only (so "[é]"
// does not match "É"), a byte that begins no well-formed character is a
// character of its own, and "?" inside a class stands for a full stop; a
// comma separates alternatives only while the brace most recently met is an
// opening one ("{a,{b,c},d}" is "a", "b,d" or "c,d").
class GlobPattern {
public:
    // Compiles `pattern`, preceded by `literalPrefix` matched as plain text.
    // A malformed pattern (an unclosed "[" or "{", a stray "}", a star or a
    // reversed range in a class, braces nested more than 64 deep, prefix and
    // pattern together longer than GLOB_MAX_PATTERN_LENGTH) raises
    // IOException "Invalid glob pattern: <prefix><pattern>".
    static GlobPattern compile(std::string_view pattern, std::string_view literalPrefix = {});

    bool matches(std::string_view path) const;
    // Whether a path below the folder could match: the pattern may go on
    // past the folder's path and a separator.
    bool mayMatchBelow(std::string_view folder) const;

private:
    GlobPattern() = default;
    // The states the pattern is in once it has read the path.
    std::vector<std::int32_t> statesAfter(std::string_view path) const;
    std::shared_ptr<const GlobProgram> program_;
};

// What kept the files of a folder from being known in full: the folder
// could not be listed (no `entry`), or an entry in it could not be examined
// (`entry`; when its own name cannot be looked up, `unsearchable`: the
// folder cannot be searched, and every entry in it is the same). `err` is
// the system's reason. Only what the search could have taken is told: a
// folder it would list, an entry the pattern matches, or one the search
// would go into were it a folder (`mayBeFolder`). An entry that names
// nothing (a link whose target is gone, a loop of links, one removed since
// the listing) is no trouble: it is no file; nor is a pattern's own folder,
// or one met in its search, that is not there.
struct FolderTrouble {
    std::string folder;
    std::optional<std::string> entry;
    int err = 0;
    bool unsearchable = false;
    bool mayBeFolder = false;
};
// Told from the search's own threads, several at once: it must be safe to
// call so. A caller that gives one hears of a folder that cannot be listed
// in place of the listing's own line.
using FolderTroubleSeen = std::function<void(const FolderTrouble&)>;

// Expands one absolute pattern (or a relative one placed on `root`) into the
// matching files, each once, in a fixed order: listings are sorted by name
// and every level keeps the order of its entries. Wildcards may stand in any
// level. The search starts from the folder its leading levels name as
// written, wildcard characters and all, when that folder is there (the
// levels before its last one, or, when a star stands before the last, the
// base folder), else from the leading levels that hold no wildcard; it goes
// into a folder only where the pattern may match below it, and looks at an
// entry only when the pattern matches it or may match below it. `troubled` (if
// any) hears of whatever kept a file from the list; the list is the same
// with it or without it. The limit of visits counts, under "**", every
// entry the walk meets; otherwise the entries of the folders one level
// below the start, and of deeper folders whose entries the search may go
// into; a pattern whose wildcards are all in its last level counts
// nothing. Failures (IOException unless noted):
// "Cannot search from root path: /" for a pattern whose search would start
// at "/";
// "Cannot glob files outside allowed sources roots";
// PathNotAbsoluteException "Cannot glob files without absolute path";
// "Glob cannot handle so many files; Max: 4000" when a search would visit
// more paths; "Invalid glob pattern: <pattern>".
std::vector<std::string> globPathsManual(const FileSystem& fs, const std::string& pattern,
                                         const std::optional<std::string>& root = std::nullopt,
                                         const FolderTroubleSeen& troubled = {});

// The files directly in one folder, in listing order, the folder taken
// literally (the expansion of a folder input). The root folder is refused
// like a pattern based on it. `troubled` (if any) hears of whatever kept a
// file from the list, the folder no longer there included; the list is the
// same with it or without it.
std::vector<std::string> globFolderFiles(const FileSystem& fs, const std::string& folder,
                                         const FolderTroubleSeen& troubled = {});

// The base folder of a pattern: the components before the first one
// holding "*", "[" or "]" (or, when there is none, "?"); the scope is
// checked against it, and the search starts there or at a folder that
// follows from it (see globPathsManual). Checks the scope.
std::string getAbsoluteGlobPath(const FileSystem& fs, const std::optional<std::string>& root,
                                const std::string& pattern);

// Whether the pattern's fixed leading folders lie in the file system's scope.
bool globAccept(const FileSystem& fs, const std::optional<std::string>& root, const std::string& pattern);

}  // namespace ziredoro::vfs
