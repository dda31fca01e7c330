#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "vfs/Glob.h"

namespace ziredoro::dededidid::sprite::cli {

// What kept the files of a command's inputs from being known in full: a
// folder that cannot be listed or searched, or an entry that cannot be
// examined where the command could have taken a file (the input expansion
// tells only those). The expansion tells it from the pool's threads; the
// lines are written on the command's own thread, in path order, each
// folder or entry once however often it is met:
// "Failed to open folder <path>; <reason>", "Failed to examine the entries
// of folder <path>; <reason>" (listed, but it cannot be searched) and
// "Failed to examine <entry>; <reason>".
class UnreadInputs {
public:
    // Hears of the expansion's troubles; safe on any thread.
    vfs::FolderTroubleSeen listener();

    // The lines for what was met since the last call and not named before,
    // in path order; whether anything was met since then, named before or not.
    bool takeLines(std::vector<std::string>& lines);
    // Logs those lines as errors; whether anything was met since the last call.
    bool tell();

private:
    std::mutex mutex_;
    std::vector<vfs::FolderTrouble> met_;
    std::set<std::string> named_;
};

}  // namespace ziredoro::dededidid::sprite::cli
