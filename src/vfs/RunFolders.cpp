#include "vfs/RunFolders.h"

#include <optional>

#include "common/util/ShownText.h"
#include "vfs/FileExceptions.h"

namespace ziredoro::vfs {

namespace fs = platform::fs;

namespace {

// The path below `folder`, relative to it ("" for the folder itself); none
// when the path is not at or below it.
std::optional<std::string> relativeTo(const std::string& folder, const std::string& path) {
    if (path == folder) return std::string();
    const std::string base = folder == "/" ? folder : folder + "/";
    if (path.rfind(base, 0) != 0) return std::nullopt;
    return path.substr(base.size());
}

}  // namespace

RunFolders::RunFolders(OutputFolder root) { roots_.push_back(std::move(root)); }

int RunFolders::addNamed(const std::string& path) {
    {
        std::lock_guard lock(mutex_);
        std::string relative;
        if (deepestHolding(withoutTrailingSlashes(path), relative) != nullptr) return 0;
    }
    int error = 0;
    std::optional<OutputFolder> opened = OutputFolder::openDeepestExisting(path, error);
    if (!opened) return error;
    std::lock_guard lock(mutex_);
    for (const OutputFolder& root : roots_) {
        if (root.path() == opened->path()) return 0;
    }
    roots_.push_back(std::move(*opened));
    return 0;
}

OutputFolder RunFolders::take(const std::string& path) {
    const std::string folder = withoutTrailingSlashes(path);
    std::unique_lock lock(mutex_);
    if (auto found = taken_.find(folder); found != taken_.end()) {
        ++found->second.holders;
        return found->second.folder;
    }
    std::string relative;
    const OutputFolder* holder = deepestHolding(folder, relative);
    if (holder == nullptr) {
        lock.unlock();
        const int error = addNamed(folder);
        if (error != 0) {
            throw IOWriteException(fs::withReason(
                "Failed to create output directory " + common::util::shownName(folder) + "/", error));
        }
        return take(folder);
    }
    // Made and opened under the lock: files that share a folder reach it
    // once, and none removes it while another holds it.
    Taken entry;
    try {
        entry.folder = holder->below(relative, &entry.made);
    } catch (...) {
        removeMade(entry.made);
        throw;
    }
    entry.holders = 1;
    return taken_.emplace(folder, std::move(entry)).first->second.folder;
}

const OutputFolder* RunFolders::deepestHolding(const std::string& folder, std::string& relative) const {
    const OutputFolder* deepest = nullptr;
    for (const OutputFolder& root : roots_) {
        const std::optional<std::string> below = relativeTo(root.path(), folder);
        if (below && (deepest == nullptr || root.path().size() > deepest->path().size())) {
            deepest = &root;
            relative = *below;
        }
    }
    return deepest;
}

void RunFolders::removeMade(const std::vector<OutputFolder::Made>& made) {
    for (auto level = made.rbegin(); level != made.rend(); ++level) {
        if (fs::removeDirectoryAt(level->parent.handle(), level->name) != 0) return;
    }
}

void RunFolders::release(const std::string& path, bool received) {
    std::lock_guard lock(mutex_);
    const auto found = taken_.find(withoutTrailingSlashes(path));
    if (found == taken_.end()) return;
    Taken& entry = found->second;
    entry.written = entry.written || received;
    if (--entry.holders > 0 || entry.written) return;
    removeMade(entry.made);
    taken_.erase(found);
}

}  // namespace ziredoro::vfs
