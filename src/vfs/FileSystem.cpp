/*
 * Path checks and listing and writing helpers shared by the file systems. Each public method of
 * UnscopedFileSystemBase expands its path, passes it through assertAccepted, and only then calls
 * the matching Internal method, so the absolute-path and scope rules hold before any disk access.
 * ScopedFileSystem accepts only paths under its roots, compared component by component;
 * UnscopedFileSystem accepts every absolute path. The free helpers apply the same checks before
 * listing folders or writing through an OutputFolder.
 */
#include "vfs/FileSystem.h"

#include <cerrno>

#include "common/util/PathUtil.h"
#include "common/util/ShownText.h"
#include "common/util/StringUtil.h"
#include "vfs/FolderWalk.h"

namespace ziredoro::vfs {

using common::util::lexicallyNormal;
using common::util::PathUtil;
using common::util::shownName;

namespace {

const PathUtil& paths() { return PathUtil::host(); }

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

// Returns the path unchanged; every entry point still routes its path through here before checking
// it.
std::string expandTildeIfNecessary(std::string_view path) { return std::string(path); }

// Throws PathNotAbsoluteException for a relative path and IOException when the file system refuses
// the normalised path. A path starting with "resource:" skips both checks.
void assertAccepted(const FileSystem& fs, const std::string& path, const std::string& action) {
    const bool resource = startsWith(path, "resource:");
    if (!resource && !paths().isAbsolute(expandTildeIfNecessary(path))) {
        throw PathNotAbsoluteException(path,
                                       "Cannot " + action + " from a non-absolute path; Path: " + shownName(path));
    }
    if (resource) return;
    // A backslash is an ordinary name character here, so the path is only
    // normalised lexically, never unescaped like typed text.
    const std::string candidate = lexicallyNormal(path);
    // The scope test sees the normalised form, so "/root/a/../../etc" is judged as "/etc", and a
    // ScopedFileSystem rooted at "/root" refuses it.
    if (!fs.accept(expandTildeIfNecessary(candidate))) {
        throw IOException("Cannot " + action + " outside of source root; Path: " + shownName(path));
    }
}

std::optional<platform::fs::EntryInfo> FileSystem::examine(const std::string& path, int& err) const {
    // A missing path gives no info and sets err to ENOENT; otherwise err stays 0 and only the kind
    // is filled in.
    err = 0;
    if (!fileExists(path)) {
        err = ENOENT;
        return std::nullopt;
    }
    platform::fs::EntryInfo info;
    info.kind = isDirectory(path) ? platform::fs::EntryKind::DIRECTORY : platform::fs::EntryKind::FILE;
    return info;
}

std::vector<std::string> FileSystem::listAllFiles(const std::string& path, bool recursive,
                                                  const PathFilter& filter) const {
    const std::string p = expandTildeIfNecessary(path);
    const std::string expanded = expandTildeIfNecessary(p);
    const std::string_view trimmed = common::util::trim(expanded);
    if (common::util::isBlank(p) || !paths().isAbsolute(trimmed)) {
        throw PathNotAbsoluteException(p, "Path must be absolute");
    }
    // Listing "/" is refused even on a file system that accepts it, as is any path that normalises
    // to it, such as "/tmp/..".
    if (lexicallyNormal(trimmed) == "/") {
        throw IOException("Cannot search for file(s) in unbounded file system root directory");
    }
    // A folder that cannot be listed yields an empty list rather than an error.
    auto children = getChildren(*this, p, recursive).value_or(std::vector<std::string>{});
    if (!filter) return children;
    std::vector<std::string> kept;
    for (auto& child : children) {
        if (filter(child)) kept.push_back(std::move(child));
    }
    return kept;
}

// Same order as every method below: expand, check acceptance (which may throw), then delegate to
// the Internal call.
bool UnscopedFileSystemBase::fileExists(const std::string& path) const {
    const std::string expanded = expandTildeIfNecessary(path);
    assertAccepted(*this, expanded, "check existence of a file");
    return fileExistsInternal(expanded);
}

bool UnscopedFileSystemBase::isDirectory(const std::string& path) const {
    const std::string expanded = expandTildeIfNecessary(path);
    assertAccepted(*this, expanded, "check if is director for a path");
    return FileSystemActions::isDirectory(expanded);
}

std::optional<std::vector<std::string>> UnscopedFileSystemBase::getChildrenNonRecursive(const std::string& path) const {
    const std::string expanded = expandTildeIfNecessary(path);
    assertAccepted(*this, expanded, "list children in directory");
    return getChildrenInternal(expanded);
}

std::optional<std::vector<std::string>> UnscopedFileSystemBase::listChildren(const std::string& path, int& err) const {
    const std::string expanded = expandTildeIfNecessary(path);
    assertAccepted(*this, expanded, "list children in directory");
    return listChildrenInternal(expanded, err);
}

std::optional<platform::fs::EntryInfo> UnscopedFileSystemBase::examine(const std::string& path, int& err) const {
    const std::string expanded = expandTildeIfNecessary(path);
    assertAccepted(*this, expanded, "check existence of a file");
    return examineInternal(expanded, err);
}

Bytes UnscopedFileSystemBase::read(const std::string& path) const {
    const std::string expanded = expandTildeIfNecessary(path);
    assertAccepted(*this, expanded, "read a file");
    // Existence is tested before the directory test, so a missing path throws
    // FileNotFoundException and a folder throws NotAFileException; both carry the expanded path
    // apart from the message.
    if (!fileExistsInternal(expanded)) {
        throw FileNotFoundException("Cannot read bytes. File: <" + shownName(path) + "> does not exist", expanded);
    }
    if (FileSystemActions::isDirectory(expanded)) {
        throw NotAFileException(expanded, "Cannot read bytes. File <" + shownName(path) + "> is a directory");
    }
    return loadBytesInternal(expanded);
}

std::optional<std::int64_t> UnscopedFileSystemBase::fileSize(const std::string& path) const {
    const std::string expanded = expandTildeIfNecessary(path);
    assertAccepted(*this, expanded, "read a file");
    return fileSizeInternal(expanded);
}

bool UnscopedFileSystem::accept(const std::string&) const { return true; }

// Each root is normalised and split into components once here; roots_ and rootComponents_ stay
// index-aligned for accept().
ScopedFileSystem::ScopedFileSystem(const std::vector<std::string>& roots) {
    for (const auto& root : roots) {
        roots_.push_back(lexicallyNormal(expandTildeIfNecessary(root)));
        const auto names = common::util::pathComponents(roots_.back());
        rootComponents_.emplace_back(names.begin(), names.end());
    }
}

// True when the leading components of the normalised path equal all the components of some
// absolute root; with no roots every path is refused.
bool ScopedFileSystem::accept(const std::string& path) const {
    if (!paths().isAbsolute(path)) return false;
    const std::string normal = lexicallyNormal(path);
    const auto candidate = common::util::pathComponents(normal);
    for (std::size_t r = 0; r < roots_.size(); ++r) {
        // A root that is not absolute can never hold an absolute path.
        if (!paths().isAbsolute(roots_[r])) continue;
        const auto& root = rootComponents_[r];
        if (root.size() > candidate.size()) continue;
        bool inside = true;
        // Comparing whole components, not characters, keeps "/data/abc" outside a root "/data/ab";
        // a path equal to the root counts as inside.
        for (std::size_t i = 0; i < root.size() && inside; ++i) inside = root[i] == candidate[i];
        if (inside) return true;
    }
    return false;
}

std::shared_ptr<const FileSystem> localFileSystem() {
    // Built on the first call; the language makes that initialisation happen once even under
    // concurrent first calls, and every caller shares the one instance.
    static const std::shared_ptr<const FileSystem> instance = std::make_shared<UnscopedFileSystem>();
    return instance;
}

namespace {

// Every folder's content, then the folder.
void appendContentFirst(std::vector<WalkedEntry>& entries, std::vector<std::string>& all) {
    // Post-order: for a folder "/a" holding "/a/b", "/a/b" is appended before "/a". Paths are
    // moved out, leaving the entries' strings empty.
    for (auto& entry : entries) {
        appendContentFirst(entry.entries, all);
        all.push_back(std::move(entry.path));
    }
}

}  // namespace

std::optional<std::vector<std::string>> getChildren(const FileSystem& fs, const std::string& path, bool recursive) {
    if (recursive) {
        auto entries = walkFolder(fs, path);
        // A walk that fails returns no list, which callers can tell apart from an empty folder.
        if (!entries) return std::nullopt;
        std::vector<std::string> all;
        appendContentFirst(*entries, all);
        return all;
    }
    auto listed = fs.getChildrenNonRecursive(expandTildeIfNecessary(path));
    if (!listed) return std::nullopt;
    std::vector<std::string> children;
    children.reserve(listed->size());
    for (auto& child : *listed) {
        // Relative names are joined onto the path given, so "x" under "/d" becomes "/d/x";
        // absolute names are kept as they are.
        children.push_back(paths().isAbsolute(child) ? std::move(child) : paths().combine(path, child));
    }
    return children;
}

bool isFile(const FileSystem& fs, const std::string& path) { return fs.fileExists(path) && !fs.isDirectory(path); }

std::optional<OutputFolder> openOutputDirectory(const FileSystem& fs, const std::string& path, int& error) {
    // Checked before assertAccepted, because that lets "resource:" paths through; an output
    // directory must be a real absolute path.
    if (!paths().isAbsolute(path)) {
        throw PathNotAbsoluteException(path, "Cannot make output directory without an absolute path");
    }
    assertAccepted(fs, path, "ensure output directory");
    FileSystemActions::refuseFileAsOutputDirectory(path);
    return OutputFolder::make(path, error);
}

WriteOutcome writeFileAtomicIn(const FileSystem& fs, const OutputFolder& root, const std::string& path,
                               std::span<const uint8_t> bytes, bool overwrite) {
    const std::string expanded = expandTildeIfNecessary(path);
    assertAccepted(fs, expanded, "write to a file");
    // A folder at the target is refused before writeAt is asked to write.
    if (entryKindInternal(expanded) == platform::fs::EntryKind::DIRECTORY) {
        throw NotAFileException(expanded, "Write failed. File <" + shownName(path) + "> is a directory");
    }
    return root.writeAt(expanded, bytes, overwrite);
}

}  // namespace ziredoro::vfs
