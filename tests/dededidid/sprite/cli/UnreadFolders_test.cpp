// A folder that a command's inputs lead to and that cannot be read in full
// (it cannot be listed, or listed but not searched), whether the folder is
// given itself or met by a pattern's search, is named: "Failed to open
// folder <path>; <reason>" or "Failed to examine the entries of folder
// <path>; <reason>". compile then writes nothing, with -f or without, and
// asks nothing: a sprite made of the rest would lack the folder's frames and
// replace a whole one. parse and convert-sprite do every sprite they could
// find and end with 1, as for a sprite they cannot read. Where everything
// can be read, every command finds every file and ends with 0.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dededidid/sprite/cli/OutputFixtures.h"
#include "support/Permissions.h"
#include "vfs/LocalDisk.h"

using namespace ziredoro::test;
using namespace ziredoro::test::outputs;
namespace fs = std::filesystem;

namespace {

const std::string CLOSING = "**press enter to exit**";

// The forms in which the inputs reach the closed folder `b` beside the
// readable folder `a`, both in `top`: the inputs, and the folders a listing
// made to fail everywhere names (the ones each input lists first).
struct Form {
    const char* name;  // the test's name
    std::vector<std::string> (*inputs)(const std::string& top, const std::string& extension);
    std::vector<std::string> (*listedFirst)(const std::string& top);
};

std::vector<std::string> both(const std::string& top) { return {top + "/a", top + "/b"}; }
std::vector<std::string> topOnly(const std::string& top) { return {top}; }

const Form FORMS[] = {
    {"Folders", [](const std::string& top, const std::string&) { return both(top); }, both},
    {"AWildcardInTheLastLevel",
     [](const std::string& top, const std::string& ext) {
         return std::vector<std::string>{top + "/a/*." + ext, top + "/b/*." + ext};
     },
     both},
    {"ALoneStarLevel",
     [](const std::string& top, const std::string& ext) { return std::vector<std::string>{top + "/*/*." + ext}; },
     topOnly},
    {"FolderLevels",
     [](const std::string& top, const std::string& ext) { return std::vector<std::string>{top + "/**/*." + ext}; },
     topOnly},
    {"AQuestionMarkLevel",
     [](const std::string& top, const std::string& ext) { return std::vector<std::string>{top + "/?/*." + ext}; },
     topOnly},
    {"BracesInALevel",
     [](const std::string& top, const std::string& ext) {
         return std::vector<std::string>{top + "/{a,b}/*." + ext};
     },
     topOnly},
};

// How the folder cannot be read: its own permission bits (the runs count
// them also for root), or every listing made to fail (the test build's
// seam, whoever runs the test).
struct Closed {
    const char* label;
    std::optional<fs::perms> mode;
    int failure;
    std::string line;    // then the folder
    std::string reason;  // after "; "
};

const Closed CLOSED[] = {
    {"no permission at all", fs::perms::none, 0, "Failed to open folder ", "Permission denied"},
    {"searched but not listed", fs::perms(0311), 0, "Failed to open folder ", "Permission denied"},
    {"listed but not searched", fs::perms(0644), 0, "Failed to examine the entries of folder ", "Permission denied"},
    {"a listing refused", std::nullopt, EACCES, "Failed to open folder ", "Permission denied"},
    {"an error while reading it", std::nullopt, EIO, "Failed to open folder ", "Input/output error"},
};

const fs::perms OPEN = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                       fs::perms::others_read | fs::perms::others_exec;

class UnreadFolders : public ::testing::Test {
protected:
    TempDir work;
    std::optional<std::string> permissionRowsLeftOut;

    void SetUp() override {
        writePng(work / "in/a/walk00.png", 8, 10);
        writePng(work / "in/a/walk01.png", 8, 60);
        writePng(work / "in/b/walk02.png", 8, 110);
        writePng(work / "in/b/walk03.png", 8, 160);
        writeBytes(work / "s/a/ball.s16", s16Of(3, 2));
        writeBytes(work / "s/b/flame.s16", s16Of(9, 1));
        permissionRowsLeftOut = permissionsCannotCount(work.path());
    }

