// File names are outside text: whatever bytes a name holds, the lines that
// show it must not steer the console. Control characters come out as
// escapes ("\x1b"), so nothing in a name can clear the screen, move the
// cursor or start a line of its own, in a pipe as on a terminal; ordinary
// names, wide characters and tabs come out as they are. The same holds for
// any word of the command line an error shows back (a name typed where the
// command or an option value belongs).

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dededidid/sprite/cli/OutputFixtures.h"
#include "support/Files.h"
#include "support/RunProcess.h"
#include "support/SpriteFiles.h"

using ziredoro::test::ProcessResult;
using ziredoro::test::runProgram;
using ziredoro::test::splitLines;
using ziredoro::test::TempDir;
using ziredoro::test::writeBytes;
using ziredoro::test::outputs::writePng;
namespace sprites = ziredoro::test::sprites;

namespace {

struct Name {
    const char* label;
    std::string raw;     // the bytes of the file name, extension aside
    std::string shown;   // how every line shows it
    bool bracket;        // holds '[', which makes a typed input a pattern
};

const std::vector<Name> NAMES = {
    {"a sequence that clears the screen", "clr\x1b[2J\x1b[Hx", "clr\\x1b[2J\\x1b[Hx", true},
    {"cursor moves without a bracket", "up\x1b" "M\x1b" "7x", "up\\x1bM\\x1b7x", false},
    {"a line feed that would start a line of its own", "nl\nError 1008: fake", "nl\\x0aError 1008: fake", false},
    {"a carriage return that would go back over the line", "cr\rback", "cr\\x0dback", false},
    {"bell and delete", "bell\x07\x7f", "bell\\x07\\x7f", false},
    {"a C1 control (the one-character CSI)", "c1\xC2\x9B" "2J", "c1\\u009b2J", false},
    {"bytes that are not UTF-8 (a raw 8-bit CSI)", "raw\xFF\x9B" "2J", "raw\\xff\\x9b2J", false},
    {"wide and accented characters stay", "\xE7\x82\x8E\xC3\xA9", "\xE7\x82\x8E\xC3\xA9", false},
    {"a tab stays", "walker\tleft", "walker\tleft", false},
};

// Every byte a console may get: text in UTF-8 without control characters,
// but for line feeds, tabs and a carriage return right before a line feed
// (the questions' own line ends). Answers what breaks this, or "".
std::string consoleTextFault(const std::string& out) {
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto b = static_cast<unsigned char>(out[i]);
        if (b == '\n' || b == '\t') continue;
        if (b == '\r' && i + 1 < out.size() && out[i + 1] == '\n') continue;
        if (b < 0x20 || b == 0x7F) return "control byte " + std::to_string(b) + " at " + std::to_string(i);
        if (b < 0x80) continue;
        std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
        if (length == 0 || b > 0xF4 || i + length > out.size()) return "not UTF-8 at " + std::to_string(i);
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(out[i + k]) & 0xC0) != 0x80) return "not UTF-8 at " + std::to_string(i);
        }
        if (b == 0xC2 && static_cast<unsigned char>(out[i + 1]) < 0xA0) return "C1 control at " + std::to_string(i);
        i += length - 1;
    }
    return "";
}

// A place where the program shows a file's name: how to make it show it,
// the line it shows ("{dir}" the working folder, "{name}" the shown name)
// and pieces of other lines the same run shows it in. A `typed` place takes
// the name as typed, where a '[' would make a pattern of it.
struct Place {
    const char* label;
    bool typed;
    // Makes the files for the raw name in `dir`; answers the arguments, none
    // when this system cannot make them.
    std::vector<std::string> (*setUp)(const std::string& dir, const std::string& raw);
    std::string input;
    std::string expected;
    std::vector<std::string> alsoShown = {};
};

sprites::Bytes goodSprite() {
    return sprites::sprFile({sprites::RawFrame::filled(3, 2, 10), sprites::RawFrame::filled(2, 2, 11)});
}

sprites::Bytes brokenSprite() {
    sprites::Bytes bytes = goodSprite();
    bytes.resize(bytes.size() - 3);  // the last frame's pixels end early
    return bytes;
}

