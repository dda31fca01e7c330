// A folder that cannot be listed. One that is not there is no news to the
// caller, who says so in its own words ("Failed to locate files", "Failed to
// glob any files with"); one that is there but cannot be opened is named
// with the reason. A listing that runs out of memory is neither: it ends the
// run (std::bad_alloc) instead of passing for a folder that holds nothing.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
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
    for (const auto& [input, listed] : {Input{folder, folder}, Input{folder + "/*.spr", folder},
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

// A search below a folder that is not there (or a file taken for a
// folder) ends in the inputs' own error alone: no line about a listing the
// search never asked for, and nothing told to a caller who asks what kept
// a file from the list.
TEST(ListingFailuresTest, SearchBelowAMissingFolderLogsNothingOfItsOwn) {
    TempDir dir;
    vfs_test::writeFile(dir / "walker.spr");
    UnscopedFileSystem fs;
    for (const std::string& pattern :
         {dir / "no/such/dir/**/*.spr", dir / "no/such/dir/*.spr", dir / "no/such/*/x/*.spr", dir / "no/such/dir/*",
          dir / "no/*/*.spr", dir / "no/*/*/*.spr", dir / "walker.spr/*.spr", dir / "walker.spr/*/*.spr",
          dir / "walker.spr/**/*.spr"}) {
        SCOPED_TRACE(pattern);
        for (const bool asking : {false, true}) {
            SCOPED_TRACE(asking ? "asking" : "not asking");
            std::vector<std::string> told;
            std::mutex mutex;  // told from the search's threads
            const FolderTroubleSeen listener = [&](const FolderTrouble& t) {
                const std::lock_guard lock(mutex);
                told.push_back(t.entry.value_or(t.folder));
            };
            vfs_test::LogCapture log;
            try {
                unpackPathsInternal(fs, {pattern}, {"spr"}, std::nullopt, true, std::nullopt, {},
                                    asking ? listener : FolderTroubleSeen{});
                ADD_FAILURE() << "found files";
            } catch (const MissingFilesException& e) {
                EXPECT_EQ(e.emptyGlobs(), std::vector<std::string>{pattern});
                EXPECT_TRUE(e.missingFiles().empty());
            }
            EXPECT_EQ(log.text, "");
            EXPECT_EQ(told, std::vector<std::string>{});
        }
    }
}

// A caller may ask the expansion of a folder or of a pattern what kept a
// file from its list: a folder that could not be listed (told in place of
// the listing's line), or an entry that could not be examined and that the
// search could have taken, as a file the pattern matches or as a folder it
// would go into. Links that name nothing (their target gone, a loop) are no
// file, and no trouble. What is listed or thrown is the same whether the
// caller asks or not.
TEST(ListingFailuresTest, TheExpansionTellsWhatKeptAFileFromTheList) {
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
        bool mayBeFolder;
        bool operator==(const Told&) const = default;
    };
    const auto expand = [&](const std::string& input, std::vector<Told>& told) {
        std::mutex mutex;  // told from the search's threads
        auto found = unpackPathsInternal(fs, {input}, {"spr"}, std::nullopt, true, std::nullopt, {},
                                         [&](const FolderTrouble& t) {
                                             EXPECT_FALSE(t.unsearchable);
                                             const std::lock_guard lock(mutex);
                                             told.push_back({t.folder, t.entry, t.err, t.mayBeFolder});
                                         });
        std::sort(told.begin(), told.end(), [](const Told& a, const Told& b) { return a.entry < b.entry; });
        return found;
    };
    const std::vector<std::string> inputs = {folder, folder + "/*", folder + "/*.spr", dir / "*/*.spr",
                                             dir / "**/*.spr"};
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input);
        std::vector<Told> told;
        EXPECT_EQ(expand(input, told), files);
        EXPECT_TRUE(told.empty());
    }

    // Links whose targets cannot be looked up at all: whatever they lead to
    // cannot be known. The one named like a sprite may be one of the files
    // every input stands for; the other only a folder that a search over
    // folder levels would go into: the expansion of the folder would leave
    // it out by its name. One beside the folder is only a folder that a
    // search through a star in the middle, or over folder levels, would go
    // into.
    const std::string tooLong = folder + "/" + std::string(300, 'a');
    const std::string longSprite = folder + "/long.spr";
    const std::string longNotes = folder + "/long.txt";
    ASSERT_EQ(::symlink(tooLong.c_str(), longSprite.c_str()), 0);
    ASSERT_EQ(::symlink(tooLong.c_str(), longNotes.c_str()), 0);
    const std::string longBeside = dir / "long";
    ASSERT_EQ(::symlink(tooLong.c_str(), longBeside.c_str()), 0);
    const struct {
        std::string input;
        std::vector<Told> told;
    } cases[] = {
        {folder, {{folder, longSprite, ENAMETOOLONG, false}}},
        {folder + "/*", {{folder, longSprite, ENAMETOOLONG, false}}},
        {folder + "/*.spr", {{folder, longSprite, ENAMETOOLONG, false}}},
        {dir / "*/*.spr", {{dir.path(), longBeside, ENAMETOOLONG, true}, {folder, longSprite, ENAMETOOLONG, false}}},
        {dir / "**/*.spr",
         {{dir.path(), longBeside, ENAMETOOLONG, true},
          {folder, longSprite, ENAMETOOLONG, true},
          {folder, longNotes, ENAMETOOLONG, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        std::vector<Told> told;
        EXPECT_EQ(expand(c.input, told), files);
        EXPECT_EQ(told, c.told);
        EXPECT_EQ(unpackPathsInternal(fs, {c.input}, {"spr"}), files);
    }

    // A folder that cannot be listed: the caller who asks is told in place
    // of the listing's line, and the input is not also one that matched
    // nothing; for a caller who does not ask, the line is logged and the
    // input matches nothing.
    const ListingFailure failing(EACCES);
    for (const auto& [input, listed] : {std::pair{folder, folder}, std::pair{folder + "/*.spr", folder},
                                        std::pair{dir / "*/*.spr", dir.path()}, std::pair{dir / "**/*.spr", dir.path()}}) {
        SCOPED_TRACE(input);
        for (const bool asking : {true, false}) {
            std::vector<Told> told;
            vfs_test::LogCapture log;
            try {
                EXPECT_EQ(asking ? expand(input, told) : unpackPathsInternal(fs, {input}, {"spr"}),
                          std::vector<std::string>{});
                EXPECT_TRUE(asking) << "no input matched nothing";
            } catch (const MissingFilesException& e) {
                EXPECT_FALSE(asking) << "an input whose folder could not be listed matched nothing";
                EXPECT_EQ(e.emptyGlobs().size(), 1u);
            }
            const std::vector<Told> toldOfListing = {{listed, std::nullopt, EACCES, false}};
            EXPECT_EQ(told, asking ? toldOfListing : std::vector<Told>{});
            EXPECT_EQ(log.lines(), asking ? std::vector<std::string>{}
                                          : std::vector<std::string>{"Failed to open folder " + listed +
                                                                     "; Permission denied"});
        }
    }
}
