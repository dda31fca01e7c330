// writeSprite in-process, through an output folder opened once as the run
// opens it: the answers and lines of each way it can end, and that its
// temporary file never stays behind.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/Exit.h"
#include "dededidid/sprite/cli/ConvertSpriteRun.h"
#include "support/Files.h"
#include "support/LogCapture.h"
#include "support/OutputFolders.h"
#include "vfs/FileSystem.h"

using ziredoro::app::AppRequestTermination;
using ziredoro::dededidid::sprite::cli::writeSprite;
using ziredoro::vfs::OutputFolder;
using ziredoro::vfs::setFillStepForTesting;
using ziredoro::vfs::WriteOutcome;
using ziredoro::test::entriesOf;
using ziredoro::test::readBytes;
using ziredoro::test::TempDir;
using ziredoro::test::writeBytes;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Collects the logged lines and keeps exit functions raising requests.
struct LogCapture : ziredoro::test::LogCapture {
    bool cliMode;
    LogCapture() : cliMode(ziredoro::app::mIsCLIPointer.load()) { ziredoro::app::mIsCLIPointer.store(false); }
    ~LogCapture() { ziredoro::app::mIsCLIPointer.store(cliMode); }
};

const Bytes NEW = {1, 2, 3, 4};
const Bytes OLD = {9, 9};

// The output folder as the run holds it: opened once, before the first write.
OutputFolder opened(const TempDir& dir) { return ziredoro::test::openedOutputFolder(dir.path()); }

}  // namespace

TEST(WriteSpriteTest, NewAndReplacedTargets) {
    TempDir dir;
    const ziredoro::vfs::UnscopedFileSystem files;
    const OutputFolder folder = opened(dir);
    LogCapture log;

    EXPECT_EQ(writeSprite(files, folder, dir.path() + "/", "a.c16", "a.s16", NEW, true, false),
              WriteOutcome::WRITTEN);
    EXPECT_EQ(readBytes(dir.path() + "/a.c16"), NEW);

    writeBytes(dir.path() + "/b.c16", OLD);
    EXPECT_EQ(writeSprite(files, folder, dir.path(), "b.c16", "b.s16", NEW, true, false), WriteOutcome::WRITTEN);
    EXPECT_EQ(readBytes(dir.path() + "/b.c16"), NEW);

    EXPECT_EQ(log.lines(), std::vector<std::string>{});
    EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"a.c16", "b.c16"}));
}

// A target that may not be replaced keeps its content, quietly: the caller
// counts it as skipped. The temporary file goes all the same.
TEST(WriteSpriteTest, ExistingTargetWithoutOverwrite) {
    TempDir dir;
    const ziredoro::vfs::UnscopedFileSystem files;
    const OutputFolder folder = opened(dir);
    LogCapture log;
    writeBytes(dir.path() + "/a.c16", OLD);

    EXPECT_EQ(writeSprite(files, folder, dir.path(), "a.c16", "a.s16", NEW, false, false), WriteOutcome::EXISTS);
    EXPECT_EQ(readBytes(dir.path() + "/a.c16"), OLD);
    EXPECT_EQ(log.lines(), std::vector<std::string>{});
    EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"a.c16"});
}

// A failed rename logs its line and answers none whatever ignore-errors
// says; a write that fails part way (a full disk) is logged and answered
// none with ignore-errors, and otherwise gives the "Error 1006: " line and an
// exit request 1006 without a message. The old target stays whole.
TEST(WriteSpriteTest, FailedWrite) {
    TempDir dir;
    const ziredoro::vfs::UnscopedFileSystem files;
    const OutputFolder folder = opened(dir);
    fs::create_directories(dir.path() + "/blocked.c16/inside");
    for (const bool ignoreErrors : {true, false}) {
        LogCapture log;
        EXPECT_EQ(writeSprite(files, folder, dir.path(), "blocked.c16", "a.s16", NEW, true, ignoreErrors),
                  std::nullopt);
        EXPECT_EQ(log.lines(), std::vector<std::string>{"Failed to write file to path " + dir.path() +
                                                        "/blocked.c16; Is a directory"});
    }

    writeBytes(dir.path() + "/a.c16", OLD);
    // Every write fails as on a full disk (the test build's fill step).
    setFillStepForTesting([](const ziredoro::platform::fs::UniqueFd&, std::span<const std::uint8_t>) {
        return ENOSPC;
    });
    const std::string failure =
        "Write sprite file a.c16 from a.s16 failed. with error: Could not write all bytes to " + dir.path() +
        "/a.c16; No space left on device";
    {
        LogCapture log;
        EXPECT_EQ(writeSprite(files, folder, dir.path(), "a.c16", "a.s16", NEW, true, true), std::nullopt);
        EXPECT_EQ(log.lines(), std::vector<std::string>{failure});
    }
    {
        LogCapture log;
        try {
            writeSprite(files, folder, dir.path(), "a.c16", "a.s16", NEW, true, false);
            ADD_FAILURE() << "no exit request";
        } catch (const AppRequestTermination& request) {
            EXPECT_EQ(request.code(), 1006);
            EXPECT_FALSE(request.message().has_value());
        }
        EXPECT_EQ(log.lines(), std::vector<std::string>{"Error 1006: " + failure});
    }
    setFillStepForTesting({});
    {
        // A relative output folder is refused by the file system.
        LogCapture log;
        EXPECT_EQ(writeSprite(files, folder, "relative", "a.c16", "a.s16", NEW, true, true), std::nullopt);
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0].rfind("Write sprite file a.c16 from a.s16 failed. with error: ", 0), 0u);
    }
    EXPECT_EQ(readBytes(dir.path() + "/a.c16"), OLD);
    EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"a.c16", "blocked.c16"}));
    EXPECT_EQ(entriesOf(dir.path() + "/blocked.c16"), std::vector<std::string>{"inside"});
}
