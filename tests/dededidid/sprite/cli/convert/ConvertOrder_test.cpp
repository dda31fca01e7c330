// convert-sprite over many files: whatever is worked out ahead, the user sees
// the run in input order. Lines, questions and the failure summary come in
// the order of the files; a question is asked before its file is written; a
// failure that ends the run leaves every later file unwritten.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dededidid/sprite/cli/convert/ConvertTestSupport.h"
#include "support/Shell.h"
#include "support/Tmux.h"

using namespace ziredoro::test;
using namespace ziredoro::test::convert;

namespace {

constexpr int FILES = 40;

const std::string QUESTION_CHOICES = "\t[y]es, [n]o, [a]ll overwrite all, [x] overwrite none: ";
const std::string FINISHED = "run-finished";

std::string nameOf(int i) {
    const std::string n = std::to_string(i);
    return "f" + std::string(2 - std::min<std::size_t>(2, n.size()), '0') + n;
}

// A sprite with enough pixels that converting it takes a while: four frames
// of 48 x 40 values that differ per file.
Bytes spriteOf(int i) {
    std::vector<Frame> frames;
    for (int f = 0; f < 4; ++f) {
        Frame frame{48, 40, {}};
        for (std::int32_t p = 0; p < 48 * 40; ++p)
            frame.values.push_back((static_cast<std::uint32_t>(p * 37 + f * 1001 + i * 7919) & 0xFFFFu) | 0x0021u);
        frames.push_back(std::move(frame));
    }
    return s16File(1, frames);
}

// Flags no 16-bit reader takes.
const Bytes BAD_FLAGS = ByteBuilder().u32(5).u16(1).u32(14).u16(1).u16(1).u16(0).build();

// A frame whose pixels end early.
Bytes truncated() {
    Bytes bytes = s16File(1, {Frame::filled(20, 20, 0xF800)});
    bytes.resize(bytes.size() - 30);
    return bytes;
}

}  // namespace

class ConvertOrderTest : public ConvertTest {
protected:
    // FILES sprites in "in", the ones at `bad` replaced by the given bytes.
    void putSprites(const std::vector<std::pair<int, Bytes>>& bad = {}) {
        for (int i = 0; i < FILES; ++i) put("in/" + nameOf(i) + ".s16", spriteOf(i));
        for (const auto& [i, bytes] : bad) put("in/" + nameOf(i) + ".s16", bytes);
    }

    bool written(int i) const { return exists("out/" + nameOf(i) + ".c16"); }

    // The written output decodes to the input's pictures.
    void expectConverted(int i) const {
        EXPECT_EQ(decode(SpriteType::C16, get("out/" + nameOf(i) + ".c16")), decode(SpriteType::S16, spriteOf(i)))
            << nameOf(i);
    }
};

// Without -e the first failure ends the run: the files before it are written,
// its 3001 line is the last before the pause, and no later file is written,
// however far ahead the others were worked out.
TEST_F(ConvertOrderTest, AFailureEndsTheRunAndNoLaterFileIsWritten) {
    struct Case {
        std::string label;
        int bad;
        Bytes bytes;
    };
    const std::vector<Case> cases = {
        {"the first file", 0, BAD_FLAGS},
        {"an early file", 2, BAD_FLAGS},
        {"a file whose data ends early", 5, truncated()},
        {"the last file", FILES - 1, BAD_FLAGS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        putSprites({{c.bad, c.bytes}});
        std::filesystem::remove_all(at("out"));

        const ProcessResult r = convert({"C16", "in", "-o", "out", "-p"});
        EXPECT_EQ(r.exitStatus, 1);
        const std::vector<std::string> lines = outputLines(r.out);
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(c.bad) + 3) << r.out;
        EXPECT_EQ(lines[0], "Converting " + std::to_string(FILES) + " sprites to C16 format");
        for (int i = 0; i < c.bad; ++i) {
            EXPECT_EQ(lines[static_cast<std::size_t>(i) + 1], "Converting Sprite " + std::to_string(i + 1) + "/" +
                                                                  std::to_string(FILES) + ": " + nameOf(i) + ".s16");
        }
        EXPECT_TRUE(lines[static_cast<std::size_t>(c.bad) + 1].starts_with(
            "Error: 3001: Failed to convert " + nameOf(c.bad) + ".s16 to C16 sprite format"))
            << r.out;
        EXPECT_EQ(lines.back(), "**press enter to exit**");
        for (int i = 0; i < c.bad; ++i) expectConverted(i);
        for (int i = c.bad; i < FILES; ++i) EXPECT_FALSE(written(i)) << nameOf(i);
    }
}

