#pragma once

#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vfs/OutputFolder.h"

// The folders one run writes into, all reached from folders it opened before
// the work began. The run's output folder is one; a folder the user named
// elsewhere for the outputs (a parse prefix that climbs out of -o) is
// another, opened the same way: a link in its path is followed at that open
// only. Every folder below them is made and opened through their handles
// without following links, once for the whole run, and a folder the run made
// for outputs that never came is removed again.
namespace ziredoro::vfs {

class RunFolders {
public:
    // With the run's output folder, opened.
    explicit RunFolders(OutputFolder root);

    // A folder the user named outside the folders held so far (nothing to do
    // for one they hold): its deepest level that is there is opened now
    // (links followed, at this open only); the missing levels are made below
    // it when the first file goes there, like the folders below the output
    // folder. Answers 0, or the errno when a level is there but cannot be
    // opened.
    int addNamed(const std::string& path);

    // The folder at the absolute path, reached through the deepest folder
    // held that is it or holds it: missing levels made, none followed through
    // a link, each failure as OutputFolder::below says it. Reached once while
    // it is held: later calls meanwhile wait for it and share the handle (or
    // the failure). Held until release(); a path below no folder held is
    // first added as addNamed() does.
    OutputFolder take(const std::string& path);
    // Lets the folder go, saying whether this holder put a file in it. The
    // last holder closes its handle, so a run of thousands of sprites never
    // holds their folders open at once; the last holder of a folder that
    // received no file also removes the levels the run made for it, innermost first, each through the handle of the
    // folder it is in; one that holds anything (something appeared there
    // meanwhile) stays, and so does every level above it.
    void release(const std::string& path, bool received);

private:
    struct Taken {
        std::mutex making;  // held while the first holder makes and opens it
        bool reached = false;
        std::exception_ptr failure;
        OutputFolder folder;
        std::vector<OutputFolder::Made> made;
        int holders = 0;  // counted under the run's lock
        bool written = false;
    };

    // The folder held that is `folder` or holds it, the deepest such, with
    // the path from it in `relative`; none when no folder held holds it.
    const OutputFolder* deepestHolding(const std::string& folder, std::string& relative) const;
    // Removes the made levels, innermost first, as long as each is empty.
    static void removeMade(const std::vector<OutputFolder::Made>& made);

    std::mutex mutex_;
    std::vector<OutputFolder> roots_;
    std::map<std::string, std::shared_ptr<Taken>> taken_;
};

}  // namespace ziredoro::vfs
