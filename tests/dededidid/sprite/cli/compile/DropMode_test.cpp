// Drop mode: images and folders given to a copy of the program become sprites
// beside that copy.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dededidid/sprite/cli/DropMode.h"
#include "dededidid/sprite/cli/compile/CompileTestSupport.h"
#include "support/Permissions.h"
#include "support/Places.h"
#include "vfs/LocalDisk.h"

using namespace ziredoro::test;
using namespace ziredoro::test::compile;
using ziredoro::dededidid::sprite::cli::DropName;
using ziredoro::dededidid::sprite::cli::FrameNumber;
using ziredoro::dededidid::sprite::cli::splitDropName;
using ziredoro::dededidid::sprite::util::SpriteType;
namespace fs = std::filesystem;

namespace {

const std::string QUESTION = "Output sprite type; OneOf [SPR, S16, C16]; Default: [C16]";
const std::vector<std::string> CLOSING = {"Press enter to exit", "Press enter key to exit", "**press enter to exit**"};

// A copy of the program (not a link: the program's own folder is where the
// sprites go) in a folder of its own, and a folder for the dropped images,
// below a place where the copy can be started.
class DropModeTest : public ::testing::Test {
protected:
    std::optional<TempDir> root;
    std::string bin;
    std::string in;

    void SetUp() override {
        const Place place = placeFor(Programs::Started);
        if (!place.folder) GTEST_SKIP() << place.whyNone;
        root.emplace(*place.folder);
        bin = root->path() + "/bin";
        in = root->path() + "/in";
        fs::create_directories(bin);
        fs::create_directories(in);
        fs::copy_file(RODODIRU_BIN, bin + "/rododiru");
        fs::permissions(bin + "/rododiru", fs::perms::owner_all);
    }

    ProcessResult drop(const std::vector<std::string>& arguments, const std::string& answers,
                       const std::map<std::string, std::optional<std::string>>& environment = {}) const {
        return runProgram(root->path(), arguments, answers, environment, bin + "/rododiru");
    }

    // The same, with the folders' permission bits counted also for root.
    ProcessResult dropCountingPermissions(const std::vector<std::string>& arguments, const std::string& answers) const {
        return runCountingPermissions(root->path(), arguments, answers, bin + "/rododiru");
    }

    // Whether permission bits count for this test's runs; when not, why.
    std::optional<std::string> permissionsCannotCount() const {
        return ziredoro::test::permissionsCannotCount(root->path());
    }

    static std::vector<std::string> tail(const std::vector<std::string>& lines, std::size_t n) {
        return lines.size() < n ? lines : std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(n), lines.end());
    }
};

Bitmap solid(Rgba colour, int width = 2) { return filled(width, 1, colour); }

}  // namespace

TEST(DropNameTest, SplitsFrameNumberAndSetName) {
    struct Case {
        std::string name;
        std::string frame;
        std::string set;
    };
    const std::vector<Case> cases = {
        {"walk01", "1", "walk"},
        {"door07", "7", "door"},
        {"12walk", "12", "walk"},
        {"0003", "3", ""},
        {"a_1_2", "2", "a_1_"},
        {"title", "0", "title"},
        {"7", "7", ""},
        {"w9", "9", "w"},
        {"walk0", "0", "walk"},
        {"walk99999999999999999999999", "99999999999999999999999", "walk"},
        {"00000000000000000000000000042x", "42", "x"},
        {"", "0", ""},
    };
    for (const Case& c : cases) {
        const DropName split = splitDropName(c.name);
        EXPECT_EQ(split.frame.text(), c.frame) << c.name;
        EXPECT_EQ(split.setName, c.set) << c.name;
    }
}

TEST(DropNameTest, FrameNumbersCompareByValue) {
    const std::vector<std::string> ascending = {"", "0", "00001", "2", "10", "0000000010000", "2147483647", "2147483648",
                                                "99999999999999999999", "100000000000000000000"};
    for (std::size_t i = 0; i < ascending.size(); ++i) {
        for (std::size_t j = 0; j < ascending.size(); ++j) {
            const FrameNumber a(ascending[i]);
            const FrameNumber b(ascending[j]);
            const bool sameValue = a.text() == b.text();
            EXPECT_EQ(a < b, !sameValue && i < j) << ascending[i] << " < " << ascending[j];
            EXPECT_EQ(a == b, sameValue) << ascending[i] << " == " << ascending[j];
        }
    }
}

