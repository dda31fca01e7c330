/*
 * Runs the built Rododiru program as a child process and checks its exit status, its standard
 * output and the files it leaves behind. The cases cover help screens, parser errors, malformed
 * tints, failures the commands do not foresee, overwrite questions and files that fail. The run
 * helper starts each child in a fresh temporary directory with a 60-second timeout. Tests that
 * need prepared input files build their own TempDir and ProcessOptions, because run's directory
 * exists only for that call. Output is split into lines and compared either exactly, by prefix, or
 * through logged, depending on the test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/image/ImageCodec.h"
#include "support/Bitmaps.h"
#include "support/Files.h"
#include "support/RunProcess.h"
#include "support/SpriteFiles.h"

using ziredoro::test::entriesOf;
using ziredoro::test::logged;
using ziredoro::test::readBytes;
using ziredoro::test::ProcessOptions;
using ziredoro::test::ProcessResult;
using ziredoro::test::runProcess;
using ziredoro::test::splitLines;
using ziredoro::test::StdinMode;
using ziredoro::test::TempDir;
using ziredoro::test::writeBytes;

namespace {

// Reads the expected help text from the source tree in binary mode, so line endings are compared
// byte for byte with the program's output.
std::string golden(const std::string& name) {
    std::ifstream in(std::string(RODODIRU_SOURCE_DIR) + "/tests/dededidid/sprite/cli/golden/" + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The TempDir is created inside this call, so every run starts in an empty working directory that
// is removed afterwards. The 60-second timeout stops a child that hangs, and callers then check
// timedOut.
ProcessResult run(const std::vector<std::string>& arguments, const std::string& input = "",
                  StdinMode mode = StdinMode::Bytes) {
    TempDir work;
    ProcessOptions options;
    options.program = RODODIRU_BIN;
    options.arguments = arguments;
    options.stdinBytes = input;
    options.stdinMode = mode;
    options.workingDirectory = work.path();
    options.timeout = std::chrono::seconds(60);
    return runProcess(options);
}

// Builds a label for failure messages only: words are joined by single spaces with no leading
// space, so {"parse", "-h"} gives "parse -h".
std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

}  // namespace

// Help given before any subcommand, even when a subcommand follows it, prints the main usage. Help
// given after a subcommand prints that subcommand's usage, even where an option value would go (-o
// -h) or ahead of other options that are never checked. Every case must exit with status 0 and
// write nothing to stderr.
TEST(EndToEndTest, HelpScreensAreTheGoldenFiles) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--help"}, "main_usage.txt"},
        {{"-h"}, "main_usage.txt"},
        {{"--help", "parse"}, "main_usage.txt"},
        {{"parse", "--help"}, "parse_usage.txt"},
        {{"parse", "a.spr", "-o", "-h"}, "parse_usage.txt"},  // help where a value would be
        {{"compile", "-h"}, "compile_usage.txt"},
        {{"compile", "C16", "--help", "--expect", "x"}, "compile_usage.txt"},
        {{"convert-sprite", "--help"}, "convert_sprite_usage.txt"},
    };
    for (const auto& [arguments, file] : cases) {
        const ProcessResult r = run(arguments);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitStatus, 0) << joined(arguments);
        EXPECT_EQ(r.out, golden(file)) << joined(arguments);
        EXPECT_EQ(r.err, "");
    }
}

// An empty argument list is not an error: the program exits with status 0 and prints nothing.
TEST(EndToEndTest, NoArgumentsDoNothing) {
    const ProcessResult r = run({});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, "");
}

// Errors of the parser: the message, then the usage of the parser where it
// arose, and status 127.
TEST(EndToEndTest, ParserErrors) {
    // usageLine is the first line of the usage text that must follow the message.
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
        std::string usageLine;
    };
    // First usage line for the top level and for each of the three subcommands; which one is
    // expected shows which parser raised the error.
    const std::string main = "Usage: Rododiru options_list";
    const std::string parse = "Usage: Rododiru parse options_list";
    const std::string compile = "Usage: Rododiru compile options_list";
    const std::string convert = "Usage: Rododiru convert-sprite options_list";
    // 2147483648 is one past the largest 32-bit signed integer, so it is rejected as an integer
    // just like "3x" or "1.5". A repeated flag counts as a second value even when its short and
    // long forms are mixed.
    const std::vector<Case> cases = {
        {{"frobnicate"}, "Too many arguments! Couldn't process argument frobnicate!", main},
        {{"/abs/photo.jpg"}, "Too many arguments! Couldn't process argument /abs/photo.jpg!", main},
        // A folder that is not there makes pictures beside it no drop.
        {{"/abs/walk00.png", "/abs/gone"}, "Too many arguments! Couldn't process argument /abs/walk00.png!", main},
        {{"--frobnicate"}, "Unknown option --frobnicate", main},
        {{"parse"}, "Value for argument File name should be always provided in command line.", parse},
        {{"parse", "--progress", "-b"}, "Value for argument File name should be always provided in command line.", parse},
        {{"compile"}, "Value for argument type should be always provided in command line.", compile},
        {{"compile", "C16"}, "Value for argument Output should be always provided in command line.", compile},
        {{"compile", "C16", "out"}, "Value for argument images should be always provided in command line.", compile},
        {{"convert-sprite", "C16"}, "Value for argument files should be always provided in command line.", convert},
        {{"parse", "-n", "3x", "a.spr"}, "Option number-padding is expected to be integer number. 3x is provided.", parse},
        {{"parse", "--swap", "2147483648", "a"}, "Option swap is expected to be integer number. 2147483648 is provided.", parse},
        {{"compile", "C16", "o", "a.png", "--expect", "1.5"},
         "Option expect is expected to be integer number. 1.5 is provided.", compile},
        {{"parse", "--transform-target", "C4", "a"},
         "Option transform-target is expected to be one of [C1, C2, CV, C3, DS, SM]. C4 is provided.", parse},
        {{"compile", "SPR_SET", "o", "a.png"},
         "Option type is expected to be one of [SPR, SPR_SET, S16, C16, BLK, PHOTO_ALBUM]. SPR_SET is provided.", compile},
        {{"convert-sprite", "-c", "556", "C16", "a"},
         "Option encoding is expected to be one of [555, 565]. 556 is provided.", convert},
        {{"parse", "--progress", "--progress", "a"}, "Try to provide more than one value for progress.", parse},
        {{"convert-sprite", "-f", "--force", "C16", "a"}, "Try to provide more than one value for force.", convert},
        {{"parse", "-o", "x", "--output", "y", "a"}, "Try to provide more than one value for output.", parse},
        {{"parse", "a", "-o"}, "No value for option --output", parse},
    };
    for (const Case& c : cases) {
        const ProcessResult r = run(c.arguments);
        const std::vector<std::string> lines = splitLines(r.out);
        EXPECT_FALSE(r.timedOut) << joined(c.arguments);
        EXPECT_EQ(r.exitStatus, 127) << joined(c.arguments);
        // ASSERT rather than EXPECT, so that lines[1] is never read when the output has fewer than
        // two lines.
        ASSERT_GE(lines.size(), 2u) << joined(c.arguments);
        EXPECT_EQ(lines[0], c.message) << joined(c.arguments);
        EXPECT_EQ(lines[1], c.usageLine) << joined(c.arguments);
        EXPECT_EQ(r.out.substr(r.out.size() - 2), "\n\n");  // the usage is followed by a line break
    }
}

// A malformed tint is an error request (3004) raised while the command line
// is read: its message, the closing pause, status 1, and no command runs.
TEST(EndToEndTest, TintErrors) {
    // Each tint fails in a different way: too few parts, a part that is not a number, and a value
    // above 255. Each case gets its own message.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"parse", "--tint", "1:2", "a.spr"}, "Invalid tint argument. Expected format: r:g:b; For: 1:2"},
        {{"compile", "C16", "o", "--tint", "1:a:3", "a.png"}, "Invalid tint argument; Values are expected to be integers"},
        {{"convert-sprite", "--tint", "1:2:256", "S16", "a.c16"},
         "Invalid tint argument. Values are expected to be integers 0..255; 128 = no change"},
    };
    for (const auto& [arguments, message] : cases) {
        // The closing pause must end both on immediate end of input and on a typed line break
        // (CRLF). The result must be the same either way.
        for (const std::string& input : {std::string(""), std::string("\r\n")}) {
            const ProcessResult r = run(arguments, input);
            EXPECT_FALSE(r.timedOut);
            EXPECT_EQ(r.exitStatus, 1) << joined(arguments);
            // Exactly two lines must appear, the message and the pause, which shows that no
            // command ran after the error.
            EXPECT_EQ(splitLines(r.out), (std::vector<std::string>{logged(message), "**press enter to exit**"}))
                << joined(arguments);
        }
    }
}

// Failures the commands do not foresee end them with the failure's kind and
// message and no closing pause, which only an error the command reports
// itself gets: both overwrite answers at once (refused by the options'
// setter), a malformed pattern and a search from the root.
TEST(EndToEndTest, UnforeseenFailuresEndWithoutTheClosingPause) {
    // Giving both -f and -x is refused while the command runs, not while the command line is
    // parsed.
    const std::string BOTH = "Exception: Cannot set overwrite none. Overwrite existing is already set";
    // Only a prefix of each message is checked, since the text after it may vary. convert-sprite
    // additionally prefixes its own "Failed to convert sprites; ".
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"compile", "S16", "walker.s16", "-f", "-x", "walker.png"}, BOTH},
        {{"convert-sprite", "C16", "-f", "-x", "walker.s16"}, BOTH},
        {{"parse", "zz[.spr"}, "IOException: Invalid glob pattern: "},
        {{"compile", "S16", "walker.s16", "zz[.png"}, "IOException: Invalid glob pattern: "},
        {{"convert-sprite", "C16", "zz[.s16"}, "Failed to convert sprites; IOException: Invalid glob pattern: "},
        {{"parse", "/../*.spr"}, "IOException: Cannot search from root path: /../"},
        {{"compile", "S16", "walker.s16", "/../*.png"}, "IOException: Cannot search from root path: /../"},
        {{"convert-sprite", "C16", "/../*.s16"}, "Failed to convert sprites; IOException: Cannot search from root path: /../"},
    };
    for (const auto& [arguments, message] : cases) {
        const ProcessResult r = run(arguments);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitStatus, 1) << joined(arguments);
        const std::vector<std::string> lines = splitLines(r.out);
        // Exactly one line is allowed, so any pause line or further output fails the case.
        ASSERT_EQ(lines.size(), 1u) << joined(arguments) << "\n" << r.out;
        EXPECT_EQ(lines[0].substr(0, message.size()), message) << joined(arguments);
    }
}

TEST(EndToEndTest, ClosingPausePassesOnABrokenInput) {
    // ReadError makes reading standard input fail. The pause must still end, and the output must
    // match the empty-input case.
    const ProcessResult r = run({"parse", "--tint", "1", "a"}, "", StdinMode::ReadError);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(splitLines(r.out),
              (std::vector<std::string>{logged("Invalid tint argument. Expected format: r:g:b; For: 1"),
                                        "**press enter to exit**"}));
}

// A folder at the output's name is no output to ask about: compile and
// convert-sprite refuse it before any question, whatever -f, -x or the
// answer would say, leave it as it is, and fail as a failed file does.
TEST(EndToEndTest, FolderAtTheOutputsNameIsRefusedWithoutAsking) {
    // Each line in lines may contain {path}, which is replaced by the folder's absolute path
    // before the comparison.
    struct Command {
        std::vector<std::string> arguments;
        std::string input;
        std::vector<std::string> lines;  // {path}: the folder's path
    };
    const std::vector<Command> commands = {
        {{"compile", "C16", "walker", "walker.png"}, "walker.png",
         {"Failed to move compiled sprite into place; Write failed. File <{path}> is a directory"}},
        {{"convert-sprite", "C16", "walker.s16"}, "walker.s16",
         {"Failed to write file to path {path}; Is a directory",
          "Error: 1005: Failed to write sprite walker.s16 to '{path}' "}},
    };
    // The four ways the overwrite question could otherwise be settled: a typed yes, end of input,
    // forced overwrite and forced skip.
    struct Answer {
        const char* what;
        std::vector<std::string> flags;
        std::string input;
    };
    const std::vector<Answer> answers = {
        {"yes typed", {}, "y\n"},
        {"end of input", {}, ""},
        {"-f", {"-f"}, ""},
        {"-x", {"-x"}, ""},
    };
    // Contents of a file placed inside the folder, used afterwards to prove the folder was left
    // untouched.
    const std::vector<std::uint8_t> kept = {'k', 'e', 'e', 'p'};
    for (const Command& command : commands) {
        for (const Answer& answer : answers) {
            SCOPED_TRACE(command.arguments.front() + ", " + answer.what);
            TempDir work;
            // compile reads a PNG and convert-sprite reads an S16, so the input file that gets
            // written depends on the command.
            if (command.input == "walker.png") {
                writeBytes(work / command.input,
                           ziredoro::platform::image::encodePng(
                               ziredoro::test::filled(2, 2, ziredoro::platform::packRgba(248, 0, 0, 255))));
            } else {
                writeBytes(work / command.input, ziredoro::test::sprites::s16File(1, {{2, 1, {0xF800, 0x001F}}}));
            }
            // Writing keep.txt also creates the folder walker.c16, which sits where both commands
            // would write their output.
            writeBytes(work / "walker.c16/keep.txt", kept);
            ProcessOptions options;
            options.program = RODODIRU_BIN;
            options.arguments = command.arguments;
            // The answer's flags are appended after the command's own arguments.
            options.arguments.insert(options.arguments.end(), answer.flags.begin(), answer.flags.end());
            options.stdinBytes = answer.input;
            options.workingDirectory = work.path();
            const ProcessResult r = runProcess(options);
            EXPECT_FALSE(r.timedOut);
            EXPECT_EQ(r.exitStatus, 1) << r.out;
            const std::vector<std::string> lines = splitLines(r.out);
            for (std::string line : command.lines) {
                // Replaces every {path}, because one line may contain several; 6 is the length of
                // "{path}".
                for (std::size_t at; (at = line.find("{path}")) != std::string::npos;) {
                    line.replace(at, 6, work / "walker.c16");
                }
                EXPECT_TRUE(ziredoro::test::hasLine(lines, logged(line))) << line << "\n" << r.out;
            }
            // "[y]es" belongs to the overwrite prompt, so its absence shows that no question was
            // asked.
            EXPECT_EQ(r.out.find("[y]es"), std::string::npos) << r.out;
            EXPECT_FALSE(ziredoro::test::hasLine(lines, logged("Skipping file..."))) << r.out;
            EXPECT_FALSE(ziredoro::test::hasLine(lines, logged("Overwriting file..."))) << r.out;
            EXPECT_EQ(lines.empty() ? "" : lines.back(), "**press enter to exit**") << r.out;
            // The expected names are sorted before being compared with the directory listing.
            // Exactly the input and the folder must remain.
            std::vector<std::string> entries = {command.input, "walker.c16"};
            std::sort(entries.begin(), entries.end());
            EXPECT_EQ(entriesOf(work.path()), entries);  // no temporary file left
            EXPECT_EQ(entriesOf(work / "walker.c16"), std::vector<std::string>{"keep.txt"});
            EXPECT_EQ(readBytes(work / "walker.c16/keep.txt"), kept);
        }
    }
}

// A console that cannot be read while a command asks its overwrite question
// is the runner's illegal-state ending, whichever command asked: "Hmmn... "
// and the message, "Press enter key to exit", status 1; the existing output
// is left as it was.
TEST(EndToEndTest, QuestionOnAConsoleThatCannotBeRead) {
    // output names an existing file, and its presence is what makes the command ask whether to
    // replace it.
    struct Case {
        std::vector<std::string> arguments;
        std::string input;   // file the command reads
        std::string output;  // existing file the command would replace
    };
    // compile's output "walk" is expected to become walk.c16, and convert-sprite turns a.s16 into
    // a.c16.
    const std::vector<Case> cases = {
        {{"compile", "C16", "walk", "a.png"}, "a.png", "walk.c16"},
        {{"convert-sprite", "C16", "a.s16"}, "a.s16", "a.c16"},
    };
    const std::vector<std::uint8_t> old = {'o', 'l', 'd'};
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.arguments));
        TempDir work;
        if (c.input == "a.png") {
            writeBytes(work / c.input, ziredoro::platform::image::encodePng(
                                           ziredoro::test::filled(2, 2, ziredoro::platform::packRgba(248, 0, 0, 255))));
        } else {
            writeBytes(work / c.input, ziredoro::test::sprites::s16File(1, {{2, 1, {0xF800, 0x001F}}}));
        }
        writeBytes(work / c.output, old);
        ProcessOptions options;
        options.program = RODODIRU_BIN;
        options.arguments = c.arguments;
        // Reading standard input fails, so the overwrite answer cannot be read.
        options.stdinMode = StdinMode::ReadError;
        options.workingDirectory = work.path();
        const ProcessResult r = runProcess(options);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitStatus, 1) << r.out;
        const std::vector<std::string> lines = splitLines(r.out);
        ASSERT_GE(lines.size(), 2u) << r.out;
        // The failure message and the runner's own prompt must be the last two lines, whatever was
        // printed before them.
        EXPECT_EQ(lines[lines.size() - 2], logged("Hmmn... Failed to read from standard input")) << r.out;
        EXPECT_EQ(lines.back(), "Press enter key to exit") << r.out;
        EXPECT_EQ(readBytes(work / c.output), old);
        std::vector<std::string> files = {c.input, c.output};
        std::sort(files.begin(), files.end());
        EXPECT_EQ(entriesOf(work.path()), files);  // no temporary file left
    }
}

namespace {

// A 565 S16 of one side x side frame of noisy pixels, which no PNG
// compresses much.
std::vector<std::uint8_t> noisySprite(std::int32_t side) {
    // A linear congruential generator with the fixed seed 12345 produces the same bytes on every
    // run. Each value is 1 + x % 0xFFFF, so it lies in 1..65535 and is never zero.
    ziredoro::test::sprites::RawFrame frame{side, side, {}};
    std::uint32_t state = 12345;
    for (std::int32_t i = 0; i < side * side; ++i) {
        state = state * 1664525u + 1013904223u;
        frame.values.push_back(1 + (state >> 16) % 0xFFFF);
    }
    return ziredoro::test::sprites::s16File(1, {frame});
}

}  // namespace

// A file that fails in parse, however it fails, ends the run with status 1
// and without the closing pause, as the other files are still written; a
// failed file ends compile and convert-sprite with the pause.
TEST(EndToEndTest, AFailedFileEndsParseWithoutThePauseAndTheOtherCommandsWithIt) {
    // wrapper holds a single prlimit option. paused records whether the last line must be the
    // closing pause.
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::vector<std::string> wrapper;  // prlimit and its limit, or nothing
        std::string message;               // a part of what it says
        bool paused;
    };
#if defined(RODODIRU_ADDRESS_SANITIZER)
    // Address-sanitized, a program cannot start under an address-space limit.
    const std::string limitedProgram = RODODIRU_USER_BUILD_BIN;
#else
    // limitedProgram is used only when the run goes through prlimit.
    const std::string limitedProgram = RODODIRU_BIN;
#endif
    // The folder taken/walker-00.png blocks the frame file that parse would write there. --fsize
    // limits written file size to 20000 bytes for the 200x200 noisy frame, and --as limits the
    // address space for the 2000x2000 frame of garden.s16.
    const std::vector<Case> cases = {
        {"a damaged sprite", {"parse", "broken.s16", "walker.s16", "-o", "out"}, {}, "Error 1008: Failed to parse", false},
        {"a folder at a frame's name", {"parse", "walker.s16", "-o", "taken"}, {}, "is a directory", false},
        {"a frame past the file-size limit", {"parse", "walker.s16", "-o", "out"}, {"--fsize=20000"}, "File too large",
         false},
        {"out of memory", {"parse", "garden.s16", "-o", "out"}, {"--as=60000000"}, "out of memory", false},
        {"a damaged picture in compile", {"compile", "S16", "walker", "broken.png"}, {}, "Error 1008: Failed to load",
         true},
        {"a damaged sprite in convert-sprite", {"convert-sprite", "C16", "broken.s16", "-o", "out"}, {},
         "Error: 3001: Failed to convert", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir work;
        // broken.s16 keeps only the first 40 bytes of a 20x20 sprite. broken.png holds just four
        // bytes of a PNG signature.
        writeBytes(work / "walker.s16", noisySprite(200));
        writeBytes(work / "garden.s16", noisySprite(2000));
        const std::vector<std::uint8_t> whole = noisySprite(20);
        writeBytes(work / "broken.s16", std::vector<std::uint8_t>(whole.begin(), whole.begin() + 40));
        writeBytes(work / "broken.png", std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'});
        // Creates a directory named like the first frame parse would write into taken, for the
        // folder case.
        std::filesystem::create_directories(work / "taken/walker-00.png");

        ProcessOptions options;
        // With a wrapper, the argument list becomes, for example, prlimit --fsize=20000 followed
        // by the program path and then the command's arguments.
        options.program = c.wrapper.empty() ? RODODIRU_BIN : "/usr/bin/prlimit";
        if (!c.wrapper.empty()) options.arguments = {c.wrapper.front(), limitedProgram};
        options.arguments.insert(options.arguments.end(), c.arguments.begin(), c.arguments.end());
        options.workingDirectory = work.path();
        const ProcessResult r = runProcess(options);
        const std::vector<std::string> lines = splitLines(r.out);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
        ASSERT_FALSE(lines.empty());
        // The message may appear anywhere in the output, since parse keeps writing the other files
        // after a failure.
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        // The pause line must be last exactly when the case says it should be: never for parse,
        // always for compile and convert-sprite.
        EXPECT_EQ(lines.back() == "**press enter to exit**", c.paused) << r.out;
    }
}
