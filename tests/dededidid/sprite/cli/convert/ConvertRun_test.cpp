// convert-sprite as a program: inputs and output folder, overwrite
// decisions with piped answers, failed files, console lines, name clashes
// and the temporary files beside the outputs.

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dededidid/sprite/cli/convert/ConvertTestSupport.h"

using namespace ziredoro::test;
using namespace ziredoro::test::convert;
namespace fs = std::filesystem;

namespace {

const Frame PICTURE = {2, 2, {0xF800, 0x07E0, 0x001F, 0xFFFF}};
const Bytes GOOD = s16File(1, {PICTURE});
const Bytes OLD = {'o', 'l', 'd'};
// Flags no 16-bit reader takes.
const Bytes CORRUPT = ByteBuilder().u32(5).u16(1).u32(14).u16(1).u16(1).u16(0).build();

}  // namespace

// Inputs are files, folders (sprite extensions only) and patterns, relative
// ones taken from the working folder; the output folder is made when
// missing, and is the working folder without -o. The closing count is the
// number of arguments.
TEST_F(ConvertTest, InputsAndOutputFolder) {
    put("sprites/a.s16", GOOD);
    put("sprites/b.s16", GOOD);
    put("sprites/notes.txt", {'x'});
    put("more/c.s16", GOOD);
    put("more/d.spr", sprFile({{1, 1, {40}}}));

    const ProcessResult r = convert({"C16", "sprites", "more/*.s16", at("more/d.spr"), "-o", "out/deeper"});
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_EQ(outputLines(r.out), (std::vector<std::string>{"Converting 4 sprites to C16 format", "Converted 3 sprites"}));
    for (const char* name : {"a", "b", "c", "d"}) EXPECT_TRUE(exists(std::string("out/deeper/") + name + ".c16")) << name;
    EXPECT_FALSE(exists("out/deeper/notes.c16"));

    const ProcessResult here = convert({"SPR", "sprites/a.s16"});
    ASSERT_EQ(here.exitStatus, 0) << here.out;
    EXPECT_EQ(decode(SpriteType::SPR, get("a.spr")).size(), 1u);
}

