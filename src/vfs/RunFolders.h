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
    RunFolders(const RunFolders&) = delete;
    RunFolders& operator=(const RunFolders&) = delete;

    // A folder the user named outside the folders held so far (nothing to do
    // for one they hold): its deepest level that is there is opened now
    // (links followed, at this open only); the missing levels are made below
    // it when the first file goes there, like the folders below the output
    // folder. Answers 0, or the errno when a level is there but cannot be
    // opened.
    int addNamed(const std::string& path);

    // One holder's hold on a folder of the run, from take() until the lease
    // goes. Its last holder closes the folder's handle, so a run of
    // thousands of sprites never holds their folders open at once. When no
    // holder put a file in it, the levels the run made for it go again,
    // innermost first, each through the handle of the folder it is in: but
    // never a level another holder is at or below, and never one that holds
    // anything (something appeared there meanwhile), nor any level above it.
    // Such a level goes with the last of those holders instead.
    class Lease {
    public:
        Lease() = default;
        ~Lease() { release(); }
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&& other) noexcept;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        const OutputFolder& folder() const { return folder_; }
        // A file went into the folder: it stays, and so does every level
        // above it.
        void received() { received_ = true; }

    private:
        friend class RunFolders;
        Lease(RunFolders& run, std::string path, OutputFolder folder)
            : run_(&run), path_(std::move(path)), folder_(std::move(folder)) {}
        void release() noexcept;

        RunFolders* run_ = nullptr;
        std::string path_;
        OutputFolder folder_;
        bool received_ = false;
    };

    // The folder at the absolute path, reached through the deepest folder
    // held that is it or holds it: missing levels made, none followed through
    // a link, each failure as OutputFolder::below says it. Reached once while
    // it is held: later takers meanwhile wait for it and share the handle (or
    // the failure). The holder counts from before anything is opened, so no
    // level it goes through is removed under it. A path below no folder held
    // is first added as addNamed() does.
    Lease take(const std::string& path);

private:
    struct Taken {
        // What reaching it takes, kept by its first holder for whichever
        // holder gets to reach it.
        OutputFolder from;
        std::string relative;
        std::mutex making;  // held while a holder makes and opens it
        bool reached = false;
        std::exception_ptr failure;
        OutputFolder folder;
        int holders = 0;  // counted under the run's lock
        bool written = false;
    };

    // The folder held that is `folder` or holds it, the deepest such, with
    // the path from it in `relative`; none when no folder held holds it.
    const OutputFolder* deepestHolding(const std::string& folder, std::string& relative) const;
    // Lets one holder of the folder go (see Lease). Allocates nothing, so
    // that it cannot fail while a lease goes.
    void release(const std::string& folder, bool received) noexcept;
    // Whether a holder is at or below the folder. Under the run's lock.
    bool heldAtOrBelow(const std::string& folder) const noexcept;

    std::mutex mutex_;
    std::vector<OutputFolder> roots_;
    // The folders held, by path.
    std::map<std::string, std::shared_ptr<Taken>> taken_;
    // The levels the run made that hold nothing yet, by path: each goes when
    // the last holder at or below it lets go with nothing written.
    std::map<std::string, OutputFolder::Made> made_;
};

}  // namespace ziredoro::vfs
