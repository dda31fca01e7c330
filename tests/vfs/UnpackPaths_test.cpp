/*
 * Tests path unpacking (unpackPathsInternal, unpackPathsSafe, qualifyPath,
 * formatMissingFilesErrorMessage) against a temporary tree that SetUp builds. The tree holds files
 * whose names contain glob characters, a folder with a sprite extension, and two names that differ
 * only in letter case. Each test calls the fixture's unpack with the sprite extensions and folder
 * expansion on, then compares the exact result list or exception text. The checks cover natural
 * ordering, keeping the first copy of a duplicate, taking existing names literally, and how
 * missing files and empty globs are reported. A last test, outside the fixture, creates 4001 files
 * to reach the glob limit and also checks root and malformed patterns.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vfs/UnpackPaths.h"
#include "support/Thrown.h"
#include "vfs/VfsTestSupport.h"

using namespace ziredoro::vfs;
using vfs_test::TempDir;
using ziredoro::test::messageOf;

namespace {

using List = std::vector<std::string>;
// The file d/x*y.s16 shows up in folder results, so "S16" here matches a lower-case extension.
const List SPRITES = {"spr", "S16", "c16", "blk"};

class UnpackTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The files notes.txt and README fail the extension filter, and sub/inner.spr never
        // appears in a folder's result, so expansion reads one level only.
        for (const char* file : {"d/b10.spr", "d/b2.spr", "d/a.c16", "d/notes.txt", "d/README", "d/sub/inner.spr",
                                 "d/a[1].spr", "d/x*y.s16", "d/q?.blk", "case/c.spr", "case/C.spr"}) {
            vfs_test::writeFile(dir / file);
        }
        // This is a directory whose name passes the filter; it is absent from the folder result,
        // so directories found inside a folder are dropped.
        vfs_test::makeDir(dir / "d/folder.spr");
        vfs_test::makeDir(dir / "dirs/[v1]");
        vfs_test::writeFile(dir / "dirs/[v1]/one.spr");
    }
    // No root is passed, so every input must already be absolute.
    List unpack(const List& inputs, const List& extensions = SPRITES, bool expand = true) {
        return unpackPathsInternal(fs, inputs, extensions, std::nullopt, expand);
    }

    TempDir dir;
    UnscopedFileSystem fs;
};

}  // namespace

TEST_F(UnpackTest, FolderGivesItsAcceptedFilesInNaturalOrder) {
    // Natural order compares digit runs as numbers, so b2 sorts before b10.
    EXPECT_EQ(unpack({dir / "d"}), (List{dir / "d/a.c16", dir / "d/a[1].spr", dir / "d/b2.spr", dir / "d/b10.spr",
                                         dir / "d/q?.blk", dir / "d/x*y.s16"}));
    // A folder whose name holds wildcard characters is still that folder.
    EXPECT_EQ(unpack({dir / "dirs/[v1]"}), List{dir / "dirs/[v1]/one.spr"});
    // Without folder expansion a folder is only a path, and the filter drops it.
    EXPECT_EQ(unpack({dir / "d", dir / "d/b2.spr"}, SPRITES, false), List{dir / "d/b2.spr"});
    EXPECT_EQ(qualifyPath(fs, std::nullopt, dir / "d", true), dir / "d/*");
    EXPECT_EQ(qualifyPath(fs, std::nullopt, dir / "d", false), dir / "d");
}

TEST_F(UnpackTest, PatternsAreSortedAndExistingNamesAreTakenLiterally) {
    // Pattern matches are sorted the same way: b2, then b10.
    EXPECT_EQ(unpack({dir / "d/b*.spr"}), (List{dir / "d/b2.spr", dir / "d/b10.spr"}));
    // Files whose names hold "[", "*" or "?" are themselves, not patterns.
    EXPECT_EQ(unpack({dir / "d/a[1].spr", dir / "d/x*y.s16", dir / "d/q?.blk"}),
              (List{dir / "d/a[1].spr", dir / "d/x*y.s16", dir / "d/q?.blk"}));
    // A pattern that matches only rejected files is not an empty pattern.
    EXPECT_EQ(unpack({dir / "d/*.txt"}), List{});
    // A file without an extension never passes a non-empty extension list.
    EXPECT_EQ(unpack({dir / "d/README"}), List{});
    // An empty extension list accepts every file.
    EXPECT_EQ(unpack({dir / "d/README"}, {}), List{dir / "d/README"});
}

TEST_F(UnpackTest, DuplicatesKeepTheirFirstPosition) {
    // The explicit b10 fixes its place first; the pattern only adds b2, and the repeated b10 is
    // dropped.
    EXPECT_EQ(unpack({dir / "d/b10.spr", dir / "d/b*.spr", dir / "d/b10.spr"}),
              (List{dir / "d/b10.spr", dir / "d/b2.spr"}));
    // Both names are kept as separate entries, and the upper-case one sorts first.
    EXPECT_EQ(unpack({dir / "case"}), (List{dir / "case/C.spr", dir / "case/c.spr"}));
}

TEST_F(UnpackTest, InputsThatNameNothingAreReportedTogether) {
    const std::string missing = dir / "d/missing.spr", missing2 = dir / "d/gone.spr";
    const std::string empty = dir / "d/*.png", empty2 = dir / "nowhere/*.spr";
    // When both kinds fail, the missing-file section comes first and the glob section follows
    // after a blank line.
    EXPECT_EQ(messageOf<MissingFilesException>([&] { unpack({missing, dir / "d/b2.spr", empty}); }),
              "Failed to locate files:\n\t- " + missing + " \n\nFailed to glob any files with: \n\t - " + empty + "\n");
    EXPECT_EQ(messageOf<MissingFilesException>([&] { unpack({missing, missing2}); }),
              "Failed to locate files:\n\t- " + missing + "\n\t- " + missing2 + " \n");
    // The first glob entry is written after "\t - " and later ones after "\t- ".
    EXPECT_EQ(messageOf<MissingFilesException>([&] { unpack({empty, empty2}); }),
              "Failed to glob any files with: \n\t - " + empty + "\n\t- " + empty2 + "\n");
    EXPECT_EQ(messageOf<MissingFilesException>([&] { unpack({dir / "dirs"}); }),
              "Failed to glob any files with: \n\t - " + (dir / "dirs/*") + "\n");
    try {
        unpack({missing, empty});
        FAIL() << "no exception";
    } catch (const MissingFilesException& e) {
        // The exception also carries both lists in input order.
        EXPECT_STREQ(e.className(), "MissingFilesException");
        EXPECT_EQ(e.missingFiles(), List{missing});
        EXPECT_EQ(e.emptyGlobs(), List{empty});
    }
    // With both lists empty, formatting throws the base exception instead.
    EXPECT_EQ(messageOf<::ziredoro::Exception>([] { formatMissingFilesErrorMessage({}, {}); }),
              "Cannot generate missing files error without missing files or empty globs");
}

TEST_F(UnpackTest, QualifyingRefusesRelativeInputsFirst) {
    // The relative input fails before the missing one after it is looked at.
    EXPECT_EQ(messageOf<PathNotAbsoluteException>([&] { unpack({dir / "d/b2.spr", "b2.spr", dir / "missing"}); }),
              "Cannot qualify path. Paths must be absolute");
    // Relative inputs and patterns are resolved against the root given as the last argument.
    EXPECT_EQ(unpackPathsInternal(fs, {"b2.spr", "b*.spr"}, SPRITES, std::nullopt, true, dir / "d"),
              (List{dir / "d/b2.spr", dir / "d/b10.spr"}));
    // A relative root is refused with its own message.
    EXPECT_EQ(messageOf<PathNotAbsoluteException>(
                  [&] { unpackPathsInternal(fs, {"b2.spr"}, SPRITES, std::nullopt, true, std::string("rel")); }),
              "Cannot qualify path. Path and root are not absolute");
    // The scoped system only allows paths under dir/case, so qualifying a path in d throws.
    ScopedFileSystem scoped({dir / "case"});
    EXPECT_EQ(messageOf<IOException>([&] { unpackPathsInternal(scoped, {dir / "d/b2.spr"}, SPRITES); }),
              "Cannot qualify a path outside of source root; Path: " + (dir / "d/b2.spr"));
}

TEST_F(UnpackTest, ResourceInputsNeverReachTheDisk) {
    // A path with a resource prefix is returned unchanged.
    EXPECT_EQ(qualifyPath(fs, std::nullopt, "RESOURCE:x.spr", true), "RESOURCE:x.spr");
    // A lower-case resource path that names nothing is reported as missing.
    EXPECT_EQ(messageOf<MissingFilesException>([&] { unpack({"resource:x.spr"}); }),
              "Failed to locate files:\n\t- resource:x.spr \n");
    // The existence test compares "resource:" with its letter case.
    EXPECT_EQ(messageOf<PathNotAbsoluteException>([&] { unpack({"Resource:x.spr"}); }),
              "Cannot check existence of a file from a non-absolute path; Path: Resource:x.spr");
    // A resource pattern cannot be globbed because it is not absolute.
    EXPECT_EQ(messageOf<PathNotAbsoluteException>([&] { unpack({"resource:*.spr"}); }),
              "Cannot glob files without absolute path");
}

TEST_F(UnpackTest, FileNamePatternAndSafeForm) {
    // The regex filters file names on top of the extension filter.
    EXPECT_EQ(unpackPathsInternal(fs, {dir / "d"}, SPRITES, std::regex("b[0-9]+\\.spr")),
              (List{dir / "d/b2.spr", dir / "d/b10.spr"}));

    // The safe form: one input that names nothing empties the whole list,
    // as does a search that cannot be made; each is told under "DEBUG" only.
    vfs_test::LogCapture log({"DEBUG"});
    // In the safe form, any failure turns the whole result into an empty list and logs the message
    // at DEBUG.
    EXPECT_EQ(unpackPathsSafe(fs, {dir / "d/b2.spr", dir / "d/missing.spr"}, SPRITES), List{});
    EXPECT_NE(log.text.find("Unpack paths error: MissingFilesException: Failed to locate files:\n\t- " +
                            (dir / "d/missing.spr")),
              std::string::npos)
        << log.text;
    EXPECT_EQ(unpackPathsSafe(fs, {dir / "d/b2.spr", "/"}, SPRITES), List{});
    EXPECT_NE(log.text.find("Unpack paths error: IOException: Cannot search from root path: /"), std::string::npos)
        << log.text;
    // With no failure, the safe form returns the same list as the strict one.
    EXPECT_EQ(unpackPathsSafe(fs, {dir / "d/b10.spr", dir / "dirs/[v1]"}, SPRITES),
              (List{dir / "d/b10.spr", dir / "dirs/[v1]/one.spr"}));

    vfs_test::LogCapture quiet;
    // The test expects this capture, made without a level list, to stay empty after a failure.
    EXPECT_EQ(unpackPathsSafe(fs, {dir / "d/missing.spr"}, SPRITES), List{});
    EXPECT_EQ(quiet.text, "");
}

TEST(UnpackLimitTest, GlobFailuresPassThrough) {
    TempDir dir;
    // Indices 0 to 4000 make 4001 files, one more than the limit.
    for (int i = 0; i <= 4000; ++i) vfs_test::writeFile(dir / ("many/" + std::to_string(i) + ".spr"), "");
    UnscopedFileSystem fs;
    EXPECT_EQ(messageOf<IOException>([&] { unpackPathsInternal(fs, {dir / "**/*.spr"}, SPRITES); }),
              "Glob cannot handle so many files; Max: 4000");
    EXPECT_EQ(messageOf<IOException>([&] { unpackPathsInternal(fs, {"/*.spr"}, SPRITES); }),
              "Cannot search from root path: /");
    EXPECT_EQ(messageOf<IOException>([&] { unpackPathsInternal(fs, {"/"}, SPRITES); }),
              "Cannot search from root path: /");
    // The brace is never closed, so the pattern is refused as invalid.
    EXPECT_EQ(messageOf<IOException>([&] { unpackPathsInternal(fs, {dir / "many/*.{spr"}, SPRITES); }),
              "Invalid glob pattern: " + (dir / "many/*.{spr"));
}
