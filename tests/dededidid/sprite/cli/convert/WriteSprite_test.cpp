// writeSprite in-process: the answers and lines of each way it can end, and
// that its temporary file never stays behind.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/Exit.h"
#include "dededidid/sprite/cli/ConvertSpriteRun.h"
#include "support/Files.h"
#include "support/LogCapture.h"
#include "vfs/FileSystem.h"

using ziredoro::app::AppRequestTermination;
using ziredoro::dededidid::sprite::cli::writeSprite;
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

}  // namespace

TEST(WriteSpriteTest, NewAndReplacedTargets) {
    TempDir dir;
    const ziredoro::vfs::UnscopedFileSystem files;
    LogCapture log;

    EXPECT_TRUE(writeSprite(files, dir.path() + "/", "a.c16", "a.s16", NEW, true, false));
    EXPECT_EQ(readBytes(dir.path() + "/a.c16"), NEW);

    writeBytes(dir.path() + "/b.c16", OLD);
    EXPECT_TRUE(writeSprite(files, dir.path(), "b.c16", "b.s16", NEW, true, false));
    EXPECT_EQ(readBytes(dir.path() + "/b.c16"), NEW);

    EXPECT_EQ(log.lines(), std::vector<std::string>{});
    EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"a.c16", "b.c16"}));
}

// A target that may not be replaced keeps its content; the temporary file
// goes all the same.
TEST(WriteSpriteTest, ExistingTargetWithoutOverwrite) {
    TempDir dir;
    const ziredoro::vfs::UnscopedFileSystem files;
    LogCapture log;
    writeBytes(dir.path() + "/a.c16", OLD);

    EXPECT_FALSE(writeSprite(files, dir.path(), "a.c16", "a.s16", NEW, false, false));
    EXPECT_EQ(readBytes(dir.path() + "/a.c16"), OLD);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"Failed to write file to path " + dir.path() + "/a.c16; File already exists"});
    EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"a.c16"});
}

// A failed write: logged and answered false with ignore-errors; otherwise
// the "Error 1006: " line and an exit request 1006 without a message.
TEST(WriteSpriteTest, FailedWrite) {
    TempDir dir;
    const ziredoro::vfs::UnscopedFileSystem files;
    // A folder under the temporary name is never removed, so nothing can be
    // written there.
    fs::create_directory(dir.path() + "/.$a.c16");
    const std::string failure = "Write sprite file a.c16 from a.s16 failed. with error: "
                                "Could not remove stale temporary file " + dir.path() + "/.$a.c16";
    {
        LogCapture log;
        EXPECT_FALSE(writeSprite(files, dir.path(), "a.c16", "a.s16", NEW, true, true));
        EXPECT_EQ(log.lines(), std::vector<std::string>{failure});
    }
    {
        LogCapture log;
        try {
            writeSprite(files, dir.path(), "a.c16", "a.s16", NEW, true, false);
            ADD_FAILURE() << "no exit request";
        } catch (const AppRequestTermination& request) {
            EXPECT_EQ(request.code(), 1006);
            EXPECT_FALSE(request.message().has_value());
        }
        EXPECT_EQ(log.lines(), std::vector<std::string>{"Error 1006: " + failure});
    }
    {
        // A relative output folder is refused by the file system.
        LogCapture log;
        EXPECT_FALSE(writeSprite(files, "relative", "a.c16", "a.s16", NEW, true, true));
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0].rfind("Write sprite file a.c16 from a.s16 failed. with error: ", 0), 0u);
    }
    EXPECT_FALSE(fs::exists(dir.path() + "/a.c16"));
    EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{".$a.c16"});
}