    // Runs `arguments` with the folder `closed` (a folder of `top`) closed as
    // `how` says; the folder is opened again after.
    ProcessResult runClosed(const Closed& how, const std::string& closed, const std::vector<std::string>& arguments) {
        if (!how.mode) {
            return runProgram(work.path(), arguments, "y\n",
                              {{ziredoro::vfs::LISTING_FAILURE_ENTRY, std::to_string(how.failure)}});
        }
        fs::permissions(closed, *how.mode);
        const ProcessResult run = runCountingPermissions(work.path(), arguments, "y\n");
        fs::permissions(closed, OPEN);
        return run;
    }

    // The lines that name what could not be read.
    static std::vector<std::string> namedLines(const Closed& how, const Form& form, const std::string& top) {
        std::vector<std::string> lines;
        for (const std::string& folder : how.mode ? std::vector<std::string>{top + "/b"} : form.listedFirst(top)) {
            lines.push_back(how.line + folder + "; " + how.reason);
        }
        return lines;
    }

    bool leftOut(const Closed& how) const { return how.mode && permissionRowsLeftOut; }
};

// One form of the inputs a test: each is a test of its own.
class UnreadFoldersTest : public UnreadFolders, public ::testing::WithParamInterface<Form> {
protected:
    // The output folder and the sprites with files below it, for `parse`
    // and `convert-sprite` (`command`, its output folder last): from every
    // form, readable, both; with `s/b` closed, the other only, and the
    // named lines first; with every listing failing, none.
    void expectTheRestDone(const std::vector<std::string>& command);
};

class UnreadEntryTest : public UnreadFolders {};

// The frame count a C16 file's header gives.
int framesOf(const Bytes& c16) { return c16.size() < 6 ? -1 : c16[4] | (c16[5] << 8); }

}  // namespace

INSTANTIATE_TEST_SUITE_P(Forms, UnreadFoldersTest, ::testing::ValuesIn(FORMS),
                         [](const ::testing::TestParamInfo<Form>& info) { return std::string(info.param.name); });

TEST_P(UnreadFoldersTest, CompileNamesTheFolderAndWritesNothing) {
    const Form& form = GetParam();
    const std::string top = work / "in";
    const std::string sprite = work / "walker.c16";
    std::vector<std::string> arguments = {"compile", "-f", "C16", sprite};
    for (const std::string& input : form.inputs(top, "png")) arguments.push_back(input);
    const ProcessResult whole = runProgram(work.path(), arguments);
    ASSERT_EQ(whole.exitStatus, 0) << whole.out << whole.err;
    const Bytes wholeSprite = readBytes(sprite);
    EXPECT_EQ(framesOf(wholeSprite), 4);

    for (const Closed& how : CLOSED) {
        SCOPED_TRACE(how.label);
        if (leftOut(how)) continue;
        for (const bool replace : {true, false}) {
            SCOPED_TRACE(replace ? "with -f" : "without -f");
            std::vector<std::string> run = arguments;
            if (!replace) run.erase(run.begin() + 1);
            const ProcessResult r = runClosed(how, top + "/b", run);
            EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
            std::vector<std::string> expected = namedLines(how, form, top);
            expected.push_back(CLOSING);
            EXPECT_EQ(splitLines(r.out), expected) << r.err;
            EXPECT_TRUE(readBytes(sprite) == wholeSprite) << "the sprite of four frames was replaced";
            EXPECT_EQ(entriesOf(work.path()), (std::vector<std::string>{"in", "s", "walker.c16"}));
        }
    }
    if (permissionRowsLeftOut) GTEST_SKIP() << "the folders' own permissions left out: " << *permissionRowsLeftOut;
}

