// straceLog: the strings of each call as the call had them, whatever strace
// escaped in them, on lines written as strace writes them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/Files.h"
#include "support/Strace.h"

using ziredoro::test::straceLog;
using ziredoro::test::TempDir;
using ziredoro::test::TracedCall;
using ziredoro::test::writeText;

TEST(StraceLog, EachEscapeIsUndoneInsideItsString) {
    const struct {
        const char* label;
        std::string written;  // the string as strace writes it, quotes and all
        std::string meant;    // as the call had it
    } cases[] = {
        {"plain", R"("/tmp/walker.c16")", "/tmp/walker.c16"},
        {"a quote", R"("/tmp/x\"y z/walker.c16")", "/tmp/x\"y z/walker.c16"},
        {"a backslash", R"("/tmp/x\\y/walker.c16")", "/tmp/x\\y/walker.c16"},
        {"a backslash before a quote", R"("x\\\"y")", "x\\\"y"},
        {"a backslash at the end", R"("x\\")", "x\\"},
        {"a tab", R"("x\ty")", "x\ty"},
        {"a line feed", R"("x\ny")", "x\ny"},
        {"a carriage return, a vertical tab, a form feed", R"("\r\v\f")", "\r\v\f"},
        {"octal, three digits", R"("caf\303\251 \360\237\214\261")", "café 🌱"},
        {"octal, fewer digits before what is no digit", R"("\1x\33[")", "\1x\33["},
        {"hex", R"("\x77\x61lker \xc3\xa9")", "walker é"},
        {"a single quote, as it is", R"("Bob's work")", "Bob's work"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir work;
        writeText(work / "log", "1234 openat(AT_FDCWD, " + c.written + ", O_RDONLY|O_CLOEXEC) = 3\n");
        const std::vector<TracedCall> calls = straceLog(work / "log");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].strings, std::vector<std::string>{c.meant});
    }
}

// Each line is a call, a line feed in a string among them; every string of a
// call is given in turn, and the line itself as strace wrote it.
TEST(StraceLog, ALineForEachCallWithAllItsStrings) {
    TempDir work;
    const std::vector<std::string> lines = {
        R"(1234 rename("/tmp/a\"b/.flame.png.tmp", "/tmp/a\"b/fl\name.png") = 0)",
        R"(1235 openat(AT_FDCWD, "/tmp/a\\b/ball.s16", O_RDONLY <unfinished ...>)",
        R"(1234 +++ exited with 0 +++)",
    };
    writeText(work / "log", lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n");
    const std::vector<TracedCall> calls = straceLog(work / "log");
    ASSERT_EQ(calls.size(), 3u);
    for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i].line, lines[i]);
    EXPECT_EQ(calls[0].strings, (std::vector<std::string>{"/tmp/a\"b/.flame.png.tmp", "/tmp/a\"b/fl\name.png"}));
    EXPECT_EQ(calls[1].strings, (std::vector<std::string>{"/tmp/a\\b/ball.s16"}));
    EXPECT_TRUE(calls[2].strings.empty());
}
