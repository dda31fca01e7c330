#include "vfs/Glob.h"

#include <algorithm>

#include "common/coroutines/MapAsync.h"
#include "common/util/PathUtil.h"
#include "common/util/StringUtil.h"
#include "log/Log.h"
#include "vfs/FolderWalk.h"

namespace ziredoro::vfs {

using common::util::PathUtil;
namespace co = common::coroutines;

namespace {

const PathUtil& paths() { return PathUtil::host(); }

// One UTF-8 encoded character: a byte that does not continue a sequence,
// then the bytes that continue it. A separator is a character too.
constexpr const char* ANY_CHARACTER = "(?:[^\\x80-\\xBF][\\x80-\\xBF]*)";
constexpr const char* ANY_IN_COMPONENT = "([^/]*)";
constexpr const char* ANY_FOLDER_LEVELS = "((?:[^/]*(?:/|$))*)";

// Deeper nesting than any sensible pattern; it bounds the recursion of the
// expression compiler.
constexpr int MAX_BRACE_DEPTH = 64;

bool contains(std::string_view text, char c) { return text.find(c) != std::string_view::npos; }

bool isStarRun(std::string_view component) {
    return !component.empty() && std::all_of(component.begin(), component.end(), [](char c) { return c == '*'; });
}

// Split at every "/", empty components kept ("/a" -> "", "a").
std::vector<std::string> splitComponents(std::string_view text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = text.find('/', start);
        if (slash == std::string_view::npos) {
            parts.emplace_back(text.substr(start));
            return parts;
        }
        parts.emplace_back(text.substr(start, slash - start));
        start = slash + 1;
    }
}

std::string joinComponents(const std::vector<std::string>& parts, std::size_t count, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out += sep;
        out += parts[i];
    }
    return out;
}

// A component of two or more stars only, anywhere in the pattern.
bool hasFolderLevelsComponent(std::string_view pattern) {
    for (const auto& part : splitComponents(pattern)) {
        if (part.size() >= 2 && isStarRun(part)) return true;
    }
    return false;
}

// The pattern's only star is a last component made of one star: "/a/b/*".
bool isFolderListing(std::string_view pattern) {
    const std::size_t star = pattern.find('*');
    return star != std::string_view::npos && star + 1 == pattern.size() && star > 0 && pattern[star - 1] == '/';
}

// Splits at the first component made only of stars: the text before the
// separator in front of it, and the text after the separator behind it.
// None when there is no such component.
std::optional<std::pair<std::string, std::string>> splitAtStarComponent(std::string_view text) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = text.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? text.size() : slash;
        if (isStarRun(text.substr(start, end - start))) {
            std::string before(text.substr(0, start == 0 ? 0 : start - 1));
            std::string after(end == text.size() ? std::string_view() : text.substr(end + 1));
            return std::make_pair(std::move(before), std::move(after));
        }
        if (slash == std::string_view::npos) return std::nullopt;
        start = slash + 1;
    }
}

// The text matched literally by the regular-expression engine.
std::string escapeLiterally(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (contains("\\^$.|?*+()[]{}", c)) out += '\\';
        out += c;
    }
    return out;
}

// The expression of a full pattern whose leading folder `base` is taken
// literally: wildcard characters in folder names written there stand for
// themselves.
GlobRegex compileWithLiteralBase(const std::string& base, const std::string& full) {
    const std::string literal = lexicallyNormal(base);
    if (literal != "/" && full.size() > literal.size() && full.compare(0, literal.size(), literal) == 0 &&
        full[literal.size()] == '/') {
        return GlobRegex::compile(std::string_view(full).substr(literal.size()), literal);
    }
    return GlobRegex::compile(full);
}

void countVisit(std::atomic<int32_t>& visits) {
    if (visits.fetch_add(1) + 1 > GLOB_MAX_VISITS) {
        throw IOException("Glob cannot handle so many files; Max: " + std::to_string(GLOB_MAX_VISITS));
    }
}

