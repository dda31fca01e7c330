/*
 * Walks a folder tree so that each real folder is listed once, however links loop. Walk lists a
 * folder and examines each entry once. It then goes depth-first into that folder's real subfolders
 * and queues the links to folders. run takes the queued links only after the real tree is done, so
 * a folder reached both ways shows under its real path. Folders are told apart by device and inode
 * in met_, which the whole walk shares. walkFolder makes one Walk per call.
 */
#include "vfs/FolderWalk.h"

#include <deque>
#include <set>

namespace ziredoro::vfs {

namespace {

class Walk {
public:
    Walk(const FileSystem& fs, const WalkVisit& visit, const WalkListingFailed& failed, const WalkGoesInto& goesInto)
        : fs_(fs), visit_(visit), failed_(failed), goesInto_(goesInto) {}

    std::optional<std::vector<WalkedEntry>> run(const std::string& base) {
        WalkedEntry root{base, true, 0, {}};
        int err = 0;
        // The base counts as met only when it is a folder, so a link inside it back to it (`self
        // -> .`) is listed but not gone into.
        if (const auto info = fs_.examine(base, err); info && info->kind == platform::fs::EntryKind::DIRECTORY) {
            met_.insert(FolderId{info->device, info->inode});
        }
        if (!list(root)) return std::nullopt;
        // Each link waits until every folder met before it has been listed.
        while (!links_.empty()) {
            auto [link, id] = links_.front();
            links_.pop_front();
            // The real tree or an earlier link may have met this folder after the link was queued;
            // insert then reports it as already present, and the link keeps no entries.
            if (met_.insert(id).second) list(*link);
        }
        return std::move(root.entries);
    }

private:
    // Fills the folder's entries, then goes into its real folders; links to
    // folders wait in line. Entries stay where they are once listed, so the
    // line may point at them. False when the folder cannot be listed.
    bool list(WalkedEntry& folder) {
        auto listed = listing(folder.path);
        if (!listed) return false;
        std::vector<FolderId> ids;
        for (auto& path : *listed) {
            if (visit_) visit_(path);
            int err = 0;
            const auto info = fs_.examine(path, err);
            const bool isFolder = info && info->kind == platform::fs::EntryKind::DIRECTORY;
            if (isFolder) ids.push_back(FolderId{info->device, info->inode});
            folder.entries.push_back(WalkedEntry{std::move(path), isFolder, err, {}});
        }
        std::size_t next = 0;
        // Each entry is pushed in the loop above and the vector never grows after it, so the
        // pointers queued in links_ stay valid.
        for (WalkedEntry& entry : folder.entries) {
            if (!entry.folder) continue;
            // ids holds one id per folder entry, in order, so the counter must advance before the
            // goesInto check; otherwise later folders would get the wrong ids.
            const FolderId id = ids[next++];
            if (goesInto_ && !goesInto_(entry.path)) continue;
            // entryKindInternal looks at the entry itself, not its target, which tells a link
            // apart from the folder that examine saw through it.
            if (entryKindInternal(entry.path) == platform::fs::EntryKind::LINK) {
                links_.emplace_back(&entry, id);
            } else if (met_.insert(id).second) {
                list(entry);
            }
        }
        return true;
    }

    std::optional<std::vector<std::string>> listing(const std::string& folder) const {
        // Without a failed callback the listing goes through getChildren, which logs its own
        // failures.
        if (!failed_) return getChildren(fs_, folder, false);
        int err = 0;
        auto listed = fs_.listChildren(folder, err);
        if (!listed) failed_(folder, err);
        return listed;
    }

    const FileSystem& fs_;
    const WalkVisit& visit_;
    const WalkListingFailed& failed_;
    const WalkGoesInto& goesInto_;
    std::set<FolderId> met_;
    std::deque<std::pair<WalkedEntry*, FolderId>> links_;
};

}  // namespace

std::optional<std::vector<WalkedEntry>> walkFolder(const FileSystem& fs, const std::string& base,
                                                   const WalkVisit& visit, const WalkListingFailed& failed,
                                                   const WalkGoesInto& goesInto) {
    return Walk(fs, visit, failed, goesInto).run(base);
}

}  // namespace ziredoro::vfs
