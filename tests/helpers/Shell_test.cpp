// shellQuoted: a text put into a shell script is read back by the shell as
// exactly its characters.

#include <gtest/gtest.h>

#include <string>

#include "support/RunProcess.h"
#include "support/Shell.h"

using ziredoro::test::ProcessOptions;
using ziredoro::test::ProcessResult;
using ziredoro::test::runProcess;
using ziredoro::test::shellQuoted;

TEST(ShellQuoted, TheShellReadsBackEveryCharacter) {
    const std::string texts[] = {
        "",
        "/tmp/walker",
        "/tmp/Bob's work/tmp",
        "'",
        "''",
        "'\\''",
        "x'\"$&!`(<~ y z",
        "$HOME ${PATH} $(echo flame) `echo ball`",
        "; | # * ? [a] { } \\ \\n",
        "é 🌱",
        "two\nlines\tand a tab",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        ProcessOptions options;
        options.program = "/bin/sh";
        options.arguments = {"-c", "printf '%s|' " + shellQuoted(text) + " " + shellQuoted(text)};
        const ProcessResult run = runProcess(options);
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        // Each quoted text one word, as it is: a bar after each.
        EXPECT_EQ(run.out, text + "|" + text + "|");
    }
}