void UnreadFoldersTest::expectTheRestDone(const std::vector<std::string>& command) {
    const Form& form = GetParam();
    const std::string top = work / "s";
    const std::string out = command.back();
    // Which of the two sprites have files below the output folder.
    const auto done = [&] {
        std::vector<std::string> sprites;
        for (const char* name : {"ball", "flame"}) {
            const std::vector<std::string> files = fs::exists(out) ? filesBelow(out) : std::vector<std::string>{};
            if (std::any_of(files.begin(), files.end(), [&](const std::string& f) { return f.find(name) != f.npos; })) {
                sprites.push_back(name);
            }
        }
        return sprites;
    };
    std::vector<std::string> arguments = command;
    for (const std::string& input : form.inputs(top, "s16")) arguments.push_back(input);
    const ProcessResult whole = runProgram(work.path(), arguments);
    EXPECT_EQ(whole.exitStatus, 0) << whole.out << whole.err;
    EXPECT_EQ(done(), (std::vector<std::string>{"ball", "flame"})) << whole.out;

    for (const Closed& how : CLOSED) {
        SCOPED_TRACE(how.label);
        if (leftOut(how)) continue;
        fs::remove_all(out);
        const ProcessResult r = runClosed(how, top + "/b", arguments);
        EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
        const std::vector<std::string> named = namedLines(how, form, top);
        const std::vector<std::string> lines = splitLines(r.out);
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + std::min(lines.size(), named.size())), named)
            << r.out << r.err;
        // A listing made to fail everywhere leaves nothing to do.
        EXPECT_EQ(done(), how.mode ? std::vector<std::string>{"ball"} : std::vector<std::string>{}) << r.out;
    }
    if (permissionRowsLeftOut) GTEST_SKIP() << "the folders' own permissions left out: " << *permissionRowsLeftOut;
}

TEST_P(UnreadFoldersTest, ParseNamesTheFolderDoesTheRestAndEndsWithOne) {
    expectTheRestDone({"parse", "-o", work / "out"});
}

TEST_P(UnreadFoldersTest, ConvertNamesTheFolderDoesTheRestAndEndsWithOne) {
    expectTheRestDone({"convert-sprite", "C16", "-o", work / "out"});
}

// An entry the command would never take, by its own name, counts for
// nothing: a link `notes.txt` into a folder that cannot be searched, beside
// the pictures, leaves the compile as it is. One named like a picture is
// named itself, and nothing is written.
TEST_F(UnreadEntryTest, AnEntryCountsOnlyWhereTheCommandCouldTakeIt) {
    if (permissionRowsLeftOut) GTEST_SKIP() << *permissionRowsLeftOut;
    const std::string locked = work / "locked";
    writePng(locked + "/walk09.png", 8, 200);
    writeBytes(locked + "/notes.txt", {'x'});
    fs::create_symlink(locked + "/notes.txt", work / "in/a/notes.txt");
    fs::permissions(locked, fs::perms(0644));
    const std::string sprite = work / "walker.c16";
    for (const std::string& input : {work / "in/a", work / "in/a/*", work / "in/*/walk*.png"}) {
        SCOPED_TRACE(input);
        fs::remove(sprite);
        const ProcessResult r = runCountingPermissions(work.path(), {"compile", "C16", sprite, input});
        EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
        EXPECT_GE(framesOf(readBytes(sprite)), 2) << r.out;
    }
    fs::create_symlink(locked + "/walk09.png", work / "in/a/walk09.png");
    for (const std::string& input : {work / "in/a", work / "in/a/*", work / "in/*/walk*.png"}) {
        SCOPED_TRACE(input);
        fs::remove(sprite);
        const ProcessResult r = runCountingPermissions(work.path(), {"compile", "C16", sprite, input});
        EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
        EXPECT_EQ(splitLines(r.out), (std::vector<std::string>{
                                         "Failed to examine " + (work / "in/a/walk09.png") + "; Permission denied",
                                         CLOSING}));
        EXPECT_FALSE(fs::exists(sprite));
    }
    fs::permissions(locked, OPEN);
}
