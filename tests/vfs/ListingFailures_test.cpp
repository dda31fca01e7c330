// A folder that cannot be listed. One that is not there is no news to the
// caller, who says so in its own words ("Failed to locate files", "Failed to
// glob any files with"); one that is there but cannot be opened is named
// with the reason. A listing that runs out of memory is neither: it ends the
// run (std::bad_alloc) instead of passing for a folder that holds nothing.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "support/Thrown.h"
#include "vfs/FileSystem.h"
#include "vfs/UnpackPaths.h"
#include "vfs/VfsTestSupport.h"

using namespace ziredoro::vfs;
using vfs_test::TempDir;

namespace {

// Every folder listing made while it lives fails with `err` (0: none does).
class ListingFailure {
public:
    explicit ListingFailure(int err) { setListingFailureForTesting(err); }
    ~ListingFailure() { setListingFailureForTesting(0); }
    ListingFailure(const ListingFailure&) = delete;
    ListingFailure& operator=(const ListingFailure&) = delete;
};

}  // namespace

TEST(ListingFailuresTest, OnlyAFolderThatIsThereButCannotBeOpenedIsLogged) {
    TempDir dir;
    vfs_test::writeFile(dir / "walker.spr");
    vfs_test::makeDir(dir / "sprites");
    ASSERT_EQ(::symlink("loop", (dir / "loop").c_str()), 0);
    const std::string longName(300, 'a');
    UnscopedFileSystem fs;
    struct Case {
        std::string folder;
        std::vector<std::string> logged;
        // The errno value the listing is made to fail with (0: the system's
        // own answer).
        int failure = 0;
        // Whether the listing ends the run as out of memory instead.
        bool outOfMemory = false;
    };
    const std::vector<Case> cases = {
        {dir / "missing", {}},
        {dir / "missing/deeper", {}},
        {dir / "walker.spr/sub", {}},
        {dir / "loop", {"Failed to open folder " + (dir / "loop") + "; Too many levels of symbolic links"}},
        {dir / longName, {"Failed to open folder " + (dir / longName) + "; File name too long"}},
        {dir / "sprites", {"Failed to open folder " + (dir / "sprites") + "; Permission denied"}, EACCES},
        {dir / "sprites", {"Failed to open folder " + (dir / "sprites") + "; Input/output error"}, EIO},
        {dir / "sprites", {}, ENOMEM, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder + " failing with " + std::to_string(c.failure));
        const ListingFailure failing(c.failure);
        vfs_test::LogCapture log;
        if (c.outOfMemory) {
            EXPECT_THROW(fs.getChildrenNonRecursive(c.folder), std::bad_alloc);
        } else {
            EXPECT_EQ(fs.getChildrenNonRecursive(c.folder), std::nullopt);
        }
        EXPECT_EQ(log.lines(), c.logged);
    }
}

// Expanding the inputs: a folder, a pattern in it and a search below it whose
// listing runs out of memory end the expansion as out of memory, with no line
// about the folder and no input reported as matching nothing; any other
// reason is logged and the input matches nothing, as before.
TEST(ListingFailuresTest, InputsWhoseListingRunsOutOfMemoryEndTheExpansion) {
    TempDir dir;
    vfs_test::writeFile(dir / "sprites/walker.spr");
    vfs_test::writeFile(dir / "sprites/deeper/flame.spr");
    UnscopedFileSystem fs;
    const std::string folder = dir / "sprites";
    struct Input {
        std::string text;
        std::string listed;  // the folder as its listing names it
    };
    for (const auto& [input, listed] : {Input{folder, folder}, Input{folder + "/*.spr", folder + "/"},
                                        Input{folder + "/**/*.spr", folder}}) {
        for (const int failure : {ENOMEM, EACCES}) {
            SCOPED_TRACE(input + " failing with " + std::to_string(failure));
            const ListingFailure failing(failure);
            vfs_test::LogCapture log;
            if (failure == ENOMEM) {
                EXPECT_THROW(unpackPathsInternal(fs, {input}, {"spr"}), std::bad_alloc);
                EXPECT_EQ(log.text, "");
                continue;
            }
            try {
                unpackPathsInternal(fs, {input}, {"spr"});
                ADD_FAILURE() << "found files";
            } catch (const MissingFilesException& e) {
                EXPECT_EQ(e.emptyGlobs().size(), 1u);
            }
            EXPECT_EQ(log.lines(), std::vector<std::string>{"Failed to open folder " + listed + "; Permission denied"});
        }
    }
    // Listings as they are again: both files are found.
    EXPECT_EQ(unpackPathsInternal(fs, {folder + "/**/*.spr"}, {"spr"}).size(), 2u);
}

