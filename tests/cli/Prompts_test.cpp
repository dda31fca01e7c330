/*
 * Checks the console questions against a ScriptedConsole: promptYesNo and promptOverwrite are
 * checked for the answer they return, the standing default they leave in the policy, and the exact
 * transcript of prompts and log lines. Each case builds its own ScriptedConsole, so every
 * transcript starts empty and holds only that case's output. logDuplicatesAndGetHasDuplicates is
 * checked to return false for distinct names and to throw a termination error with code 1003 that
 * lists each clash.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Exit.h"
#include "cli/Prompts.h"
#include "cli/ScriptedConsole.h"

using namespace ziredoro::cli;
using ziredoro::test::ScriptedConsole;
using ziredoro::vfs::OverwriteAllNone;
using ziredoro::vfs::OverwriteDefault;
using ziredoro::vfs::ShouldOverwrite;

namespace {

// The closing line feed is the one readLine writes after the prompt before it reads, and the
// "(default)" tag follows whichever answer is the default.
const std::string YES_DEFAULT_PROMPT = "Replace?\r\n\t[y]es (default), [n]o: \n";
const std::string NO_DEFAULT_PROMPT = "Replace?\r\n\t[y]es, [n]o: \n";
// The file path is the question, and the "[a]ll" and "[x]" choices appear only when the policy
// allows them, as the three shorter prompts in the overwrite test show.
const std::string BOTH_PROMPT = "/o/a.c16?\r\n\t[y]es, [n]o, [a]ll overwrite all, [x] overwrite none: \n";
// The outcome lines come from the log, which ScriptedConsole records into the same transcript as
// the prompts, so their order against the prompts is checked too.
const std::string INVALID = "Invalid input for overwrite file...\n";
const std::string OVERWRITING = "Overwriting file...\n";
const std::string SKIPPING = "Skipping file...\n";

// Concatenates n copies of s, so a count of zero or less gives an empty string.
std::string times(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace

// In " y\nn\n" the first answer starts with a space and is rejected, the prompt is written again,
// and "n" gives NO; the transcript then has two skip lines, one for each asking.
TEST(PromptYesNoTest, AnswersAndTranscripts) {
    struct Case {
        std::string input;
        std::optional<bool> defaultAnswer;
        ShouldOverwrite answer;
        std::string transcript;
    };
    const std::vector<Case> cases = {
        // An empty answer or the end of input takes the default, without an outcome line.
        {"\n", true, ShouldOverwrite::YES, YES_DEFAULT_PROMPT},
        {"", true, ShouldOverwrite::YES, YES_DEFAULT_PROMPT},
        {"\r\n", true, ShouldOverwrite::YES, YES_DEFAULT_PROMPT},
        {"\n", false, ShouldOverwrite::NO, "Replace?\r\n\t[y]es, [n]o (default): \n"},
        // Typed answers: only the first character counts.
        {"yes\n", std::nullopt, ShouldOverwrite::YES, NO_DEFAULT_PROMPT + OVERWRITING},
        {"Y\r\n", std::nullopt, ShouldOverwrite::YES, NO_DEFAULT_PROMPT + OVERWRITING},
        {"yellow\n", true, ShouldOverwrite::YES, YES_DEFAULT_PROMPT + OVERWRITING},
        {"No\n", true, ShouldOverwrite::NO, YES_DEFAULT_PROMPT + SKIPPING},
        // Rejected answers are asked again; every asking reports the outcome.
        {" y\nn\n", std::nullopt, ShouldOverwrite::NO,
         NO_DEFAULT_PROMPT + INVALID + NO_DEFAULT_PROMPT + SKIPPING + SKIPPING},
        {"\nq\ny\n", std::nullopt, ShouldOverwrite::YES,
         times(NO_DEFAULT_PROMPT + INVALID, 2) + NO_DEFAULT_PROMPT + times(OVERWRITING, 3)},
        {"x\nz\n\n", false, ShouldOverwrite::NO,
         times("Replace?\r\n\t[y]es, [n]o (default): \n" + INVALID, 2) + "Replace?\r\n\t[y]es, [n]o (default): \n" +
             times(SKIPPING, 2)},
        // Without a default the end of input is a no, never a loop.
        {"", std::nullopt, ShouldOverwrite::NO, NO_DEFAULT_PROMPT + SKIPPING},
        {"?\n", std::nullopt, ShouldOverwrite::NO, NO_DEFAULT_PROMPT + INVALID + NO_DEFAULT_PROMPT + times(SKIPPING, 2)},
    };
    for (const Case& c : cases) {
        ScriptedConsole console(c.input);
        // Passing true shows the choices after the question; the next test passes false and gets
        // the bare question.
        EXPECT_EQ(promptYesNo("Replace", true, c.defaultAnswer), c.answer) << c.input;
        EXPECT_EQ(console.written, c.transcript) << c.input;
        // Every case must read its whole script, so an answer that stops reading early or a prompt
        // that asks again after a valid answer would leave bytes unread and fail here.
        EXPECT_TRUE(console.exhausted()) << c.input;
    }
}

TEST(PromptYesNoTest, WithoutChoicesThePromptIsTheQuestion) {
    ScriptedConsole console("y\n");
    EXPECT_EQ(promptYesNo("Sure", false, std::nullopt), ShouldOverwrite::YES);
    EXPECT_EQ(console.written, "Sure\n" + OVERWRITING);
}

// When a choice is not offered, "a" counts as a plain yes and "x" as a plain no, and no standing
// default is set; only an offered "a" or "x", or the end of input, sets one.
TEST(PromptOverwriteTest, AnswersAndPolicy) {
    struct Case {
        std::string input;
        bool allowAll, allowNone;
        ShouldOverwrite answer;
        std::optional<OverwriteDefault> standing;
        std::string transcript;
    };
    const std::string xOnly = "/o/a.c16?\r\n\t[y]es, [n]o, [x] overwrite none: \n";
    const std::string aOnly = "/o/a.c16?\r\n\t[y]es, [n]o, [a]ll overwrite all: \n";
    const std::string neither = "/o/a.c16?\r\n\t[y]es, [n]o: \n";
    const std::vector<Case> cases = {
        {"y\n", true, true, ShouldOverwrite::YES, std::nullopt, BOTH_PROMPT + OVERWRITING},
        {"n\n", true, true, ShouldOverwrite::NO, std::nullopt, BOTH_PROMPT + SKIPPING},
        {"a\n", true, true, ShouldOverwrite::ALWAYS, OverwriteDefault::ALWAYS, BOTH_PROMPT + OVERWRITING},
        {"X\r\n", true, true, ShouldOverwrite::NEVER, OverwriteDefault::NEVER, BOTH_PROMPT + SKIPPING},
        {"a\n", false, true, ShouldOverwrite::YES, std::nullopt, xOnly + OVERWRITING},
        {"x\n", true, false, ShouldOverwrite::NO, std::nullopt, aOnly + SKIPPING},
        {"x\n", false, false, ShouldOverwrite::NO, std::nullopt, neither + SKIPPING},
        // No default: an empty or blank answer is asked again.
        {"\n \nyes\n", true, true, ShouldOverwrite::YES, std::nullopt,
         times(BOTH_PROMPT + INVALID, 2) + BOTH_PROMPT + times(OVERWRITING, 3)},
        // End of input: nothing is overwritten, and no more questions for the run.
        {"", true, true, ShouldOverwrite::NEVER, OverwriteDefault::NEVER, BOTH_PROMPT + SKIPPING},
        {"q\n", false, false, ShouldOverwrite::NEVER, OverwriteDefault::NEVER,
         neither + INVALID + neither + times(SKIPPING, 2)},
    };
    for (const Case& c : cases) {
        ScriptedConsole console(c.input);
        // The flags are set after construction so that each case can switch them on its own, and a
        // plain yes or no must leave overwriteDefault unset.
        OverwriteAllNone policy(false, false);
        policy.allowAll = c.allowAll;
        policy.allowNone = c.allowNone;
        EXPECT_EQ(promptOverwrite("/o/a.c16", true, policy), c.answer) << c.input;
        EXPECT_EQ(policy.overwriteDefault, c.standing) << c.input;
        EXPECT_EQ(console.written, c.transcript) << c.input;
    }
}

TEST(PromptOverwriteTest, ReadErrorIsNotCaught) {
    // With errorAtEnd the script ends in READ_ERROR instead of END_OF_INPUT, and promptOverwrite
    // must pass the exception on rather than treat it as the end of input.
    ScriptedConsole console("", /*errorAtEnd=*/true);
    OverwriteAllNone policy(false, false);
    EXPECT_THROW(promptOverwrite("/o/a", true, policy), ziredoro::Exception);
}

