// A folder that cannot be listed. One that is not there is no news to the
// caller, who says so in its own words ("Failed to locate files", "Failed to
// glob any files with"); one that is there but cannot be opened is named
// with the reason.

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "support/Thrown.h"
#include "vfs/FileSystem.h"
#include "vfs/UnpackPaths.h"
#include "vfs/VfsTestSupport.h"

using namespace ziredoro::vfs;
using vfs_test::TempDir;

TEST(ListingFailuresTest, OnlyAFolderThatIsThereButCannotBeOpenedIsLogged) {
    TempDir dir;
    vfs_test::writeFile(dir / "walker.spr");
    ASSERT_EQ(::symlink("loop", (dir / "loop").c_str()), 0);
    const std::string longName(300, 'a');
    UnscopedFileSystem fs;
    struct Case {
        std::string folder;
        std::vector<std::string> logged;
    };
    const std::vector<Case> cases = {
        {dir / "missing", {}},
        {dir / "missing/deeper", {}},
        {dir / "walker.spr/sub", {}},
        {dir / "loop", {"Failed to open folder " + (dir / "loop") + "; Too many levels of symbolic links"}},
        {dir / longName, {"Failed to open folder " + (dir / longName) + "; File name too long"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        vfs_test::LogCapture log;
        EXPECT_EQ(fs.getChildrenNonRecursive(c.folder), std::nullopt);
        EXPECT_EQ(log.lines(), c.logged);
    }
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