// A folder of numbered frames and a single image: one question each, sprites
// beside the program with their frames by number, whatever the input order.
TEST_F(DropModeTest, FramesAndSingleImageBecomeSpritesBesideTheProgram) {
    const std::vector<Rgba> colours = {RED, GREEN, BLUE, TEAL, GREY};
    // In the folder, listing order and number order differ.
    writePng(in + "/frames/walk10.png", solid(colours[3]));
    writePng(in + "/frames/walk2.png", solid(colours[1]));
    writePng(in + "/frames/walk001.png", solid(colours[0]));
    writePng(in + "/frames/walk99999999999999999999.png", solid(colours[4]));
    writePng(in + "/frames/walk0000000000000000000003.png", solid(colours[2]));
    writeBytes(in + "/frames/readme.txt", {'x'});
    writePng(in + "/title.PNG", solid(GREY, 3));
    writeBytes(bin + "/title.c16", {'o', 'l', 'd'});  // replaced without a question

    const ProcessResult r = drop({in + "/frames", in + "/title.PNG"}, "s16\n\n");
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    const std::vector<std::string> lines = splitLines(r.out);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), QUESTION), 2);
    EXPECT_TRUE(hasLine(lines, logged("Compiled image walk.s16 to " + bin + "/walk.s16"))) << r.out;
    EXPECT_TRUE(hasLine(lines, logged("Compiled image title.c16 to " + bin + "/title.c16"))) << r.out;
    EXPECT_EQ(tail(lines, 3), CLOSING);

    std::vector<Bitmap> expected;
    for (Rgba c : colours) expected.push_back(solid(c));
    EXPECT_EQ(readSprite(bin + "/walk.s16", SpriteType::S16), expected);
    EXPECT_EQ(readSprite(bin + "/title.c16", SpriteType::C16), std::vector<Bitmap>{solid(GREY, 3)});
    EXPECT_EQ(entriesOf(bin), (std::vector<std::string>{"rododiru", "title.c16", "walk.s16"}));
}

// Frames given one by one keep the number order; equal numbers keep the
// order they were given in. Sets differ by letter case.
TEST_F(DropModeTest, NumberOrderAndSetNames) {
    writePng(in + "/walk10.png", solid(BLUE));
    writePng(in + "/walk01.png", solid(GREEN));
    writePng(in + "/walk1.png", solid(RED));
    writePng(in + "/Walk3.png", solid(TEAL));
    const ProcessResult r =
        drop({in + "/walk10.png", in + "/walk01.png", in + "/walk1.png", in + "/Walk3.png"}, "c16\nspr\n");
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_EQ(readSprite(bin + "/walk.c16", SpriteType::C16),
              (std::vector<Bitmap>{solid(GREEN), solid(RED), solid(BLUE)}));
    EXPECT_EQ(readSprite(bin + "/Walk.spr", SpriteType::SPR).size(), 1u);
}