// The components of an absolute pattern before the first one holding "*",
// "[" or "]" (or, when there is none, "?"), joined again.
std::string fixedLeadingFolders(const std::vector<std::string>& parts) {
    const auto holds = [&](const std::string& part, std::string_view chars) {
        return part.find_first_of(chars) != std::string::npos;
    };
    auto first = std::find_if(parts.begin(), parts.end(), [&](const auto& p) { return holds(p, "*[]"); });
    // A pattern whose only wildcard is "?" starts where that is.
    if (first == parts.end()) {
        first = std::find_if(parts.begin(), parts.end(), [&](const auto& p) { return holds(p, "?"); });
    }
    return joinComponents(parts, static_cast<std::size_t>(first - parts.begin()), "/");
}

}  // namespace

std::string globToRegexText(std::string_view pattern) {
    std::string out;
    out.reserve(pattern.size() * 2);
    bool inBraces = false;
    bool inBrackets = false;
    std::size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        switch (c) {
            case '!': case '$': case '(': case ')': case '+': case '.': case '/': case '=': case '^': case '|':
                out += '\\';
                out += c;
                ++i;
                break;
            case '?':
                // Between brackets a dot stands for itself.
                out += inBrackets ? "." : ANY_CHARACTER;
                ++i;
                break;
            case '[':
                inBrackets = true;
                out += c;
                ++i;
                break;
            case ']':
                inBrackets = false;
                out += c;
                ++i;
                break;
            case '{':
                inBraces = true;
                out += '(';
                ++i;
                break;
            case ',':
                out += inBraces ? "|" : "\\,";
                ++i;
                break;
            case '}':
                inBraces = false;
                out += ')';
                ++i;
                break;
            case '\\':
                out += "\\\\";
                ++i;
                break;
            case '*': {
                std::size_t end = i;
                while (end < pattern.size() && pattern[end] == '*') ++end;
                const bool wholeComponent =
                    end - i >= 2 && (i == 0 || pattern[i - 1] == '/') && (end == pattern.size() || pattern[end] == '/');
                if (wholeComponent) {
                    out += ANY_FOLDER_LEVELS;
                    if (end < pattern.size()) ++end;  // the separator belongs to the levels
                } else {
                    out += ANY_IN_COMPONENT;
                }
                i = end;
                break;
            }
            default:
                out += c;
                ++i;
        }
    }
    return out;
}

bool GlobRegex::matches(std::string_view path) const { return std::regex_match(path.begin(), path.end(), *regex_); }

GlobRegex GlobRegex::compile(std::string_view pattern, std::string_view literalPrefix) {
    const auto invalid = [&] {
        return IOException("Invalid glob pattern: " + std::string(literalPrefix) + std::string(pattern));
    };
    if (literalPrefix.size() + pattern.size() > GLOB_MAX_PATTERN_LENGTH) throw invalid();
    int depth = 0;
    for (const char c : pattern) {
        if (c == '{' && ++depth > MAX_BRACE_DEPTH) throw invalid();
        if (c == '}' && depth > 0) --depth;
    }
    GlobRegex compiled;
    compiled.text_ = escapeLiterally(literalPrefix) + globToRegexText(pattern);
    try {
        // The polynomial engine keeps its recursion bounded by the pattern,
        // never by the length of the path it matches.
        compiled.regex_ = std::make_shared<const std::regex>(
            compiled.text_, std::regex::ECMAScript | std::regex::icase | std::regex_constants::__polynomial);
    } catch (const std::regex_error&) {
        throw invalid();
    }
    return compiled;
}

GlobRegex globToRegex(std::string_view pattern) { return GlobRegex::compile(pattern); }