// A search below a folder that is not there ends in the inputs' own error
// alone: no line about a listing the search never asked for.
TEST(ListingFailuresTest, SearchBelowAMissingFolderLogsNothingOfItsOwn) {
    TempDir dir;
    UnscopedFileSystem fs;
    for (const std::string& pattern : {dir / "no/such/dir/**/*.spr", dir / "no/such/dir/*.spr",
                                       dir / "no/such/*/x/*.spr", dir / "no/such/dir/*"}) {
        SCOPED_TRACE(pattern);
        vfs_test::LogCapture log;
        try {
            unpackPathsInternal(fs, {pattern}, {"spr"});
            ADD_FAILURE() << "found files";
        } catch (const MissingFilesException& e) {
            EXPECT_EQ(e.emptyGlobs(), std::vector<std::string>{pattern});
        }
        EXPECT_EQ(log.text, "");
    }
}

// A caller may ask the expansion of a folder what kept a file from its
// list: a folder that could not be listed (its line is the listing's), or
// an entry that could not be examined and may be a file. Links that name
// nothing (their target gone, a loop) are no file, and no trouble. What is
// listed or thrown is the same whether the caller asks or not.
TEST(ListingFailuresTest, TheFolderExpansionTellsWhatKeptAFileFromTheList) {
    TempDir dir;
    const std::string folder = dir / "sprites";
    vfs_test::writeFile(folder + "/walker.spr");
    vfs_test::writeFile(folder + "/flame.spr");
    vfs_test::makeDir(folder + "/deeper");
    ASSERT_EQ(::symlink((dir / "gone.spr").c_str(), (folder + "/gone.spr").c_str()), 0);
    ASSERT_EQ(::symlink("loop.spr", (folder + "/loop.spr").c_str()), 0);
    UnscopedFileSystem fs;
    const std::vector<std::string> files = {folder + "/flame.spr", folder + "/walker.spr"};

    struct Told {
        std::string folder;
        std::optional<std::string> entry;
        int err;
        bool operator==(const Told&) const = default;
    };
    const auto expand = [&](std::vector<Told>& told) {
        return unpackPathsInternal(fs, {folder}, {"spr"}, std::nullopt, true, std::nullopt, {},
                                   [&](const FolderTrouble& t) { told.push_back({t.folder, t.entry, t.err}); });
    };

    std::vector<Told> told;
    EXPECT_EQ(expand(told), files);
    EXPECT_TRUE(told.empty());

    // A link whose target cannot be looked up at all: whatever it leads to
    // cannot be known.
    const std::string tooLong = folder + "/" + std::string(300, 'a');
    ASSERT_EQ(::symlink(tooLong.c_str(), (folder + "/long.spr").c_str()), 0);
    EXPECT_EQ(expand(told), files);
    EXPECT_EQ(told, (std::vector<Told>{{folder, folder + "/long.spr", ENAMETOOLONG}}));
    EXPECT_EQ(unpackPathsInternal(fs, {folder}, {"spr"}), files);

    // A folder that cannot be listed: the listing names it, the input
    // matches nothing, as for a caller who does not ask.
    told.clear();
    const ListingFailure failing(EACCES);
    vfs_test::LogCapture log;
    for (const bool asking : {true, false}) {
        try {
            asking ? expand(told) : unpackPathsInternal(fs, {folder}, {"spr"});
            ADD_FAILURE() << "found files";
        } catch (const MissingFilesException& e) {
            EXPECT_EQ(e.emptyGlobs(), std::vector<std::string>{folder + "/*"});
        }
    }
    EXPECT_EQ(told, (std::vector<Told>{{folder, std::nullopt, 0}}));
    EXPECT_EQ(log.lines(), (std::vector<std::string>(2, "Failed to open folder " + folder + "; Permission denied")));
}
