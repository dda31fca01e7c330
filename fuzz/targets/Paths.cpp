// Path text, glob patterns and the natural order of file names over any text.

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "FuzzTargets.h"
#include "common/util/PathUtil.h"
#include "vfs/FileSystem.h"
#include "vfs/Glob.h"
#include "vfs/SortedNice.h"

namespace ziredoro::fuzz {

namespace {

using common::util::PathUtil;

// Root of the in-memory tree; fuzzGlob puts '/fuzz/' before each pattern it expands.
constexpr const char* ROOT = "/fuzz";

// A folder tree held in memory: the files named, and every folder above them.
class MemoryFileSystem final : public vfs::FileSystem {
public:
    // Each name is cut at '/' below ROOT: 'sub/deep/c.c16' makes the folders /fuzz/sub and
    // /fuzz/sub/deep and the file /fuzz/sub/deep/c.c16, each recorded under its parent. An empty,
    // '.' or '..' part stops the name there, so 'a//b' leaves only the empty folder /fuzz/a.
    explicit MemoryFileSystem(const std::vector<std::string>& relativeFiles) {
        folders_.insert(ROOT);
        for (const std::string& relative : relativeFiles) {
            if (relative.empty()) continue;
            std::string path = ROOT;
            std::size_t start = 0;
            for (;;) {
                const std::size_t slash = relative.find('/', start);
                // With no slash left, the length npos takes the rest of the name.
                const std::string part = relative.substr(start, slash == std::string::npos ? slash : slash - start);
                if (part.empty() || part == "." || part == "..") break;  // only plain names make the tree
                const std::string parent = path;
                path += "/" + part;
                children_[parent].insert(path);
                if (slash == std::string::npos) {
                    files_.insert(path);
                    break;
                }
                folders_.insert(path);
                start = slash + 1;
            }
        }
        // A name listed as a file and also used above another, such as 'x' beside 'x/y', ends up a
        // folder only, which keeps the two sets apart.
        for (const std::string& folder : folders_) files_.erase(folder);
    }

    const std::set<std::string>& files() const { return files_; }
    bool holds(const std::string& path) const { return files_.count(path) > 0 || folders_.count(path) > 0; }

