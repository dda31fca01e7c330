#include "vfs/FolderWalk.h"

#include <deque>
#include <set>

namespace ziredoro::vfs {

namespace {

class Walk {
public:
    Walk(const FileSystem& fs, const WalkVisit& visit, const WalkListingFailed& failed)
        : fs_(fs), visit_(visit), failed_(failed) {}

    std::optional<std::vector<WalkedEntry>> run(const std::string& base) {
        WalkedEntry root{base, true, {}};
        meet(base);
        if (!list(root)) return std::nullopt;
        // Each link waits until every folder met before it has been listed.
        while (!links_.empty()) {
            WalkedEntry& link = *links_.front();
            links_.pop_front();
            if (meet(link.path)) list(link);
        }
        return std::move(root.entries);
    }

private:
    // True the first time a folder is met.
    bool meet(const std::string& path) {
        const auto id = folderIdInternal(path);
        return id && met_.insert(*id).second;
    }

    // Fills the folder's entries, then goes into its real folders; links to
    // folders wait in line. Entries stay where they are once listed, so the
    // line may point at them. False when the folder cannot be listed.
    bool list(WalkedEntry& folder) {
        auto listed = listing(folder.path);
        if (!listed) return false;
        for (auto& path : *listed) {
            if (visit_) visit_(path);
            const bool isFolder = fs_.isDirectory(path);
            folder.entries.push_back(WalkedEntry{std::move(path), isFolder, {}});
        }
        for (WalkedEntry& entry : folder.entries) {
            if (!entry.folder) continue;
            if (entryKindInternal(entry.path) == platform::fs::EntryKind::LINK) {
                links_.push_back(&entry);
            } else if (meet(entry.path)) {
                list(entry);
            }
        }
        return true;
    }

    std::optional<std::vector<std::string>> listing(const std::string& folder) const {
        if (!failed_) return getChildren(fs_, folder, false);
        int err = 0;
        auto listed = fs_.listChildren(folder, err);
        if (!listed) failed_(folder, err);
        return listed;
    }

    const FileSystem& fs_;
    const WalkVisit& visit_;
    const WalkListingFailed& failed_;
    std::set<FolderId> met_;
    std::deque<WalkedEntry*> links_;
};

}  // namespace

std::optional<std::vector<WalkedEntry>> walkFolder(const FileSystem& fs, const std::string& base,
                                                   const WalkVisit& visit, const WalkListingFailed& failed) {
    return Walk(fs, visit, failed).run(base);
}

}  // namespace ziredoro::vfs