// With -e every other file is written; each file's line, converted or failed,
// comes in input order, and the summary lists the failures in input order.
TEST_F(ConvertOrderTest, IgnoringErrorsWritesTheOthersAndKeepsTheOrder) {
    const std::vector<int> bad = {1, 17, 18, FILES - 1};
    putSprites({{1, BAD_FLAGS}, {17, truncated()}, {18, BAD_FLAGS}, {FILES - 1, truncated()}});

    const ProcessResult r = convert({"C16", "in", "-o", "out", "-p", "-e"});
    EXPECT_EQ(r.exitStatus, 1);
    const std::vector<std::string> lines = outputLines(r.out);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(FILES) + bad.size() + 3) << r.out;
    EXPECT_EQ(lines[0], "Converting " + std::to_string(FILES) + " sprites to C16 format");
    for (int i = 0; i < FILES; ++i) {
        const std::string& line = lines[static_cast<std::size_t>(i) + 1];
        if (std::find(bad.begin(), bad.end(), i) != bad.end()) {
            EXPECT_TRUE(line.starts_with("Error: 3001: Failed to convert " + nameOf(i) + ".s16 to C16 sprite format"))
                << line;
            EXPECT_FALSE(written(i)) << nameOf(i);
        } else {
            EXPECT_EQ(line, "Converting Sprite " + std::to_string(i + 1) + "/" + std::to_string(FILES) + ": " +
                                nameOf(i) + ".s16");
            expectConverted(i);
        }
    }
    std::vector<std::string> summary = {"Error 1: Failed to convert (4/" + std::to_string(FILES) + ") files:"};
    for (std::size_t k = 0; k < bad.size(); ++k) {
        summary.push_back((k == 0 ? "\t -" : "\t- ") + at("in/" + nameOf(bad[k]) + ".s16"));
    }
    summary.push_back("**press enter to exit**");
    const auto tail = lines.end() - static_cast<std::ptrdiff_t>(summary.size());
    EXPECT_EQ(std::vector<std::string>(tail, lines.end()), summary);
}

// Outputs that exist are asked about in input order, each question right
// before its file's line; the answers decide file by file.
TEST_F(ConvertOrderTest, QuestionsComeInInputOrder) {
    putSprites();
    std::string answers;
    std::vector<std::string> expected = {"Converting " + std::to_string(FILES) + " sprites to C16 format"};
    std::vector<std::optional<bool>> replaced(FILES);  // none: no output there before
    for (int i = 0; i < FILES; ++i) {
        if (i % 3 == 0) {
            put("out/" + nameOf(i) + ".c16", {'o', 'l', 'd'});
            const bool yes = (i / 3) % 2 == 0;
            replaced[static_cast<std::size_t>(i)] = yes;
            answers += yes ? "y\n" : "n\n";
            expected.push_back(at("out/" + nameOf(i) + ".c16") + "?\r");
            expected.push_back(QUESTION_CHOICES);
            expected.push_back(yes ? "Overwriting file..." : "Skipping file...");
            if (!yes) continue;
        }
        expected.push_back("Converting Sprite " + std::to_string(i + 1) + "/" + std::to_string(FILES) + ": " +
                           nameOf(i) + ".s16");
    }
    expected.push_back("Converted 1 sprites");

    const ProcessResult r = convert({"C16", "in", "-o", "out", "-p"}, answers);
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_EQ(outputLines(r.out), expected);
    for (int i = 0; i < FILES; ++i) {
        if (replaced[static_cast<std::size_t>(i)] == false) {
            EXPECT_EQ(get("out/" + nameOf(i) + ".c16"), (Bytes{'o', 'l', 'd'})) << nameOf(i);
        } else {
            expectConverted(i);
        }
    }
}

