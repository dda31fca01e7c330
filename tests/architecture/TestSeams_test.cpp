// The program as users build it holds no test seam: every seam's function is
// in the test build's program and missing from the user build, looked up by
// its mangled name in each program's symbol table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/Files.h"

namespace {

// A piece of a mangled name: each part as <length><identifier>, so that
// setMessage is not found in setMessageAndRedraw.
std::string mangled(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& part : parts) out += std::to_string(part.size()) + part;
    return out;
}

// One function of each seam (see docs/architecture.md, "Test-only code").
// The write steps and stop points are left out: the user build keeps them as
// empty inline functions, named in its debug information; that nothing can
// stop it is checked by running it (OutputFolders_test).
const std::vector<std::string> SEAM_SYMBOLS = {
    mangled({"setFillStepForTesting"}),
    mangled({"setListingFailureForTesting"}),
    mangled({"setReadOutOfMemoryForTesting"}),
    mangled({"setFrameBlocksRefusedForTesting"}),
    mangled({"setAloneHeldBackObserverForTesting"}),
    mangled({"setHeapGivenBackObserverForTesting"}),
    mangled({"setStripDictionaryObserverForTesting"}),
    mangled({"setInterruptStepForTesting"}),
    mangled({"DefaultLoggerObject", "setWriter"}),
    mangled({"DefaultLoggerObject", "setConsoleQuery"}),
    mangled({"Log", "clearModes"}),
    mangled({"ScopedLineConsole"}) + "C",  // its constructors
    mangled({"MultilineProgressLogger", "setMessage"}),
    mangled({"MultilineProgressLogger", "blockText"}),
    mangled({"MultilineProgressLogger", "item"}),
    mangled({"MultilineProgressLogger", "message"}),
};

TEST(TestSeams, NoneIsLeftInTheUserBuild) {
    const std::string userBuildPath = RODODIRU_USER_BUILD_BIN;
    if (userBuildPath.empty()) GTEST_SKIP() << "only the test build has a copy of the user build";
    const std::string testBuild = ziredoro::test::readText(RODODIRU_BIN);
    const std::string userBuild = ziredoro::test::readText(userBuildPath);
    ASSERT_FALSE(testBuild.empty());
    ASSERT_FALSE(userBuild.empty());
    for (const std::string& symbol : SEAM_SYMBOLS) {
        // Present in the test build: the name is right and the symbols are there to be read.
        EXPECT_NE(testBuild.find(symbol), std::string::npos) << symbol << " not in the test build";
        EXPECT_EQ(userBuild.find(symbol), std::string::npos) << symbol << " left in the user build";
    }
    // Nor does it read any of the test-only environment entries (a stop at a
    // write step or point, the order of named points): their names are in
    // the test build's program and nowhere in the user build's.
    const std::string testOnlyEntry = "RODODIRU_TEST_";
    EXPECT_NE(testBuild.find(testOnlyEntry), std::string::npos) << "no test-only entry in the test build";
    EXPECT_EQ(userBuild.find(testOnlyEntry), std::string::npos) << "a test-only entry read by the user build";
}

}  // namespace