const std::vector<Place> PLACES = {
    {"a failed sprite of a folder", false,
     [](const std::string& dir, const std::string& raw) -> std::vector<std::string> {
         writeBytes(dir + "/in/" + raw + ".spr", brokenSprite());
         return {"parse", "in", "-o", "out"};
     },
     "", "Error 1008: Failed to parse '{dir}/in/{name}.spr'; "},
    {"a parsed sprite of a folder", false,
     [](const std::string& dir, const std::string& raw) -> std::vector<std::string> {
         writeBytes(dir + "/in/" + raw + ".spr", goodSprite());
         return {"parse", "in", "-o", "out"};
     },
     "", "Parsed all images in sprite {name}.spr"},
    {"a missing input", true,
     [](const std::string&, const std::string& raw) -> std::vector<std::string> {
         return {"parse", raw + ".spr", "-o", "out"};
     },
     "", "\t- {dir}/{name}.spr "},
    {"a written sprite", false,
     [](const std::string& dir, const std::string& raw) -> std::vector<std::string> {
         writePng(dir + "/frame.png", 4, 60);
         return {"compile", "S16", raw + ".s16", "frame.png"};
     },
     "", "Wrote S16 sprite to {dir}/{name}.s16"},
    {"the overwrite question", false,
     [](const std::string& dir, const std::string& raw) -> std::vector<std::string> {
         writePng(dir + "/frame.png", 4, 60);
         writeBytes(dir + "/" + raw + ".s16", {1, 2, 3});
         return {"compile", "S16", raw + ".s16", "frame.png"};
     },
     "n\n", "{dir}/{name}.s16?\r"},
    {"a sprite that fails to convert", true,
     [](const std::string& dir, const std::string& raw) -> std::vector<std::string> {
         writeBytes(dir + "/" + raw + ".spr", brokenSprite());
         return {"convert-sprite", "C16", raw + ".spr", "-o", "out"};
     },
     "", "Error: 3001: Failed to convert {name}.spr to C16 sprite format with error: "},
    {"the failure list at the end of convert-sprite", true,
     [](const std::string& dir, const std::string& raw) -> std::vector<std::string> {
         writeBytes(dir + "/" + raw + ".spr", brokenSprite());
         writeBytes(dir + "/walker.spr", goodSprite());
         return {"convert-sprite", "C16", raw + ".spr", "walker.spr", "-e", "-o", "out"};
     },
     "", "\t -{dir}/{name}.spr"},
    {"an argument the command line cannot take", false,
     [](const std::string&, const std::string& raw) -> std::vector<std::string> { return {"frob-" + raw}; },
     "", "Too many arguments! Couldn't process argument frob-{name}!"},
    {"an option value that is not a number", false,
     [](const std::string& dir, const std::string& raw) -> std::vector<std::string> {
         writeBytes(dir + "/walker.spr", goodSprite());
         return {"parse", "walker.spr", "-n", raw};
     },
     "", "Option number-padding is expected to be integer number. {name} is provided."},
    {"a sprite type that is not one of the choices", false,
     [](const std::string& dir, const std::string& raw) -> std::vector<std::string> {
         writePng(dir + "/frame.png", 4, 60);
         return {"compile", raw, "walker.s16", "frame.png"};
     },
     "",
     "Option type is expected to be one of [SPR, SPR_SET, S16, C16, BLK, PHOTO_ALBUM]. {name} is provided."},
    {"conversion progress", true,
     [](const std::string& dir, const std::string& raw) -> std::vector<std::string> {
         writeBytes(dir + "/" + raw + ".spr", goodSprite());
         return {"convert-sprite", "C16", raw + ".spr", "-o", "out", "--progress"};
     },
     "", "Converting Sprite 1/1: {name}.spr"},
    {"a tint that is not three values", false,
     [](const std::string& dir, const std::string& raw) -> std::vector<std::string> {
         writeBytes(dir + "/walker.spr", goodSprite());
         return {"convert-sprite", "C16", "walker.spr", "--tint", raw, "-o", "out"};
     },
     "", "Invalid tint argument. Expected format: r:g:b; For: {name}"},
    {"the debug lines of a pattern below a named folder", true,
     [](const std::string& dir, const std::string& raw) -> std::vector<std::string> {
         writeBytes(dir + "/in" + raw + "/walker.spr", goodSprite());
         return {"parse", "in" + raw + "/*.spr", "--debug", "-o", "out"};
     },
     "", "Doing simple glob on {dir}/in{name}/*.spr",
     {"GlobPathsManual: Path: {dir}/in{name}; Pattern: /*.spr", ", in{name}, *.spr]"}},
    {"the debug lines of a pattern that descends below a named folder", true,
     [](const std::string& dir, const std::string& raw) -> std::vector<std::string> {
         writeBytes(dir + "/in" + raw + "/deep/walker.spr", goodSprite());
         return {"parse", "in" + raw + "/**/*.spr", "--debug", "-o", "out"};
     },
     "", "Doing complex glob on {dir}/in{name}/**/*.spr; Match: true",
     {"; GlobPattern: {dir}/in{name}/**/*.spr"}},
    {"the debug lines of a pattern that lists a named folder", true,
     [](const std::string& dir, const std::string& raw) -> std::vector<std::string> {
         writeBytes(dir + "/in" + raw + "/walker.spr", goodSprite());
         return {"parse", "in" + raw + "/*", "--debug", "-o", "out"};
     },
     "", "Globing simple {dir}/in{name}/*"},
    {"the debug lines of a pattern that walks through a named folder", false,
     [](const std::string& dir, const std::string& raw) -> std::vector<std::string> {
         writeBytes(dir + "/in/" + raw + "/deep/walker.spr", goodSprite());
         return {"parse", "in/*/*/*.spr", "--debug", "-o", "out"};
     },
     "", "Globbing single layer: {dir}/in; Child: {dir}/in/{name}",
     {"Globbing single layer: {dir}/in/{name}; Child: {dir}/in/{name}/deep"}},
    {"an image that ends while compile reads it", true,
     [](const std::string& dir, const std::string& raw) -> std::vector<std::string> {
         const std::optional<std::string> early = ziredoro::test::fileThatEndsEarly();
         if (!early) return {};
         std::filesystem::create_symlink(*early, dir + "/" + raw + ".png");
         return {"compile", "S16", "walker", raw + ".png"};
     },
     "", "Error 1008: Failed to load image '{dir}/{name}.png' with error: Failed to read all bytes; Read: "},
    {"a sprite that ends while convert-sprite reads it", true,
     [](const std::string& dir, const std::string& raw) -> std::vector<std::string> {
         const std::optional<std::string> early = ziredoro::test::fileThatEndsEarly();
         if (!early) return {};
         std::filesystem::create_symlink(*early, dir + "/" + raw + ".spr");
         return {"convert-sprite", "C16", raw + ".spr", "-o", "out"};
     },
     "", "Error: 3001: Failed to convert {name}.spr to C16 sprite format with error: Failed to read all bytes; Read: "},
};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

