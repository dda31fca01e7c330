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
    std::shared_ptr<Taken> entry;
    OutputFolder holder;
    std::string relative;
    {
        std::lock_guard lock(mutex_);
        if (auto found = taken_.find(folder); found != taken_.end()) {
            entry = found->second;
            ++entry->holders;
        } else if (const OutputFolder* deepest = deepestHolding(folder, relative)) {
            holder = *deepest;
            entry = std::make_shared<Taken>();
            entry->holders = 1;
            taken_.emplace(folder, entry);
        }
    }
    if (entry == nullptr) {
        const int error = addNamed(folder);
        if (error != 0) {
            throw IOWriteException(fs::withReason(
                "Failed to create output directory " + common::util::shownName(folder) + "/", error));
        }
        return take(folder);
    }
    // Made and opened by the first holder, outside the run's lock so that
    // sprites of other folders are not held up by these calls; later holders
    // of the same folder wait for it here and share its handle or failure.
    {
        std::lock_guard made(entry->making);
        if (!entry->reached) {
            entry->reached = true;
            try {
                entry->folder = holder.below(relative, &entry->made);
            } catch (...) {
                entry->failure = std::current_exception();
            }
        }
    }
    if (entry->failure) {
        release(folder, false);
        std::rethrow_exception(entry->failure);
    }
    return entry->folder;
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
    Taken& entry = *found->second;
    entry.written = entry.written || received;
    if (--entry.holders > 0) return;
    // The last holder: the handle is let go (a run of thousands of sprites
    // never holds their folders open at once), and levels made for files
    // that never came are removed. Under the lock, so that no one takes the
    // folder again while it goes.
    if (!entry.written) removeMade(entry.made);
    taken_.erase(found);
}

}  // namespace ziredoro::vfs
