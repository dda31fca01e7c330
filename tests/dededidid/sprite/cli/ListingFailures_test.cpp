// Runs in which the folder given as input cannot be listed (the test build's
// listing seam answers for the system). Out of memory, the whole run ends as
// any run out of memory does, with status 1 and no line that makes the
// folder look empty or unreadable: "Exception: out of memory" for parse and
// convert-sprite, and for compile the line that names its sprite, as at any
// other step of a compile. Any other reason is named with the folder, and
// the run ends with 1 without a word of an input that matched nothing, and
// without writing anything.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "dededidid/sprite/cli/OutputFixtures.h"
#include "vfs/LocalDisk.h"

using namespace ziredoro::test;
using namespace ziredoro::test::outputs;

namespace {

struct Command {
    std::string label;
    std::vector<std::string> arguments;  // the input folder is "in"
    void (*inputs)(const TempDir& work);
    // The run's line when the listing runs out of memory.
    std::string (*outOfMemoryLine)(const TempDir& work);
};

std::string runOutOfMemory(const TempDir&) { return "Exception: out of memory"; }

void sprites(const TempDir& work) {
    writeBytes(work / "in/walker.s16", s16Of(7, 2, 8));
    writeBytes(work / "in/flame.s16", s16Of(40, 1, 8));
}

void pictures(const TempDir& work) {
    std::filesystem::create_directories(work / "in");
    writePng(work / "in/walker-0.png", 4, 60);
    writePng(work / "in/walker-1.png", 4, 90);
}

const std::vector<Command>& commands() {
    static const std::vector<Command> all = {
        {"parse", {"parse", "in", "-o", "out"}, sprites, runOutOfMemory},
        {"compile", {"compile", "S16", "out/walker", "in"}, pictures,
         [](const TempDir& work) {
             return "Error 1: Failed to compile sprite '" + work / "out/walker.s16" + "' with error: out of memory";
         }},
        {"convert-sprite", {"convert-sprite", "C16", "in", "-o", "out"}, sprites, runOutOfMemory},
    };
    return all;
}

}  // namespace

TEST(ListingFailuresRunTest, AFolderListingOutOfMemoryEndsTheRunAsOutOfMemory) {
    for (const Command& command : commands()) {
        for (const int failure : {ENOMEM, EACCES}) {
            const std::string label = command.label + " with listings failing with " + std::to_string(failure);
            SCOPED_TRACE(label);
            TempDir work;
            command.inputs(work);
            const ProcessResult run = runProgram(work.path(), command.arguments, "",
                                                 {{ziredoro::vfs::LISTING_FAILURE_ENTRY, std::to_string(failure)}});
            const std::string said = run.out + run.err;
            const std::vector<std::string> lines = splitLines(run.out);
            EXPECT_EQ(run.exitStatus, 1) << said;
            EXPECT_TRUE(filesBelow(work.path()).size() == filesBelow(work / "in").size()) << "an output was written";
            const bool globLine = said.find("Failed to glob any files with") != std::string::npos;
            const bool folderLine = hasLine(lines, "Failed to open folder " + work / "in" +
                                                       (failure == ENOMEM ? "; Cannot allocate memory"
                                                                          : "; Permission denied"));
            EXPECT_FALSE(globLine) << said;
            if (failure == ENOMEM) {
                EXPECT_TRUE(hasLine(lines, command.outOfMemoryLine(work))) << said;
                EXPECT_FALSE(folderLine) << said;
                EXPECT_EQ(said.find("Cannot allocate memory"), std::string::npos) << said;
            } else {
                EXPECT_TRUE(folderLine) << said;
                EXPECT_EQ(said.find("out of memory"), std::string::npos) << said;
            }
        }
    }
}