// Names clash when they match without their extension and regardless of case, as "/x/a.spr" and
// "/y/A.c16" do for "a". A name with no partner, such as "b" in the first case, is not listed, and
// the groups follow the order in which each name first appears.
TEST(DuplicatesTest, ClashingNamesRequestExit1003) {
    EXPECT_FALSE(logDuplicatesAndGetHasDuplicates({"/x/a.spr", "/x/b.spr"}, "sprites"));
    const std::vector<std::tuple<std::vector<std::string>, std::string, std::string>> cases = {
        {{"/x/a.spr", "/y/A.c16", "/x/b.s16"}, "sprites",
         "Conflicting output sprite file names found in files list: \n\t-a\n\t\t/x/a.spr\n\t\t/y/A.c16"},
        {{"/q/b.att", "/q/a.att", "/r/B.att", "/r/a.ATT"}, "ATT",
         "Conflicting output ATTs file names found in files list: \n\t-b\n\t\t/q/b.att\n\t\t/r/B.att"
         "\n\t-a\n\t\t/q/a.att\n\t\t/r/a.ATT"},
    };
    for (const auto& [files, kind, message] : cases) {
        try {
            logDuplicatesAndGetHasDuplicates(files, kind);
            // Reached only if no exception was thrown, which marks the case as failed.
            ADD_FAILURE() << kind;
        } catch (const ziredoro::app::AppRequestTerminationError& e) {
            EXPECT_EQ(e.code(), 1003);
            EXPECT_EQ(e.message(), message);
        }
    }
}