// Overwrite decisions: the question is asked only for outputs that exist;
// -f and -x answer without asking; piped answers, and the end of input,
// which overwrites nothing more.
TEST_F(ConvertTest, OverwriteDecisions) {
    struct Case {
        std::string label;
        std::vector<std::string> options;
        std::string answers;
        bool aExists;
        bool bExists;
        bool aReplaced;
        bool bReplaced;
        std::size_t questions;
    };
    const std::vector<Case> cases = {
        {"force", {"-f"}, "", true, true, true, true, 0},
        {"skip existing writes a missing output", {"-x"}, "", true, false, false, true, 0},
        {"no", {}, "n\n", true, false, false, true, 1},
        {"yes", {}, "y\n", true, false, true, true, 1},
        {"yes to one, no to the other", {}, "yes\nNo\n", true, true, true, false, 2},
        {"all", {}, "a\n", true, true, true, true, 1},
        {"none", {}, "x\n", true, true, false, false, 1},
        {"invalid answer asked again", {}, "maybe\n\ny\nn\n", true, true, true, false, 4},
        {"end of input keeps both", {}, "", true, true, false, false, 1},
        {"nothing to ask", {}, "", false, false, true, true, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string folder = "case" + std::to_string(n++);
        put(folder + "/a.s16", GOOD);
        put(folder + "/b.s16", GOOD);
        if (c.aExists) put(folder + "/out/a.c16", OLD);
        if (c.bExists) put(folder + "/out/b.c16", OLD);
        std::vector<std::string> arguments = {"C16", folder + "/a.s16", folder + "/b.s16", "-o", folder + "/out"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());

        const ProcessResult r = convert(arguments, c.answers);
        EXPECT_EQ(r.exitStatus, 0) << r.out;
        EXPECT_EQ(countOf(r.out, "\t[y]es, [n]o, [a]ll overwrite all, [x] overwrite none: \n"), c.questions) << r.out;
        EXPECT_EQ(get(folder + "/out/a.c16") != OLD, c.aReplaced) << r.out;
        EXPECT_EQ(get(folder + "/out/b.c16") != OLD, c.bReplaced) << r.out;
        EXPECT_TRUE(hasLine(outputLines(r.out), "Converted 2 sprites")) << r.out;
    }

    // The question names the output path.
    put("q/a.s16", GOOD);
    put("q/out/a.c16", OLD);
    const ProcessResult asked = convert({"C16", "q/a.s16", "-o", "q/out"}, "n\n");
    EXPECT_NE(asked.out.find(at("q/out/a.c16") + "?\r\n\t[y]es, [n]o, [a]ll overwrite all, [x] overwrite none: \n"),
              std::string::npos)
        << asked.out;
    EXPECT_TRUE(hasLine(outputLines(asked.out), "Skipping file..."));

    // Both switches: refused before anything is converted.
    const ProcessResult both = convert({"C16", "q/a.s16", "-o", "q/both", "-f", "-x"});
    EXPECT_EQ(both.exitStatus, 1);
    EXPECT_NE(both.out.find("Cannot set overwrite none. Overwrite existing is already set"), std::string::npos)
        << both.out;
    EXPECT_FALSE(exists("q/both"));
}

// One file among good ones that fails: corrupt, or ending while it is read.
// With -e its 3001 line names it and says why, the others are converted,
// the summary and a failure status; without -e the run stops at it and later
// files are not touched.
TEST_F(ConvertTest, FailedFile) {
    put("a.s16", GOOD);
    put("c.s16", GOOD);
    const std::optional<std::string> early = fileThatEndsEarly();

    struct Case {
        std::string label;
        std::function<void()> makeBad;
        std::string error;  // after " with error: "; empty: any
    };
    std::vector<Case> cases = {{"corrupt", [&] { put("bad.s16", CORRUPT); }, ""}};
    if (early) {
        cases.push_back({"ending while it is read", [&] { fs::create_symlink(*early, at("bad.s16")); },
                         endedEarlyMessage(*early)});
    } else {
        ADD_FAILURE() << "this system has no file whose size says more than it holds";
    }
    const std::string failedLine = "Error: 3001: Failed to convert bad.s16 to C16 sprite format with error: ";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(at("bad.s16"));
        fs::remove_all(at("ignoring"));
        fs::remove_all(at("stopping"));
        c.makeBad();

        const ProcessResult ignoring = convert({"C16", "a.s16", "bad.s16", "c.s16", "-e", "-p", "-o", "ignoring"});
        EXPECT_EQ(ignoring.exitStatus, 1);
        const std::vector<std::string> lines = outputLines(ignoring.out);
        ASSERT_EQ(lines.size(), 7u) << ignoring.out;
        EXPECT_EQ(lines[0], "Converting 3 sprites to C16 format");
        EXPECT_EQ(lines[1], "Converting Sprite 1/3: a.s16");
        if (c.error.empty()) {
            EXPECT_EQ(lines[2].rfind(failedLine, 0), 0u) << lines[2];
        } else {
            EXPECT_EQ(lines[2], failedLine + c.error);
        }
        EXPECT_EQ(lines[3], "Converting Sprite 3/3: c.s16");
        EXPECT_EQ(lines[4], "Error 1: Failed to convert (1/3) files:");
        EXPECT_EQ(lines[5], "\t -" + at("bad.s16"));
        EXPECT_EQ(lines[6], "**press enter to exit**");
        EXPECT_TRUE(exists("ignoring/a.c16"));
        EXPECT_FALSE(exists("ignoring/bad.c16"));
        EXPECT_TRUE(exists("ignoring/c.c16"));

        const ProcessResult stopping = convert({"C16", "a.s16", "bad.s16", "c.s16", "-o", "stopping"});
        EXPECT_EQ(stopping.exitStatus, 1);
        EXPECT_EQ(countOf(stopping.out, failedLine + c.error), 1u) << stopping.out;
        EXPECT_EQ(outputLines(stopping.out).back(), "**press enter to exit**");
        EXPECT_EQ(countOf(stopping.out, "Converted "), 0u);
        EXPECT_TRUE(exists("stopping/a.c16"));
        EXPECT_FALSE(exists("stopping/c.c16"));
    }
}

