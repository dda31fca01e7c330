// A pattern below a folder that is not there: the run says only that the
// pattern found nothing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/Files.h"
#include "support/RunProcess.h"

using ziredoro::test::ProcessResult;
using ziredoro::test::runProgram;
using ziredoro::test::splitLines;
using ziredoro::test::TempDir;

TEST(MissingFolderTest, OnlyTheRealErrorShows) {
    TempDir work;
    for (const std::string& pattern : {work / "no/such/dir/**/*.spr", work / "no/such/dir/*"}) {
        SCOPED_TRACE(pattern);
        const ProcessResult r = runProgram(work.path(), {"parse", pattern, "-o", "out"});
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(splitLines(r.out), (std::vector<std::string>{"Error 1008: Failed to glob any files with: ",
                                                                "\t - " + pattern, "**press enter to exit**"}));
        EXPECT_EQ(r.err, "");
    }
}