// In a real terminal, while the question about one output waits for its
// answer, that output is untouched and no later file has been written; the
// earlier ones are. The answer then decides, and the rest follow.
TEST_F(ConvertOrderTest, WhileAQuestionWaitsNothingAfterItIsWritten) {
    struct Case {
        std::string answer;
        bool replaced;
    };
    for (const Case& c : {Case{"n", false}, Case{"y", true}}) {
        SCOPED_TRACE(c.answer);
        std::filesystem::remove_all(at("out"));
        std::filesystem::remove_all(at("in"));
        const int asked = 7;
        for (int i = 0; i < 20; ++i) put("in/" + nameOf(i) + ".s16", spriteOf(i));
        put("out/" + nameOf(asked) + ".c16", {'o', 'l', 'd'});

        const std::string script = at("run.sh");
        writeText(script, "cd " + shellQuoted(work.path()) + "\n" +
                          shellQuoted(RODODIRU_BIN) + " convert-sprite C16 in -o out\n"
                          "echo \"exit $?\"\n"
                          "echo " + FINISHED + "\n");
        const TmuxTerminal terminal(200, 40, script);
        // The question holds the output's whole path, which wraps in a
        // terminal narrower than it: waited for as a line, not a row.
        const std::string question = at("out/" + nameOf(asked) + ".c16") + "?";
        ASSERT_TRUE(terminal.waitForLine(question)) << ::testing::PrintToString(terminal.screen());

        for (int i = 0; i < asked; ++i) expectConverted(i);
        EXPECT_EQ(get("out/" + nameOf(asked) + ".c16"), (Bytes{'o', 'l', 'd'}));
        for (int i = asked + 1; i < 20; ++i) EXPECT_FALSE(written(i)) << nameOf(i);

        ASSERT_TRUE(terminal.typeLine(c.answer));
        const std::optional<std::vector<std::string>> screen = terminal.waitForRow(FINISHED);
        ASSERT_TRUE(screen) << ::testing::PrintToString(terminal.screen());
        EXPECT_TRUE(hasLine(*screen, "exit 0")) << ::testing::PrintToString(*screen);
        if (c.replaced) {
            expectConverted(asked);
        } else {
            EXPECT_EQ(get("out/" + nameOf(asked) + ".c16"), (Bytes{'o', 'l', 'd'}));
        }
        for (int i = asked + 1; i < 20; ++i) expectConverted(i);
    }
}

// Large pictures: the work ahead holds only so many pixels at once (some 32
// million), so of several large backgrounds one is converted ahead and the
// others wait for room or for their turn. Each is still converted, to the
// same bytes as in a run of its own, and the lines keep their order.
TEST_F(ConvertOrderTest, LargePicturesWaitForRoomAndAreConvertedAsAlone) {
    // 32 x 32 cells (4096 x 4096 pixels, about 17 million: two do not fit
    // together) that all share one block: a small file for a large picture.
    // A pixel in the block's last corner keeps the picture from being
    // trimmed; another one differs from file to file.
    constexpr std::uint32_t CELLS = 32;
    constexpr int LARGE = 3;
    for (int i = 0; i < LARGE; ++i) {
        ByteBuilder b;
        b.u32(1).u16(CELLS).u16(CELLS).u16(CELLS * CELLS);
        const std::size_t block = 10 + 8 * std::size_t{CELLS * CELLS};
        for (std::uint32_t c = 0; c < CELLS * CELLS; ++c) b.u32(block - 4).u16(128).u16(128);
        for (std::uint32_t p = 0; p < 128 * 128; ++p) {
            b.u16(p == 128 * 128 - 1 ? 0xF800 : (p == static_cast<std::uint32_t>(i) * 129 ? 0x07E0 : 0));
        }
        put("big/" + nameOf(i) + ".blk", b.build());
    }

    const ProcessResult r = convert({"S16", "big", "-o", "out", "-p"});
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    std::vector<std::string> expected = {"Converting " + std::to_string(LARGE) + " sprites to S16 format"};
    for (int i = 0; i < LARGE; ++i) {
        expected.push_back("Converting Sprite " + std::to_string(i + 1) + "/" + std::to_string(LARGE) + ": " +
                           nameOf(i) + ".blk");
    }
    expected.push_back("Converted 1 sprites");
    EXPECT_EQ(outputLines(r.out), expected);

    for (int i = 0; i < LARGE; ++i) {
        SCOPED_TRACE(nameOf(i));
        const ProcessResult alone = convert({"S16", "big/" + nameOf(i) + ".blk", "-o", "alone"});
        ASSERT_EQ(alone.exitStatus, 0) << alone.out;
        const Bytes together = get("out/" + nameOf(i) + ".s16");
        EXPECT_EQ(together.size(), std::size_t{6} + 8 + 2 * std::size_t{4096} * 4096);
        EXPECT_TRUE(together == get("alone/" + nameOf(i) + ".s16"));
    }
}
