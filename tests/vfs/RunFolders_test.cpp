// The folders of one run held by several sprites at once: a level the run
// made goes again only once nothing it made is held at or below it, and
// then it goes whole, whichever holder made it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "support/OutputFolders.h"
#include "vfs/RunFolders.h"
#include "vfs/VfsTestSupport.h"

using namespace ziredoro::vfs;
using vfs_test::TempDir;

namespace {

// While set, every allocation of this thread through operator new fails, as
// it does when memory runs out.
thread_local bool allocationsFail = false;

class FailingAllocations {
public:
    FailingAllocations() { allocationsFail = true; }
    ~FailingAllocations() { allocationsFail = false; }
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;
};

}  // namespace

void* operator new(std::size_t size) {
    if (!allocationsFail) {
        if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    }
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace {

// Every entry below the folder, relative to it, folders ending in "/".
std::vector<std::string> everythingBelow(const std::string& root) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        std::string relative = std::filesystem::relative(entry.path(), root).string();
        if (entry.is_directory()) relative += "/";
        found.push_back(relative);
    }
    std::sort(found.begin(), found.end());
    return found;
}

struct Overlap {
    std::string label;
    std::string first;   // taken first, let go first with nothing in it
    std::string second;  // taken while the first is held
    std::vector<std::string> afterSecondWrote;  // everything left when the second received a file
};

const std::vector<Overlap> OVERLAPS = {
    {"a/b, then a", "a/b", "a", {"a/", "a/f"}},
    {"a, then a/b", "a", "a/b", {"a/", "a/b/", "a/b/f"}},
    {"a/b, then a/c", "a/b", "a/c", {"a/", "a/c/", "a/c/f"}},
    {"the same level twice", "a/b", "a/b", {"a/", "a/b/", "a/b/f"}},
};

}  // namespace

// The first holder lets its empty folder go while the second still holds
// its own: the second's folder stays, and a file written into it lands.
TEST(RunFoldersTest, FolderLetGoLeavesTheFoldersOthersHold) {
    for (const Overlap& overlap : OVERLAPS) {
        SCOPED_TRACE(overlap.label);
        TempDir work;
        RunFolders run(ziredoro::test::openedOutputFolder(work.path()));
        std::optional<RunFolders::Lease> first = run.take(work / overlap.first);
        std::optional<RunFolders::Lease> second = run.take(work / overlap.second);
        first.reset();

        EXPECT_NO_THROW(second->folder().write("f", vfs_test::bytesOf("x"), true));
        second->received();
        second.reset();
        EXPECT_EQ(everythingBelow(work.path()), overlap.afterSecondWrote);
    }
}

// Both let go with nothing in them: every level the run made goes, also one
// made by the holder that went first. Letting a folder go cannot fail: also
// with memory exhausted as they go (nothing ends the process).
TEST(RunFoldersTest, FoldersThatReceivedNothingGoWhole) {
    for (const bool memoryExhausted : {false, true}) {
        for (const Overlap& overlap : OVERLAPS) {
            SCOPED_TRACE(overlap.label + (memoryExhausted ? ", memory exhausted" : ""));
            TempDir work;
            RunFolders run(ziredoro::test::openedOutputFolder(work.path()));
            std::optional<RunFolders::Lease> first = run.take(work / overlap.first);
            std::optional<RunFolders::Lease> second = run.take(work / overlap.second);
            {
                std::optional<FailingAllocations> noMemory;
                if (memoryExhausted) noMemory.emplace();
                first.reset();
                second.reset();
            }
            EXPECT_EQ(everythingBelow(work.path()), std::vector<std::string>{});
        }
    }
}

// A level that was there before the run is never removed, whatever the
// holders below it did.
TEST(RunFoldersTest, FolderThereBeforeTheRunStays) {
    TempDir work;
    vfs_test::makeDir(work / "a");
    RunFolders run(ziredoro::test::openedOutputFolder(work.path()));
    std::optional<RunFolders::Lease> deep = run.take(work / "a/b/c");
    std::optional<RunFolders::Lease> beside = run.take(work / "a/d");
    deep.reset();
    beside.reset();
    EXPECT_EQ(everythingBelow(work.path()), std::vector<std::string>{"a/"});
}
