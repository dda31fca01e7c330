/*
 * Checks the console questions by giving each test a ScriptedConsole with fixed input, then
 * comparing the text it collected in `written` or its count of `reads`. One group covers overwrite
 * decisions made by getShouldOverwrite from an OverwriteAllNone policy. The other covers
 * readSpriteType: which answers it accepts, when it falls back to the default, how it reports
 * rejected answers, and the cancel question it asks after the fourth rejection. The expected
 * transcripts are built from the prompt strings below, one prompt per attempt.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/Exit.h"
#include "cli/ScriptedConsole.h"
#include "dededidid/sprite/cli/internal/Questions.h"

using namespace ziredoro::dededidid::sprite::cli::internal;
using ziredoro::dededidid::sprite::util::SpriteType;
using ziredoro::test::ScriptedConsole;
using ziredoro::vfs::OverwriteAllNone;
using ziredoro::vfs::OverwriteDefault;
using ziredoro::vfs::ShouldOverwrite;

namespace {

// Written once for every attempt at the question, including the first, so a transcript of n
// attempts holds it n times.
const std::string TYPE_PROMPT = "Output sprite type; OneOf [SPR, S16, C16]; Default: [C16]\n";
const std::string CANCEL_PROMPT =
    "Too many invalid responses. Would you like to cancel sprite conversion??\r\n\t[y]es (default), [n]o: \n";

// The answer is quoted exactly as typed, trailing spaces included, so "c16 " shows as "<c16 >".
std::string rejectedLine(const std::string& answer) {
    return "Invalid sprite type entered. Expected one of [SPR, S16, C16]; Found: <" + answer + ">\n";
}

// Asks as drop mode does.
std::optional<SpriteType> ask() { return readSpriteType("sprite conversion", "Output sprite type", SpriteType::C16, false); }

}  // namespace

// An answer of "a" to the first question makes every later call return ALWAYS without writing
// anything. A policy built with (true, false) gives ALWAYS and one built with (false, true) gives
// NEVER, neither of them asking.
TEST(ShouldOverwriteTest, StandingAnswersSkipTheQuestion) {
    {
        ScriptedConsole console("a\n");
        const auto decide = getShouldOverwrite(std::make_shared<OverwriteAllNone>(false, false));
        EXPECT_EQ(decide("/o/a.c16"), ShouldOverwrite::ALWAYS);
        const std::string afterFirst = console.written;
        EXPECT_EQ(decide("/o/b.c16"), ShouldOverwrite::ALWAYS);
        EXPECT_EQ(console.written, afterFirst);  // no question, no outcome line
    }
    {
        ScriptedConsole console("");
        EXPECT_EQ(getShouldOverwrite(std::make_shared<OverwriteAllNone>(true, false))("/o/a"), ShouldOverwrite::ALWAYS);
        EXPECT_EQ(getShouldOverwrite(std::make_shared<OverwriteAllNone>(false, true))("/o/a"), ShouldOverwrite::NEVER);
        EXPECT_EQ(console.written, "");
    }
    {
        // At the end of input: never, once asked, then never again without asking.
        ScriptedConsole console("");
        // The policy is shared with the decider, so the test can see that the first NEVER at end
        // of input was stored as the policy's default.
        auto policy = std::make_shared<OverwriteAllNone>(false, false);
        const auto decide = getShouldOverwrite(policy);
        EXPECT_EQ(decide("/o/a"), ShouldOverwrite::NEVER);
        EXPECT_EQ(policy->overwriteDefault, OverwriteDefault::NEVER);
        const int reads = console.reads;
        EXPECT_EQ(decide("/o/b"), ShouldOverwrite::NEVER);
        EXPECT_EQ(console.reads, reads);
    }
}

// Answers match regardless of case, and a trailing "\r\n" is removed. A blank answer, a
// whitespace-only answer or end of input each give the default C16 after one prompt.
TEST(ReadSpriteTypeTest, AcceptedAnswersAndDefault) {
    const std::vector<std::pair<std::string, SpriteType>> cases = {
        {"C16\n", SpriteType::C16}, {"s16\r\n", SpriteType::S16}, {"Spr\n", SpriteType::SPR},
        {"\n", SpriteType::C16},    {" \t\n", SpriteType::C16},   {"", SpriteType::C16},
    };
    for (const auto& [input, type] : cases) {
        ScriptedConsole console(input);
        EXPECT_EQ(ask(), type) << input;
        EXPECT_EQ(console.written, TYPE_PROMPT) << input;
    }
}

TEST(ReadSpriteTypeTest, RejectedAnswersAreAskedAgain) {
    // "c16 " is rejected even though "C16" matches regardless of case: only the line ending is
    // removed, not the trailing space.
    ScriptedConsole console("blk\nphoto album\nc16 \nS16\n");
    EXPECT_EQ(ask(), SpriteType::S16);
    EXPECT_EQ(console.written, TYPE_PROMPT + rejectedLine("blk") + TYPE_PROMPT + rejectedLine("photo album") +
                                   TYPE_PROMPT + rejectedLine("c16 ") + TYPE_PROMPT);
}

TEST(ReadSpriteTypeTest, FourthRejectionOffersToCancel) {
    // The transcript up to the fourth answer: three rejections, each followed by a new prompt. The
    // fourth rejected answer ("d") leads to the cancel question.
    const std::string threeRejected =
        TYPE_PROMPT + rejectedLine("a") + TYPE_PROMPT + rejectedLine("b") + TYPE_PROMPT + rejectedLine("c") + TYPE_PROMPT;
    {
        // An empty answer to the cancel question cancels: a success request.
        ScriptedConsole console("a\nb\nc\nd\n\n");
        // try/FAIL is used instead of EXPECT_THROW so the exception's code and message can be
        // checked.
        try {
            ask();
            FAIL();
        } catch (const ziredoro::app::AppRequestTerminationOK& e) {
            EXPECT_EQ(e.code(), 0);
            EXPECT_EQ(e.message(), "Aborted sprite conversion");
        }
        EXPECT_EQ(console.written, threeRejected + CANCEL_PROMPT + "Cancelled sprite conversion\n");
    }
    {
        // A typed y reports the yes/no question's own outcome first.
        ScriptedConsole console("a\nb\nc\nd\ny\n");
        EXPECT_THROW(ask(), ziredoro::app::AppRequestTerminationOK);
        EXPECT_EQ(console.written,
                  threeRejected + CANCEL_PROMPT + "Overwriting file...\nCancelled sprite conversion\n");
    }
    {
        // No goes on, and every later rejection asks again.
        ScriptedConsole console("a\nb\nc\nd\nn\ne\nn\nspr\n");
        // After "n" the fourth answer is reported as rejected. The very next rejection ("e")
        // brings the cancel question back at once, without another three tries.
        EXPECT_EQ(ask(), SpriteType::SPR);
        EXPECT_EQ(console.written, threeRejected + CANCEL_PROMPT + "Skipping file...\n" + rejectedLine("d") +
                                       TYPE_PROMPT + CANCEL_PROMPT + "Skipping file...\n" + rejectedLine("e") +
                                       TYPE_PROMPT);
    }
}

TEST(ReadSpriteTypeTest, WithoutDefault) {
    {
        ScriptedConsole console("\n");
        // With the last argument true, a blank answer and no default give nullopt instead of
        // asking again.
        EXPECT_EQ(readSpriteType("x", "Type", std::nullopt, true), std::nullopt);
    }
    {
        // Nothing to default to and no one answering: the cancel question ends it.
        ScriptedConsole console("");
        EXPECT_THROW(readSpriteType("x", "Type", std::nullopt, false), ziredoro::app::AppRequestTerminationOK);
        // Five reads: four type answers that find end of input and are rejected, then the cancel
        // question, where empty input cancels.
        EXPECT_EQ(console.reads, 5);
    }
}
