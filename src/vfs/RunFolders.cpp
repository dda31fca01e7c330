#include "vfs/RunFolders.h"

#include <optional>
#include <vector>

#include "common/util/PathUtil.h"
#include "common/util/ShownText.h"
#include "platform/Process.h"
#include "vfs/FileExceptions.h"

namespace ziredoro::vfs {

namespace fs = platform::fs;

using common::util::liesAtOrBelow;
using common::util::pathBelow;
using common::util::withoutTrailingSlashes;

RunFolders::Lease::Lease(Lease&& other) noexcept
    : run_(other.run_), path_(std::move(other.path_)), folder_(std::move(other.folder_)), received_(other.received_) {
    other.run_ = nullptr;
}

RunFolders::Lease& RunFolders::Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        release();
        run_ = other.run_;
        path_ = std::move(other.path_);
        folder_ = std::move(other.folder_);
        received_ = other.received_;
        other.run_ = nullptr;
    }
    return *this;
}

void RunFolders::Lease::release() noexcept {
    if (run_ == nullptr) return;
    // The handle first, so that the last holder's release closes it.
    folder_ = OutputFolder();
    run_->release(path_, received_);
    run_ = nullptr;
}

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

RunFolders::Lease RunFolders::take(const std::string& path) {
    const std::string folder = withoutTrailingSlashes(path);
    std::shared_ptr<Taken> entry;
    bool recorded = false;
    {
        // Counted before anything is opened: from here on no level at or
        // above this folder is removed until this holder lets go.
        std::lock_guard lock(mutex_);
        if (auto found = taken_.find(folder); found != taken_.end()) {
            entry = found->second;
            ++entry->holders;
        } else {
            std::string relative;
            if (const OutputFolder* deepest = deepestHolding(folder, relative)) {
                entry = std::make_shared<Taken>();
                entry->from = *deepest;
                entry->relative = std::move(relative);
                entry->holders = 1;
                taken_.emplace(folder, entry);
                recorded = true;
            }
        }
    }
    if (entry == nullptr) {
        const int error = addNamed(folder);
        if (error != 0) {
            throw IOWriteException(fs::withReason(
                "Failed to create output directory " + common::util::shownName(common::util::asFolder(folder)), error));
        }
        return take(folder);
    }
    platform::stopPointForTesting(recorded ? platform::STOP_FOLDER_RECORDED : platform::STOP_FOLDER_FOUND_RECORDED);
    // Made and opened once, by whichever holder gets here first (not always
    // the one that recorded it), outside the run's lock so that sprites of
    // other folders are not held up by these calls; the others wait for it
    // here and share its handle or failure.
    {
        std::lock_guard making(entry->making);
        if (!entry->reached) {
            entry->reached = true;
            platform::stopPointForTesting(platform::STOP_FOLDER_REACHING);
            std::vector<OutputFolder::Made> made;
            try {
                entry->folder = entry->from.below(entry->relative, &made);
            } catch (...) {
                entry->failure = std::current_exception();
            }
            entry->from = OutputFolder();
            // Also the levels made before a failure: they go again below.
            std::lock_guard lock(mutex_);
            for (OutputFolder::Made& level : made) {
                std::string levelPath = common::util::PathUtil::host().combine(level.parent.path(), level.name);
                made_.emplace(std::move(levelPath), std::move(level));
            }
        }
    }
    Lease lease(*this, folder, entry->folder);
    if (entry->failure) std::rethrow_exception(entry->failure);
    return lease;
}

const OutputFolder* RunFolders::deepestHolding(const std::string& folder, std::string& relative) const {
    const OutputFolder* deepest = nullptr;
    for (const OutputFolder& root : roots_) {
        const std::optional<std::string> below = pathBelow(root.path(), folder);
        if (below && (deepest == nullptr || root.path().size() > deepest->path().size())) {
            deepest = &root;
            relative = *below;
        }
    }
    return deepest;
}

bool RunFolders::heldAtOrBelow(const std::string& folder) const noexcept {
    for (const auto& held : taken_) {
        if (liesAtOrBelow(folder, held.first)) return true;
    }
    return false;
}

void RunFolders::release(const std::string& folder, bool received) noexcept {
    std::lock_guard lock(mutex_);
    const auto found = taken_.find(folder);
    if (found == taken_.end()) return;
    Taken& entry = *found->second;
    entry.written = entry.written || received;
    if (--entry.holders > 0) return;
    // The last holder: the entry goes, and with it the handle.
    const bool written = entry.written;
    taken_.erase(found);

    // The levels the run made at or above the folder, innermost first: they
    // are the folder's own path and the paths it begins with, which sort
    // before it, the longer (inner) after the shorter. Under the run's lock,
    // which also counts every holder before it opens anything: a level with
    // no holder at or below it now is reached by no one until it is gone.
    for (auto next = made_.upper_bound(folder); next != made_.begin();) {
        const auto level = std::prev(next);
        if (!liesAtOrBelow(level->first, folder)) {
            next = level;
            continue;
        }
        if (!written) {
            if (heldAtOrBelow(level->first)) return;
            const OutputFolder::Made& made = level->second;
            // rmdir refuses a level that holds anything: it stays, and so do
            // the levels above it.
            if (fs::removeDirectoryAt(made.parent.handle(), made.name) != 0) {
                made_.erase(level);
                return;
            }
        }
        // A level that holds a file stays; either way the run is done with it.
        next = made_.erase(level);
    }
}

}  // namespace ziredoro::vfs
