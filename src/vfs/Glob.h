#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <regex>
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

// The regular-expression text of a pattern (no anchors: callers match whole
// texts). Never fails; a malformed pattern gives a text that does not compile.
std::string globToRegexText(std::string_view pattern);

// A compiled pattern, matched against whole path texts, letter case ignored.
// Immutable; safe to match from several threads at once.
class GlobRegex {
public:
    // Compiles `pattern`, preceded by `literalPrefix` matched as plain text.
    // Failures as globToRegex, naming the prefix and the pattern together.
    static GlobRegex compile(std::string_view pattern, std::string_view literalPrefix = {});

    bool matches(std::string_view path) const;
    // The expression's text.
    const std::string& text() const { return text_; }

private:
    GlobRegex() = default;
    std::string text_;
    std::shared_ptr<const std::regex> regex_;
};

// Compiles the pattern. A malformed one (an unclosed "[" or "{", a stray "}"
// or "]" the engine refuses, braces nested too deep, an overlong pattern)
// raises IOException "Invalid glob pattern: <pattern>".
GlobRegex globToRegex(std::string_view pattern);

// Expands one absolute pattern (or a relative one placed on `root`) into the
// matching paths, in a fixed order: listings are sorted by name and every
// level keeps the order of its entries. Results are files, except that a
// search with a star-only component in the middle may also return folders
// (callers filter them). Failures (IOException unless noted):
// "Cannot search from root path: /" for a pattern whose base folder is "/";
// "Cannot glob files outside allowed sources roots";
// PathNotAbsoluteException "Cannot glob files without absolute path";
// "Glob cannot handle so many files; Max: 4000" when a search would visit
// more paths; "Invalid glob pattern: <pattern>".
std::vector<std::string> globPathsManual(const FileSystem& fs, const std::string& pattern,
                                         const std::optional<std::string>& root = std::nullopt);

// The files directly in one folder, in listing order, the folder taken
// literally (the expansion of a folder input). The root folder is refused
// like a pattern based on it.
std::vector<std::string> globFolderFiles(const FileSystem& fs, const std::string& folder);

// The folder a pattern's search starts from: the components before the first
// one holding "*", "[" or "]" (or, when there is none, "?"). Checks the scope.
std::string getAbsoluteGlobPath(const FileSystem& fs, const std::optional<std::string>& root,
                                const std::string& pattern);

// Whether the pattern's fixed leading folders lie in the file system's scope.
bool globAccept(const FileSystem& fs, const std::optional<std::string>& root, const std::string& pattern);

}  // namespace ziredoro::vfs