namespace {

using Paths = std::vector<std::string>;

// The state one expansion shares with all its tasks.
struct Search {
    const FileSystem& fs;
    const GlobRegex& regex;
    std::atomic<int32_t>& visits;
};

void debug(const log::MessageFn& message) { log::iIf("DEBUG", message); }

Paths listOrEmpty(const FileSystem& fs, const std::string& folder) {
    return fs.getChildrenNonRecursive(folder).value_or(Paths{});
}

// The matching files among the walked entries, each folder's in place of it.
void collectMatchingFiles(const Search& search, const std::vector<WalkedEntry>& entries, Paths& found) {
    for (const WalkedEntry& entry : entries) {
        if (entry.folder) {
            collectMatchingFiles(search, entry.entries, found);
        } else if (search.regex.matches(entry.path) && isFile(search.fs, entry.path)) {
            found.push_back(entry.path);
        }
    }
}

// Every file below the base that the pattern matches. Each real folder is
// visited once, and the limit counts every entry met.
Paths globFilesRecursive(const Search& search, const std::string& base) {
    const auto entries = walkFolder(search.fs, base, [&](const std::string&) {
        co::ensureActive();
        countVisit(search.visits);
    });
    Paths found;
    if (entries) collectMatchingFiles(search, *entries, found);
    return found;
}

Paths globSimple(const Search& search, const std::string& path, const std::optional<std::string>& remainder) {
    co::ensureActive();
    countVisit(search.visits);
    if (search.fs.isDirectory(path)) {
        if (!remainder) return {};
        const auto pieces = splitAtStarComponent(*remainder);
        if (!pieces) {
            Paths found;
            for (auto& entry : listOrEmpty(search.fs, path)) {
                if (search.regex.matches(entry)) found.push_back(std::move(entry));
            }
            return found;
        }
        return globSimple(search, paths().combine(path, pieces->first), pieces->second);
    }
    if (search.regex.matches(path) && isFile(search.fs, path)) return {path};
    return {};
}

Paths filesIn(const FileSystem& fs, const std::string& folder) {
    Paths files;
    for (auto& entry : listOrEmpty(fs, folder)) {
        if (isFile(fs, entry)) files.push_back(std::move(entry));
    }
    return files;
}

// Every search that is not recursive. Only the layered one counts visits.
Paths globMinimal(const FileSystem& fs, const std::string& base, const std::string& full,
                  std::atomic<int32_t>& visits) {
    if (isFolderListing(full)) {
        debug([&] { return "Globing simple " + full; });
        return filesIn(fs, full.substr(0, full.size() - 1));
    }
    // Wildcards in the last component only: one folder to list, and that
    // folder is taken literally.
    const std::size_t lastSlash = full.rfind('/');
    const std::string folder = full.substr(0, lastSlash + 1);
    const std::string_view last = std::string_view(full).substr(lastSlash + 1);
    if (!contains(folder, '*') && (contains(last, '*') || contains(last, '?') || contains(last, '['))) {
        const std::string literal = common::util::ensureEndsWith(lexicallyNormal(folder), '/');
        const GlobRegex regex = GlobRegex::compile(last, literal);
        Paths found;
        for (auto& entry : listOrEmpty(fs, folder)) {
            if (regex.matches(entry) && isFile(fs, entry)) found.push_back(std::move(entry));
        }
        return found;
    }

    const GlobRegex regex = compileWithLiteralBase(base, full);
    const Search search{fs, regex, visits};
    // A one-star component followed by more components: one level at a time.
    const auto pieces = splitAtStarComponent(full);
    if (!pieces) return {};  // stars inside a middle component only: nothing can be listed
    const auto& [parent, rest] = *pieces;
    debug([&] { return "Globbing files parent: " + parent + "; Remainder: " + rest + " "; });
    Paths found;
    for (const auto& entry : listOrEmpty(fs, parent)) {
        debug([&] { return "Globbing single layer: " + parent + "; Child: " + entry; });
        if (!fs.isDirectory(entry)) {
            if (regex.matches(entry)) found.push_back(entry);
            continue;
        }
        debug([&] { return "Globbing child's children as this should be '*'; Child: " + entry; });
        const Paths children = listOrEmpty(fs, entry);
        auto lists = co::mapAsync(children, [&](const std::string& child) { return globSimple(search, child, rest); });
        for (auto& list : lists) {
            for (auto& path : list) found.push_back(std::move(path));
        }
    }
    return found;
}

[[noreturn]] void refuseRoot(const std::string& folder) {
    throw IOException("Cannot search from root path: " + folder);
}

}  // namespace