// The console lines of a run: --progress adds one line per converted file
// (a copied file has none, so numbers may skip), --quiet keeps only the
// closing count.
TEST_F(ConvertTest, QuietAndProgressLines) {
    put("a.s16", GOOD);
    put("b.c16", c16File(3, {PICTURE}));
    put("c.s16", GOOD);
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {{},
         {"Converting 3 sprites to C16 format", "Converted 3 sprites"}},
        {{"-p"},
         {"Converting 3 sprites to C16 format", "Converting Sprite 1/3: a.s16", "Converting Sprite 3/3: c.s16",
          "Converted 3 sprites"}},
        {{"-q", "-p"}, {"Converted 3 sprites"}},
        {{"--quiet"}, {"Converted 3 sprites"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"C16", "a.s16", "b.c16", "c.s16", "-f"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const ProcessResult r = convert(arguments);
        EXPECT_EQ(r.exitStatus, 0);
        EXPECT_EQ(outputLines(r.out), c.lines) << r.out;
    }
}

// Inputs whose outputs would share a name end the run before anything is
// written.
TEST_F(ConvertTest, NameClashes) {
    put("a.spr", sprFile({{1, 1, {40}}}));
    put("sub/A.s16", GOOD);
    put("b.s16", GOOD);
    const ProcessResult r = convert({"C16", "a.spr", "sub/A.s16", "b.s16"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(outputLines(r.out),
              (std::vector<std::string>{"Conflicting output sprite file names found in files list: ", "\t-a",
                                        "\t\t" + at("a.spr"), "\t\t" + at("sub/A.s16"), "**press enter to exit**"}));
    EXPECT_FALSE(exists("a.c16"));
    EXPECT_FALSE(exists("b.c16"));
}

// Problems of the run as a whole: each reported once, with a failure status.
TEST_F(ConvertTest, RunErrors) {
    put("empty/notes.txt", {'x'});
    put("a.s16", GOOD);
    put("file", {'x'});
    struct Case {
        std::vector<std::string> arguments;
        std::string firstLine;
        bool pause;
    };
    const std::vector<Case> cases = {
        {{"C16", "missing.s16"}, "Error 1008: Failed to locate files:", true},
        {{"C16", "nothing*.s16"}, "Error 1008: Failed to glob any files with: ", true},
        {{"C16", "empty"}, "Error 1001: No valid sprites found", true},
        {{"C16", "a.s16", "-o", "file"},
         "Failed to convert sprites; NotADirectoryException: Output path is not a directory; Path: <" + at("file") +
             "/>",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firstLine);
        const ProcessResult r = convert(c.arguments);
        EXPECT_EQ(r.exitStatus, 1);
        const std::vector<std::string> lines = outputLines(r.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], c.firstLine) << r.out;
        EXPECT_EQ(lines.back() == "**press enter to exit**", c.pause) << r.out;
        EXPECT_EQ(countOf(r.out, "Converted "), 0u);
    }
    EXPECT_FALSE(exists("a.c16"));
}

// Each output is written to a temporary file with a random name beside it
// and renamed into place: files named like another run's temporary files
// are left alone (a run removes only its own), a link at the output is
// replaced (its target untouched), a replaced output keeps its permission
// bits, and no temporary file stays behind, not even after a failed rename
// (checked after every test).
TEST_F(ConvertTest, TemporaryFilesBesideTheOutputs) {
    put("a.s16", GOOD);
    put("b.s16", GOOD);
    put("out/.$a.c16", {'s', 't', 'a', 'l', 'e'});
    put("elsewhere.txt", {'k', 'e', 'e', 'p'});
    fs::create_symlink(at("elsewhere.txt"), at("out/.$b.c16"));
    fs::create_symlink(at("elsewhere.txt"), at("out/a.c16"));
    put("out/b.c16", OLD);
    ::chmod(at("out/b.c16").c_str(), 0640);

    const ProcessResult r = convert({"C16", "a.s16", "b.s16", "-o", "out", "-f"});
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_EQ(decode(SpriteType::C16, get("out/a.c16")), decode(SpriteType::S16, GOOD));
    EXPECT_EQ(decode(SpriteType::C16, get("out/b.c16")), decode(SpriteType::S16, GOOD));
    EXPECT_EQ(get("elsewhere.txt"), (Bytes{'k', 'e', 'e', 'p'}));
    EXPECT_EQ(get("out/.$a.c16"), (Bytes{'s', 't', 'a', 'l', 'e'}));
    EXPECT_TRUE(fs::is_symlink(at("out/.$b.c16")));
    EXPECT_FALSE(fs::is_symlink(at("out/a.c16")));
    EXPECT_FALSE(fs::is_symlink(at("out/b.c16")));
    // A replaced output keeps its permissions.
    EXPECT_EQ(fs::status(at("out/b.c16")).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // A folder where an output should go: that file fails, and without -e
    // the run stops there.
    fs::create_directories(at("blocked/a.c16"));
    const ProcessResult blocked = convert({"C16", "a.s16", "b.s16", "-o", "blocked", "-f"});
    EXPECT_EQ(blocked.exitStatus, 1);
    const std::vector<std::string> lines = outputLines(blocked.out);
    EXPECT_TRUE(hasLine(lines, "Failed to write file to path " + at("blocked/a.c16") + "; Is a directory"))
        << blocked.out;
    EXPECT_TRUE(hasLine(lines, "Error: 1005: Failed to write sprite a.s16 to '" + at("blocked/a.c16") + "' "))
        << blocked.out;
    EXPECT_FALSE(exists("blocked/b.c16"));

    const ProcessResult ignoring = convert({"C16", "a.s16", "b.s16", "-o", "blocked", "-f", "-e"});
    EXPECT_EQ(ignoring.exitStatus, 1);
    EXPECT_TRUE(hasLine(outputLines(ignoring.out), "Error 1: Failed to convert (1/2) files:")) << ignoring.out;
    EXPECT_TRUE(exists("blocked/b.c16"));
}