    bool fileExists(const std::string& path) const override { return holds(path); }
    bool isDirectory(const std::string& path) const override { return folders_.count(path) > 0; }
    // Files have no contents; only names and the tree's shape matter here.
    vfs::Bytes read(const std::string& path) const override { throw vfs::IOException("No contents: " + path); }
    std::optional<std::int64_t> fileSize(const std::string& path) const override {
        // Files report size 0; folders and unknown paths report none.
        return files_.count(path) > 0 ? std::optional<std::int64_t>(0) : std::nullopt;
    }
    bool accept(const std::string&) const override { return true; }
    // Each folder its own identity, so that a walk goes into every one.
    std::optional<ziredoro::platform::fs::EntryInfo> examine(const std::string& path, int& err) const override {
        err = holds(path) ? 0 : ENOENT;
        if (err != 0) return std::nullopt;
        ziredoro::platform::fs::EntryInfo info;
        const auto folder = folders_.find(path);
        info.kind = folder != folders_.end() ? ziredoro::platform::fs::EntryKind::DIRECTORY
                                             : ziredoro::platform::fs::EntryKind::FILE;
        // Inodes follow sorted order: with the folders /fuzz and /fuzz/sub, /fuzz gets 1 and
        // /fuzz/sub 2; files are given no inode here.
        if (folder != folders_.end()) info.inode = 1 + static_cast<std::uint64_t>(std::distance(folders_.begin(), folder));
        return info;
    }
    std::optional<std::vector<std::string>> getChildrenNonRecursive(const std::string& path) const override {
        // Only folders can be listed; a file or unknown path gives no list, and a folder with
        // nothing in it, such as a bare ROOT, gives an empty one.
        if (folders_.count(path) == 0) return std::nullopt;
        const auto found = children_.find(path);
        if (found == children_.end()) return std::vector<std::string>{};
        return std::vector<std::string>(found->second.begin(), found->second.end());
    }
    std::optional<std::vector<std::string>> listChildren(const std::string& path, int& err) const override {
        auto children = getChildrenNonRecursive(path);
        // Unlisted paths report ENOENT alongside the empty result.
        err = children ? 0 : ENOENT;
        return children;
    }

private:
    std::set<std::string> files_;
    std::set<std::string> folders_;
    std::map<std::string, std::set<std::string>> children_;
};

// True when the text has any character glob syntax uses, comma included, so the exact-match check
// below runs only on plain text.
bool hasGlobCharacter(const std::string& text) { return text.find_first_of("*?[]{},") != std::string::npos; }

int sign(int v) { return (v > 0) - (v < 0); }

}  // namespace

// The first line is a pattern; the other lines name the files of a folder
// tree under /fuzz (folders are made from the names).
int fuzzGlob(const std::uint8_t* data, std::size_t size) {
    // The first line becomes the pattern and is removed, so only file names build the tree.
    std::vector<std::string> lines = splitInput(data, size, '\n');
    const std::string pattern = lines.front();
    lines.erase(lines.begin());
    const MemoryFileSystem fs(lines);
    const std::string prefix = std::string(ROOT) + "/";

    std::optional<vfs::GlobPattern> alone;
    std::optional<vfs::GlobPattern> withPrefix;
    std::optional<vfs::GlobPattern> joined;
    // compiled is what allowingOwnFailures returns for the bare pattern, and stands below for
    // whether it compiled.
    const bool compiled = allowingOwnFailures("glob compile", [&] { alone = vfs::GlobPattern::compile(pattern); });
    allowingOwnFailures("glob compile with prefix", [&] { withPrefix = vfs::GlobPattern::compile(pattern, prefix); });
    allowingOwnFailures("glob compile joined", [&] { joined = vfs::GlobPattern::compile(prefix + pattern); });
    // Behind the prefix a pattern may pass the longest a pattern can be where
    // it alone does not; that is refused both ways the prefix is put in front.
    const bool fitsBehindPrefix = prefix.size() + pattern.size() <= vfs::GLOB_MAX_PATTERN_LENGTH;
    // Both prefixed forms must agree, and must exist exactly when the bare pattern compiles and
    // still fits once the six characters of '/fuzz/' are added.
    if (withPrefix.has_value() != joined.has_value() || withPrefix.has_value() != (compiled && fitsBehindPrefix)) {
        fuzzFailure("glob: the pattern compiles alone, with a literal prefix or joined to it, not all three");
    }
    if (compiled) {
        // Texts to match: each tree file's full path, each listed name as written, and the pattern
        // itself.
        std::vector<std::string> texts(fs.files().begin(), fs.files().end());
        texts.insert(texts.end(), lines.begin(), lines.end());
        texts.push_back(pattern);
        for (const std::string& text : texts) {
            const bool here = alone->matches(text);
            // Asking twice must give one answer.
            if (here != alone->matches(text)) fuzzFailure("glob: two answers for one text");
            // A literal prefix is the same as the same characters written in the pattern.
            if (withPrefix && withPrefix->matches(prefix + text) != joined->matches(prefix + text)) {
                fuzzFailure("glob: a literal prefix answers unlike the joined pattern for '" + text + "'");
            }
        }
        // A pattern of ordinary characters matches itself, letter case aside, and nothing longer.
        if (!hasGlobCharacter(pattern)) {
            std::string upper = pattern;
            // Only ASCII a to z is raised, by subtracting 32: 'ab.spr' becomes 'AB.SPR'.
            for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
            if (!alone->matches(pattern) || !alone->matches(upper) || alone->matches(pattern + "x")) {
                fuzzFailure("glob: a pattern without wildcards does not match exactly itself");
            }
        }
    }

    allowingOwnFailures("glob expansion", [&] {
        // Expansion must return only paths the tree holds, each of them once.
        const std::vector<std::string> found = vfs::globPathsManual(fs, prefix + pattern);
        std::set<std::string> distinct;
        for (const std::string& path : found) {
            if (!fs.holds(path)) fuzzFailure("glob expansion: '" + path + "' is not in the tree");
            if (!distinct.insert(path).second) fuzzFailure("glob expansion: '" + path + "' twice");
        }
    });
    return 0;
}

// Every line goes through the path operations of both styles; then all lines
// are sorted in natural order.
int fuzzPathSort(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> lines = splitInput(data, size, '\n');
    // Every line goes through the POSIX style first, then the Windows one.
    for (const PathUtil* style : {&PathUtil::posix(), &PathUtil::windows()}) {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            // Each line is paired with the next, the last with the first; a single line is paired
            // with itself.
            const std::string& other = lines[(i + 1) % lines.size()];
            allowingOwnFailures("path text", [&] {
                // These results are not kept: the calls are run only to catch failures other than
                // the project's own.
                style->isAbsolute(line);
                style->combine(line, other);
                style->normalizePath(line);
                style->getLastPathComponent(line);
                style->getFileNameWithoutExtension(line);
                style->getSelfOrParentDirectory(line);
                style->getWithoutLastPathComponent(line);
                style->ensureAbsolutePath(line, other);
                if (const auto extension = style->getExtension(line); extension && !line.ends_with(*extension)) {
                    fuzzFailure("path text: extension '" + *extension + "' does not end '" + line + "'");
                }
                if (style == &PathUtil::posix()) {
                    // Combining '/' with any line, even an empty one, must give an absolute POSIX
                    // path.
                    const std::string rooted = style->combine("/", line);
                    if (!style->isAbsolute(rooted)) fuzzFailure("path text: '/' and '" + line + "' combine to '" + rooted + "'");
                    common::util::lexicallyNormal(line);
                }
            });
        }
    }

    std::vector<std::string> sorted = lines;
    // sortFilesNice sorts in place; sorted starts as a copy, so lines stays in input order for the
    // pair checks.
    allowingOwnFailures("natural sort", [&] { vfs::sortFilesNice(sorted); });
    std::vector<std::string> before = lines;
    std::vector<std::string> after = sorted;
    // Sorting both copies plainly compares them as multisets: lines {b, a, a} pass only if the
    // result holds b once and a twice.
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    if (before != after) fuzzFailure("natural sort: the result is not a permutation of the names");
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        const int forward = vfs::sortedFilesNice(lines[i], lines[i + 1]);
        const int backward = vfs::sortedFilesNice(lines[i + 1], lines[i]);
        // The signs must be opposite: -1 and 1, or 0 both ways, pass, while -1 and -1 fail; only
        // neighbours in input order are compared, not every pair.
        if (sign(forward) != -sign(backward)) {
            fuzzFailure("natural sort: '" + lines[i] + "' and '" + lines[i + 1] + "' compare the same way both ways round");
        }
        if (vfs::sortedFilesNice(lines[i], lines[i]) != 0) fuzzFailure("natural sort: '" + lines[i] + "' differs from itself");
    }
    return 0;
}

}  // namespace ziredoro::fuzz