// A picture that cannot be decoded or read fails its whole sprite, reported
// by name before the closing pauses, and the sprite is not written; the
// other sprite is, and the status is 1.
TEST_F(DropModeTest, APictureThatFailsFailsItsWholeSprite) {
    const struct {
        const char* label;
        std::function<void(const std::string&)> make;
        std::string reason;  // {path}: the picture's
    } cases[] = {
        {"damaged", [](const std::string& path) { writeBytes(path, {'n', 'o', 't', ' ', 'p', 'n', 'g'}); },
         "Failed to decode PNG image: not a PNG file"},
        // What the system refuses to read as a file, whoever runs the test.
        {"unreadable", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); },
         "Failed to open file {path} for reading bytes; Not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string folder = in + "/" + c.label;
        writePng(folder + "/walk01.png", solid(RED));
        writePng(folder + "/ball01.png", solid(GREEN));
        writePng(folder + "/ball02.png", solid(BLUE));
        const std::string bad = folder + "/walk02.png";
        c.make(bad);

        const ProcessResult r = drop({folder}, "");
        EXPECT_EQ(r.exitStatus, 1) << r.out;
        const std::vector<std::string> lines = splitLines(r.out);
        std::string reason = c.reason;
        if (const std::size_t at = reason.find("{path}"); at != std::string::npos) reason.replace(at, 6, bad);
        EXPECT_TRUE(hasLine(lines, logged("Failed to compile image walk.c16 to " + bin + "/walk.c16; Error 1008: "
                                           "Failed to load image '" + bad + "' with error: " + reason)))
            << r.out;
        EXPECT_TRUE(hasLine(lines, logged("Compiled image ball.c16 to " + bin + "/ball.c16"))) << r.out;
        EXPECT_EQ(tail(lines, 3), CLOSING);
        EXPECT_EQ(entriesOf(bin), (std::vector<std::string>{"ball.c16", "rododiru"}));
        EXPECT_EQ(readSprite(bin + "/ball.c16", SpriteType::C16), (std::vector<Bitmap>{solid(GREEN), solid(BLUE)}));
        fs::remove(bin + "/ball.c16");
    }
}

// Answers it cannot read are asked again; after four of them the person may
// cancel, which ends the program at once with 0, without any closing pause,
// and writes nothing more.
TEST_F(DropModeTest, CancelledQuestion) {
    writePng(in + "/title.png", solid(RED));
    const ProcessResult r = drop({in + "/title.png"}, "bmp\ngif\njpg\npng\ny\n");
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    const std::vector<std::string> lines = splitLines(r.out);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), QUESTION), 4);
    EXPECT_EQ(tail(lines, 1), std::vector<std::string>{logged("Cancelled sprite conversion")}) << r.out;
    for (const std::string& pause : CLOSING) EXPECT_FALSE(hasLine(lines, pause)) << pause;
    EXPECT_EQ(entriesOf(bin), std::vector<std::string>{"rododiru"});

    // A compile started before the cancel is waited for, and its failure
    // makes the status 1.
    writeBytes(in + "/broken.png", {'n', 'o', 't', ' ', 'p', 'n', 'g'});
    const ProcessResult failed = drop({in + "/broken.png", in + "/title.png"}, "\nbmp\ngif\njpg\npng\ny\n");
    EXPECT_EQ(failed.exitStatus, 1) << failed.out;
    const std::vector<std::string> failedLines = splitLines(failed.out);
    EXPECT_EQ(std::count_if(failedLines.begin(), failedLines.end(),
                            [](const std::string& line) { return line.starts_with(logged("Failed to compile image broken.c16")); }),
              1)
        << failed.out;
    for (const std::string& pause : CLOSING) EXPECT_FALSE(hasLine(failedLines, pause)) << pause;
    EXPECT_EQ(entriesOf(bin), std::vector<std::string>{"rododiru"});
}

// A folder without pictures (files of another kind, no files at all, only
// a folder of pictures below it, only links that name nothing) is nothing
// to do: alone it asks nothing and ends with the closing pauses and 0;
// beside a picture, that picture is compiled as if the folder had not been
// dropped.
TEST_F(DropModeTest, NothingToCompile) {
    writeBytes(in + "/notes/notes.txt", {'x'});
    fs::create_directories(in + "/empty");
    writePng(in + "/nested/deeper/walk05.png", solid(BLUE));
    fs::create_directories(in + "/links");
    fs::create_symlink(in + "/gone.png", in + "/links/walk06.png");
    fs::create_symlink("walk07.png", in + "/links/walk07.png");
    writePng(in + "/walk00.png", solid(RED));
    for (const std::string folder : {"notes", "empty", "nested", "links"}) {
        SCOPED_TRACE(folder);
        const ProcessResult alone = drop({in + "/" + folder}, "");
        EXPECT_EQ(alone.exitStatus, 0) << alone.out;
        EXPECT_EQ(splitLines(alone.out), CLOSING);

        const ProcessResult beside = drop({in + "/" + folder, in + "/walk00.png"}, "\n");
        EXPECT_EQ(beside.exitStatus, 0) << beside.out;
        EXPECT_EQ(readSprite(bin + "/walk.c16", SpriteType::C16), std::vector<Bitmap>{solid(RED)});
        fs::remove(bin + "/walk.c16");
    }
}