bool globAccept(const FileSystem& fs, const std::optional<std::string>& root, const std::string& pattern) {
    const std::string text = paths().isAbsolute(pattern) ? pattern : paths().combine(root.value_or(""), pattern);
    const auto parts = splitComponents(text);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto& part = parts[i];
        const bool glob = part == "*" || part == "**" ||
                          std::any_of(globChars.begin(), globChars.end(), [&](char c) { return contains(part, c); });
        if (glob) return fs.accept(joinComponents(parts, i, "/"));
    }
    return fs.accept(pattern);
}

std::string getAbsoluteGlobPath(const FileSystem& fs, const std::optional<std::string>& root,
                                const std::string& pattern) {
    std::string base;
    if (paths().isAbsolute(pattern)) {
        const auto parts = splitComponents(pattern);
        debug([&] {
            return "Parts[" + std::to_string(parts.size()) + "] = [" + joinComponents(parts, parts.size(), ", ") + "]";
        });
        base = fixedLeadingFolders(parts);
    } else {
        const std::string expandedRoot = root ? expandTildeIfNecessary(*root) : std::string();
        if (!root || !paths().isAbsolute(expandedRoot)) {
            throw PathNotAbsoluteException("Path: " + (root ? *root : std::string("null")) + "; Pattern: " + pattern,
                                           "Cannot glob files without absolute path");
        }
        base = expandedRoot.ends_with(pattern) ? expandedRoot.substr(0, expandedRoot.size() - pattern.size())
                                               : expandedRoot;
    }
    if (!globAccept(fs, base, pattern)) throw IOException("Cannot glob files outside allowed sources roots");
    return base;
}

std::vector<std::string> globFolderFiles(const FileSystem& fs, const std::string& folder) {
    const std::string withSeparator = common::util::ensureEndsWith(folder, '/');
    if (lexicallyNormal(withSeparator) == "/") refuseRoot(withSeparator);
    debug([&] { return "Globing simple " + withSeparator + "*"; });
    return filesIn(fs, folder);
}

std::vector<std::string> globPathsManual(const FileSystem& fs, const std::string& pattern,
                                         const std::optional<std::string>& root) {
    const std::string expanded = expandTildeIfNecessary(pattern);
    const std::optional<std::string> expandedRoot =
        root ? std::optional<std::string>(expandTildeIfNecessary(*root)) : std::nullopt;
    if (expanded.size() > GLOB_MAX_PATTERN_LENGTH) throw IOException("Invalid glob pattern: " + expanded);

    const std::string base = getAbsoluteGlobPath(fs, expandedRoot, expanded);
    const std::string remainder = expanded.starts_with(base) ? expanded.substr(base.size()) : expanded;
    debug([&] { return "GlobPathsManual: Path: " + base + "; Pattern: " + remainder; });
    const std::string withSeparator = common::util::ensureEndsWith(base, '/');
    if (lexicallyNormal(withSeparator) == "/") refuseRoot(withSeparator);

    const std::string full = paths().combine(base, remainder);
    // ".." after a wildcard climbs above the folder written before it: the
    // search starts where the resolved pattern's fixed folders end.
    if (lexicallyNormal(fixedLeadingFolders(splitComponents(full)) + "/") == "/") refuseRoot("/");
    std::atomic<int32_t> visits{0};
    if (!hasFolderLevelsComponent(full)) {
        debug([&] { return "Doing simple glob on " + full; });
        return globMinimal(fs, base, full, visits);
    }
    debug([&] { return "Doing complex glob on " + full + "; Match: true"; });
    const GlobRegex regex = compileWithLiteralBase(base, full);
    debug([&] { return "Path: " + base + "; Pattern: " + expanded + "; GlobPattern: " + full; });
    const Search search{fs, regex, visits};
    return globFilesRecursive(search, base);
}

}  // namespace ziredoro::vfs