bool hasLineStartingWith(const std::vector<std::string>& lines, const std::string& start) {
    for (const std::string& line : lines)
        if (line.starts_with(start)) return true;
    return false;
}

bool hasLineHolding(const std::vector<std::string>& lines, const std::string& piece) {
    for (const std::string& line : lines)
        if (line.find(piece) != std::string::npos) return true;
    return false;
}

}  // namespace

// One test a place: each runs the program once for every name.
class ShownNamesTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ShownNamesTest, NoNameSteersTheConsoleWhereverItIsShown) {
    {
        const Place& place = PLACES[GetParam()];
        for (const Name& name : NAMES) {
            if (place.typed && name.bracket) continue;
            TempDir work;
            const std::vector<std::string> arguments = place.setUp(work.path(), name.raw);
            if (arguments.empty()) {
                ADD_FAILURE() << place.label << ": this system has no file to make it with";
                break;
            }
            const ProcessResult result = runProgram(work.path(), arguments, place.input);
            const std::string context = std::string(place.label) + " / " + name.label + "\n" + result.out + result.err;

            EXPECT_EQ(consoleTextFault(result.out), "") << context;
            EXPECT_EQ(consoleTextFault(result.err), "") << context;
            const std::string expected = replaced(replaced(place.expected, "{dir}", work.path()), "{name}", name.shown);
            EXPECT_TRUE(hasLineStartingWith(splitLines(result.out), expected)) << "wanted: " << expected << "\n" << context;
            for (const std::string& piece : place.alsoShown) {
                const std::string shown = replaced(replaced(piece, "{dir}", work.path()), "{name}", name.shown);
                EXPECT_TRUE(hasLineHolding(splitLines(result.out), shown)) << "wanted: " << shown << "\n" << context;
            }
            // No name makes a line of its own.
            EXPECT_FALSE(hasLineStartingWith(splitLines(result.out), "Error 1008: fake")) << context;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Places, ShownNamesTest, ::testing::Range<std::size_t>(0, PLACES.size()));