// A dropped path that names nothing (a picture moved since, a link whose
// target is gone, a name with wildcard characters that matches nothing,
// also when its folder is not there) is named as `compile` names it, as is
// a search that cannot be made (from the root): nothing is asked or
// compiled, the closing pauses follow and the status is 1. The pictures
// beside it are there: without it they make a sprite.
TEST_F(DropModeTest, DroppedPathThatNamesNothingIsNamed) {
    writePng(in + "/walk00.png", solid(RED));
    writePng(in + "/walk01.png", solid(GREEN));
    fs::create_symlink(in + "/gone.png", in + "/walk02.png");
    struct Case {
        const char* label;
        std::string dropped;
        std::vector<std::string> lines;
    };
    std::vector<Case> cases = {
        {"a missing picture among good ones",
         in + "/walk99.png",
         {"Error 1008: Failed to locate files:", "\t- " + in + "/walk99.png "}},
        {"a link whose target is gone",
         in + "/walk02.png",
         {"Error 1008: Failed to locate files:", "\t- " + in + "/walk02.png "}},
        {"a name that reads as a pattern",
         in + "/walk[3].png",
         {"Error 1008: Failed to glob any files with: ", "\t - " + in + "/walk[3].png"}},
        {"the root folder", "/", {"IOException: Cannot search from root path: /"}},
    };
    // A folder a pattern names that is not there (or a picture in its
    // place) makes only a pattern that matches nothing, at whatever level
    // the search meets it, though drop mode listens for every folder the
    // search cannot list.
    const struct {
        const char* label;
        std::string pattern;
    } goneFolders[] = {
        {"a pattern in a folder that is not there", "/gone/walk*.png"},
        {"a pattern two folders below one that is not there", "/gone/deeper/walk*.png"},
        {"a pattern through a star below a folder that is not there", "/gone/*/walk*.png"},
        {"a pattern over folder levels below a folder that is not there", "/gone/**/walk*.png"},
        {"a pattern in a picture taken for a folder", "/walk00.png/walk*.png"},
        {"a pattern through a star below a picture", "/walk00.png/*/walk*.png"},
    };
    for (const auto& [label, pattern] : goneFolders) {
        cases.push_back(
            {label, in + pattern, {"Error 1008: Failed to glob any files with: ", "\t - " + in + pattern}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const ProcessResult r = drop({in + "/walk00.png", c.dropped, in + "/walk01.png"}, "s16\n");
        EXPECT_EQ(r.exitStatus, 1) << r.out;
        std::vector<std::string> expected = c.lines;
        expected.insert(expected.end(), CLOSING.begin(), CLOSING.end());
        EXPECT_EQ(splitLines(r.out), expected) << r.out;
        EXPECT_EQ(entriesOf(bin), std::vector<std::string>{"rododiru"});
    }
    const ProcessResult good = drop({in + "/walk00.png", in + "/walk01.png"}, "s16\n");
    EXPECT_EQ(good.exitStatus, 0) << good.out;
    EXPECT_EQ(readSprite(bin + "/walk.s16", SpriteType::S16), (std::vector<Bitmap>{solid(RED), solid(GREEN)}));
}

// A dropped folder that cannot be read in full (it cannot be listed, an
// error while reading it, or it is listed but its entries cannot be
// examined), or a dropped pattern whose search meets such a folder, is
// named with the reason, once however often it is met, nothing is asked or
// compiled, the closing pauses follow and the status is 1: a sprite made of
// the pictures beside it would replace a good one with one that lacks the
// folder's frames. A readable folder then makes the sprite whole again.
TEST_F(DropModeTest, AFolderThatCannotBeReadFailsTheDrop) {
    const std::vector<Bitmap> frames = {solid(RED), solid(GREEN), solid(BLUE), solid(TEAL)};
    writePng(in + "/good/walk01.png", frames[0]);
    writePng(in + "/good/walk02.png", frames[1]);
    writePng(in + "/more/walk03.png", frames[2]);
    writePng(in + "/more/walk04.png", frames[3]);
    const std::string more = in + "/more";
    const std::vector<std::string> pictures = {in + "/good/walk01.png", in + "/good/walk02.png"};
    const auto with = [&](std::vector<std::string> arguments, const std::string& last) {
        arguments.push_back(last);
        return arguments;
    };
    const std::vector<std::string> dropped = with(pictures, more);
    const ProcessResult whole = drop(dropped, "\n");
    ASSERT_EQ(whole.exitStatus, 0) << whole.out;
    ASSERT_EQ(readSprite(bin + "/walk.c16", SpriteType::C16), frames);
    const std::vector<std::uint8_t> wholeSprite = readBytes(bin + "/walk.c16");

    // The ways the folder's pictures are dropped, and the folder each one's
    // search lists first (the one a listing made to fail everywhere names).
    const struct {
        const char* label;
        std::vector<std::string> arguments;
        std::string listedFirst;
    } forms[] = {
        {"the folder beside pictures", dropped, more},
        {"the folder alone", {more}, more},
        {"the folder twice, once with a separator after it", with(dropped, more + "/"), more},
        {"a pattern in the folder", with(pictures, more + "/walk*.png"), more},
        {"a pattern through the folder", {in + "/*/walk*.png"}, in},
        {"a pattern over folder levels", {in + "/**/walk*.png"}, in},
        {"a pattern over folder levels below the folder", with(pictures, more + "/**/walk*.png"), more},
        // The folder two star levels down: the second level is searched
        // apart from the first.
        {"a pattern through two folder levels", {root->path() + "/*/*/walk*.png"}, root->path()},
        // Wildcards in a folder level other than a lone star.
        {"a pattern through braces in a level", {in + "/{good,more}/walk*.png"}, in},
        {"a pattern through a question mark level", {root->path() + "/i?/*/walk*.png"}, root->path()},
    };
    const std::string cannotOpen = "Failed to open folder ";
    const std::string cannotExamine = "Failed to examine the entries of folder ";
    const struct {
        const char* label;
        // The folder's permission bits, or none: the listing made to fail
        // with `failure` (the test build's seam, whoever runs the test).
        std::optional<fs::perms> mode;
        int failure;
        std::string line;    // then the folder
        std::string reason;  // after "; "
    } cases[] = {
        {"no permission at all", fs::perms::none, 0, cannotOpen, "Permission denied"},
        {"searched but not listed", fs::perms(0311), 0, cannotOpen, "Permission denied"},
        {"listed but not searched", fs::perms(0644), 0, cannotExamine, "Permission denied"},
        {"a listing refused", std::nullopt, EACCES, cannotOpen, "Permission denied"},
        {"an error while reading it", std::nullopt, EIO, cannotOpen, "Input/output error"},
        {"no descriptor left", std::nullopt, EMFILE, cannotOpen, "Too many open files"},
    };
    const std::optional<std::string> permissionRowsLeftOut = permissionsCannotCount();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.mode && permissionRowsLeftOut) continue;
        std::map<std::string, std::optional<std::string>> environment;
        if (c.mode) fs::permissions(more, *c.mode);
        if (c.failure != 0) environment[ziredoro::vfs::LISTING_FAILURE_ENTRY] = std::to_string(c.failure);
        const auto run = [&](const std::vector<std::string>& arguments) {
            return c.mode ? dropCountingPermissions(arguments, "\n") : drop(arguments, "\n", environment);
        };
        for (const auto& form : forms) {
            SCOPED_TRACE(form.label);
            std::vector<std::string> expected = {c.line + (c.mode ? more : form.listedFirst) + "; " + c.reason};
            expected.insert(expected.end(), CLOSING.begin(), CLOSING.end());
            const ProcessResult r = run(form.arguments);
            EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
            EXPECT_EQ(splitLines(r.out), expected) << r.out << r.err;
            EXPECT_TRUE(readBytes(bin + "/walk.c16") == wholeSprite)
                << "the sprite of four frames was replaced by one of "
                << readSprite(bin + "/walk.c16", SpriteType::C16).size();
            EXPECT_EQ(entriesOf(bin), (std::vector<std::string>{"rododiru", "walk.c16"}));
        }
        fs::permissions(more, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    }
    for (const auto& form : forms) {
        SCOPED_TRACE(form.label);
        fs::remove(bin + "/walk.c16");
        const ProcessResult again = drop(form.arguments, "\n");
        EXPECT_EQ(again.exitStatus, 0) << again.out;
        const bool folderAlone = form.arguments.size() == 1 && form.arguments.front() == more;
        EXPECT_EQ(readSprite(bin + "/walk.c16", SpriteType::C16),
                  folderAlone ? std::vector<Bitmap>(frames.begin() + 2, frames.end()) : frames);
    }
    if (permissionRowsLeftOut) {
        GTEST_SKIP() << "the listings made to fail ran; the folders' own permissions left out: " << *permissionRowsLeftOut;
    }
}

// A listing that answers that the dropped folder is not there, though it
// was a folder a moment before, fails the drop with a line that says so:
// a failed drop always says why.
TEST_F(DropModeTest, AFolderGoneWhileItIsListedIsNamed) {
    writePng(in + "/more/walk03.png", solid(BLUE));
    const std::string more = in + "/more";
    const ProcessResult r = drop({more}, "\n", {{ziredoro::vfs::LISTING_FAILURE_ENTRY, std::to_string(ENOENT)}});
    EXPECT_EQ(r.exitStatus, 1) << r.out;
    std::vector<std::string> expected = {"Failed to open folder " + more + "; No such file or directory"};
    expected.insert(expected.end(), CLOSING.begin(), CLOSING.end());
    EXPECT_EQ(splitLines(r.out), expected);
    EXPECT_EQ(entriesOf(bin), std::vector<std::string>{"rododiru"});
}

// An entry that cannot be examined (a link into a folder that cannot be
// searched) fails the drop only when the drop could take it: when its own
// name is a picture's, or when a search over folder levels would go into it
// were it a folder. The line names that entry. A link named like anything
// else is left out, and the pictures beside it make their sprite.
TEST_F(DropModeTest, AnEntryThatCannotBeExaminedCountsOnlyWhereItCouldBeAPicture) {
    if (const std::optional<std::string> why = permissionsCannotCount()) GTEST_SKIP() << *why;
    const std::vector<Bitmap> frames = {solid(RED), solid(GREEN)};
    // Two folders down, so that a pattern can reach it through two stars.
    const std::string pics = in + "/set/pics";
    const std::string locked = root->path() + "/locked";
    writePng(pics + "/walk01.png", frames[0]);
    writePng(pics + "/walk02.png", frames[1]);
    writePng(locked + "/walk03.png", solid(BLUE));
    writeBytes(locked + "/notes.txt", {'x'});
    fs::create_symlink(locked + "/notes.txt", pics + "/notes.txt");
    const std::string link = pics + "/walk03.png";

    const struct {
        const char* label;
        std::vector<std::string> arguments;
        bool notesCount;  // the search could go into notes.txt
    } forms[] = {
        {"the folder", {pics}, false},
        {"a pattern in the folder", {pics + "/*.png"}, false},
        {"a pattern through the folder", {in + "/set/*/*.png"}, false},
        {"a pattern through two folder levels", {in + "/*/*/*.png"}, false},
        {"a pattern over folder levels", {in + "/**/*.png"}, true},
    };
    for (const fs::perms mode : {fs::perms::none, fs::perms(0644)}) {
        SCOPED_TRACE(static_cast<int>(mode));
        fs::permissions(locked, mode);
        const std::string lockedNotes = "Failed to examine " + pics + "/notes.txt; Permission denied";
        for (const auto& form : forms) {
            SCOPED_TRACE(form.label);
            fs::remove(bin + "/walk.c16");
            const ProcessResult left = dropCountingPermissions(form.arguments, "\n");
            if (form.notesCount) {
                EXPECT_EQ(left.exitStatus, 1) << left.out;
                EXPECT_EQ(splitLines(left.out).front(), lockedNotes) << left.out;
                EXPECT_EQ(entriesOf(bin), std::vector<std::string>{"rododiru"});
            } else {
                EXPECT_EQ(left.exitStatus, 0) << left.out << left.err;
                EXPECT_EQ(readSprite(bin + "/walk.c16", SpriteType::C16), frames) << left.out;
            }

            const std::optional<std::vector<std::uint8_t>> before =
                fs::exists(bin + "/walk.c16") ? std::optional(readBytes(bin + "/walk.c16")) : std::nullopt;
            fs::create_symlink(locked + "/walk03.png", link);
            const ProcessResult r = dropCountingPermissions(form.arguments, "\n");
            fs::remove(link);
            EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
            std::vector<std::string> expected;
            if (form.notesCount) expected.push_back(lockedNotes);
            expected.push_back("Failed to examine " + link + "; Permission denied");
            expected.insert(expected.end(), CLOSING.begin(), CLOSING.end());
            EXPECT_EQ(splitLines(r.out), expected) << r.out << r.err;
            EXPECT_EQ(before.has_value(), !form.notesCount);
            if (before) {
                EXPECT_TRUE(readBytes(bin + "/walk.c16") == *before) << "the sprite was replaced";
            }
            EXPECT_EQ(entriesOf(bin).size(), before ? 2u : 1u);
        }
        fs::permissions(locked, fs::perms::owner_all);
    }
}

// Several folders and entries that cannot be read, met by one dropped
// pattern or dropped themselves, are named in path order whatever order the
// search meets them in or they are dropped in:
// a search over folder levels lists a linked folder only after every real
// one, and examines the entries only once all are listed. Each failed
// drop then reads the same.
TEST_F(DropModeTest, WhatCannotBeReadIsNamedInPathOrder) {
    if (const std::optional<std::string> why = permissionsCannotCount()) GTEST_SKIP() << *why;
    const std::string elsewhere = root->path() + "/elsewhere";
    writePng(in + "/a/walk01.png", solid(RED));
    writePng(in + "/c/walk02.png", solid(GREEN));
    writePng(in + "/e/walk03.png", solid(BLUE));
    writePng(in + "/d/walk04.png", solid(TEAL));
    writePng(elsewhere + "/b/walk05.png", solid(GREY));
    writePng(elsewhere + "/f/walk06.png", solid(GREY));
    fs::create_directory_symlink(elsewhere + "/b", in + "/b");
    fs::create_directory_symlink(elsewhere + "/f", in + "/f");
    fs::create_symlink(elsewhere + "/b/walk05.png", in + "/c/walk09.png");
    const std::vector<std::string> closed = {in + "/d", elsewhere + "/b", elsewhere + "/f"};
    for (const std::string& folder : closed) fs::permissions(folder, fs::perms::none);
    std::vector<std::string> expected = {
        "Failed to open folder " + in + "/b; Permission denied",
        "Failed to examine " + in + "/c/walk09.png; Permission denied",
        "Failed to open folder " + in + "/d; Permission denied",
        "Failed to open folder " + in + "/f; Permission denied",
    };
    expected.insert(expected.end(), CLOSING.begin(), CLOSING.end());
    // The patterns, and the folders dropped one by one out of their order,
    // a readable one among them: all are named together, in path order.
    const std::vector<std::vector<std::string>> drops = {
        {in + "/**/walk*.png"},
        {in + "/*/walk*.png"},
        {in + "/f", in + "/d", in + "/c", in + "/a", in + "/b"},
    };
    for (const std::vector<std::string>& dropped : drops) {
        SCOPED_TRACE(dropped.front());
        const ProcessResult r = dropCountingPermissions(dropped, "\n");
        EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
        EXPECT_EQ(splitLines(r.out), expected) << r.out << r.err;
        EXPECT_EQ(entriesOf(bin), std::vector<std::string>{"rododiru"});
    }
    for (const std::string& folder : closed) fs::permissions(folder, fs::perms::owner_all);
}
