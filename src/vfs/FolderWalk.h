#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vfs/FileSystem.h"

// The walk under recursive searches and listings: every folder below a base
// folder, each real folder once, however links loop.
namespace ziredoro::vfs {

// One entry met by a walk, as one look at it told (links followed).
struct WalkedEntry {
    std::string path;
    bool folder = false;               // a folder, or a link to one
    int err = 0;                       // why it could not be examined; 0 when it could
    std::vector<WalkedEntry> entries;  // a folder's own entries, when the walk went into it
};

// Called once for every entry listed, before the walk goes into it; may
// throw to stop the walk (a limit, a cancellation).
using WalkVisit = std::function<void(const std::string& path)>;

// Told of a folder the walk cannot list, with the errno value (ENOENT or
// ENOTDIR when it is no longer there), in place of the listing's own line.
using WalkListingFailed = std::function<void(const std::string& folder, int err)>;

// Whether the walk goes into a folder it met: a search leaves out the
// folders below which nothing can match.
using WalkGoesInto = std::function<bool(const std::string& folder)>;

// The entries of `base` (listed through the file system, so sorted and
// checked against its scope) and, in each folder entry the walk goes into
// (every one, unless `goesInto` says otherwise), that folder's own. Each
// entry is looked at once. Folders are told apart by device and inode, and
// the walk goes into each once: first into the real folders below the
// base, then along the links to folders not met yet, in listing order, so
// that a folder reached both ways shows under its own path. A link to a
// folder already met (`self -> .`, `up -> ..`) is listed but not gone into.
// `base` itself counts as met. None when the base cannot be listed; a
// folder below it that cannot be listed has no entries. A folder that cannot
// be listed is logged as the file system logs it, or, when `failed` is
// given, told to it instead.
std::optional<std::vector<WalkedEntry>> walkFolder(const FileSystem& fs, const std::string& base,
                                                   const WalkVisit& visit = {}, const WalkListingFailed& failed = {},
                                                   const WalkGoesInto& goesInto = {});

}  // namespace ziredoro::vfs
