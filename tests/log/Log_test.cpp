#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "log/Log.h"
#include "log/LogTesting.h"
#include "support/Child.h"
#include "support/LogCapture.h"

using namespace ziredoro::log;

namespace {

// Back over a block of `rows` rows and clear it and everything below: its
// first row on its own, the rest from the row below (never a clear to the
// end of the screen from the top-left corner, which tmux turns into a copy
// of the whole screen in its scrollback).
std::string over(int rows) { return "\r\x1b[" + std::to_string(rows) + "A\x1b[2K\x1b[1B\x1b[J\x1b[1A"; }

// Captures the sink's bytes; its output is a terminal of the given width
// (none: not a terminal).
using Capture = ziredoro::test::LogCapture;

// A terminal that does not tell its width.
struct WidthlessTerminal : Capture {
    WidthlessTerminal() {
        LogTestAccess::setConsoleQuery([] { return ConsoleInfo{true, std::nullopt, std::nullopt}; });
    }
};

}  // namespace

// Without a live block a line is the message without its trailing CR/LF run,
// then LF, on a terminal and off one alike.
TEST(Log, NormalLines) {
    struct C {
        std::string message, bytes;
    };
    const std::vector<C> cases = {
        {"abc", "abc\n"},
        {"abc\r\n", "abc\n"},
        {"abc\n\r\n\r", "abc\n"},
        {"", "\n"},
        // Inner line breaks stay as they are; only the trailing run goes.
        {"a\nb\r\nc\n", "a\nb\r\nc\n"},
        // Never cut, however narrow the terminal.
        {std::string(300, 'z'), std::string(300, 'z') + "\n"},
    };
    for (const std::optional<int> width : {std::optional<int>(5), std::optional<int>()}) {
        for (const auto& c : cases) {
            Capture cap({}, width);
            Log::i(c.message);
            EXPECT_EQ(cap.text, c.bytes) << c.message << " width " << width.value_or(-1);
        }
    }
    // Warnings and errors are the same kind of line.
    Capture cap;
    Log::w("w");
    Log::e("e");
    Log::e([] { return std::string("lazy"); });
    EXPECT_EQ(cap.text, "w\ne\nlazy\n");
}

// The first draw of a block on a terminal: its lines, each cut to the width
// on its own (display cells) and ended by LF, with no fill.
TEST(Log, BlockLinesAreCutOneByOne) {
    struct C {
        const char* label;
        int width;
        std::string message, bytes;
    };
    const std::vector<C> cases = {
        {"each line cut on its own", 5, "abcdefgh\nxy\nlongerline", "abcde\nxy\nlonge\n"},
        {"a line of exactly the width stays whole", 3, "abc\nde", "abc\nde\n"},
        {"the trailing CR/LF run goes", 80, "abcd\r\n\n", "abcd\n"},
        {"an empty block is one empty row", 80, "", "\n"},
        {"an accented letter takes one cell", 3, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9\xC3\xA9\n"},
        {"CJK takes two cells", 5, "\xE7\x82\x8E\xE7\x82\x8E\xE7\x82\x8E", "\xE7\x82\x8E\xE7\x82\x8E\n"},
        {"a wide character that would pass the edge goes whole", 3, "ab\xF0\x9F\x98\x80" "cd", "ab\n"},
        {"a wide character that fits stays", 4, "ab\xF0\x9F\x98\x80" "cd", "ab\xF0\x9F\x98\x80\n"},
        {"a tab takes the cells to the next stop", 10, "ab\tcdefgh", "ab\tcd\n"},
    };
    for (const auto& c : cases) {
        Capture cap({}, c.width);
        Log::i(true, c.message);
        EXPECT_EQ(cap.text, c.bytes) << c.label;
    }
    WidthlessTerminal cap;
    Log::i(true, std::string(300, 'z') + "\nx");
    EXPECT_EQ(cap.text, std::string(300, 'z') + "\nx\n");
}

// A redraw goes back over the rows of the block drawn last and clears them; a
// normal line takes the block's place and the block comes again below it;
// after endBlock the block stays and lines go below it. Each step is one
// write.
TEST(Log, BlockIsRedrawnInPlaceBelowEveryMessage) {
    std::optional<int> width = 80;
    Capture cap;
    LogTestAccess::setConsoleQuery([&width] { return ConsoleInfo{true, width, std::nullopt}; });
    Log::i("earlier");
    Log::i(true, "one\ntwo");
    Log::i(true, "three");
    Log::i(true, "a\nb\nc\n");
    Log::e("message");
    Log::w("warning\n");
    width = 2;  // asked at every draw
    Log::i(true, "long\nxyz");
    Log::endBlock();
    Log::i("after");
    Log::i(true, "new");
    EXPECT_EQ(cap.writes, (std::vector<std::string>{
                              "earlier\n",
                              "one\ntwo\n",
                              over(2) + "three\n",
                              over(1) + "a\nb\nc\n",
                              over(3) + "message\n" + "a\nb\nc\n",
                              over(3) + "warning\n" + "a\nb\nc\n",
                              over(3) + "lo\nxy\n",
                              "after\n",
                              "ne\n",
                          }));
}

// A block never takes more rows than the terminal has above the cursor's
// row: the lines that fit, the last row saying how many are left out. In a
// terminal of one row nothing is drawn, and nothing is gone back over.
TEST(Log, ABlockTakesNoMoreRowsThanTheTerminalHas) {
    struct C {
        const char* label;
        int height;
        std::string block, drawn;
    };
    const std::vector<C> cases = {
        {"a block that fits stays whole", 4, "a\nb\nc", "a\nb\nc\n"},
        {"one line too many", 4, "a\nb\nc\nd", "a\nb\n... and 2 more lines\n"},
        {"many too many", 4, "a\nb\nc\nd\ne\nf\ng", "a\nb\n... and 5 more lines\n"},
        {"two rows: only the count", 2, "a\nb", "... and 2 more lines\n"},
        {"one row: nothing", 1, "a\nb", ""},
    };
    for (const C& c : cases) {
        Capture cap({}, 80, c.height);
        Log::i(true, c.block);
        Log::e("message");
        Log::i(true, c.block);
        const std::size_t rows = static_cast<std::size_t>(std::count(c.drawn.begin(), c.drawn.end(), '\n'));
        const std::string back = rows > 0 ? over(static_cast<int>(rows)) : "";
        std::vector<std::string> expected = {c.drawn, back + "message\n" + c.drawn, back + c.drawn};
        std::erase(expected, "");  // nothing to write: no write
        EXPECT_EQ(cap.writes, expected) << c.label;
    }
    Capture cap({}, 80, 3);
    EXPECT_EQ(Log::blockRowLimit(), std::optional<std::size_t>(2));
    Capture pipe;
    EXPECT_EQ(Log::blockRowLimit(), std::nullopt);
}

// Whatever a message holds, the logger's own redraw sequences are the only
// control characters it writes: any other comes out escaped, in a block and
// in a line, on a terminal and in a pipe; line feeds and tabs stay.
TEST(Log, MessagesCannotCarryControlSequences) {
    struct C {
        const char* label;
        std::string message, shown;
    };
    const std::vector<C> cases = {
        {"clear screen", "parse 'clr\x1b[2J\x1b[Hx.spr'", "parse 'clr\\x1b[2J\\x1b[Hx.spr'"},
        {"cursor up", "a\x1b[1Ab", "a\\x1b[1Ab"},
        {"a lone CR inside", "over\rwrite", "over\\x0dwrite"},
        {"a C1 CSI and a raw 8-bit one", "a\xC2\x9B" "2J\x9B" "2J", "a\\u009b2J\\x9b2J"},
        {"lines, CR LF and tabs stay", "a\n\t- b\r\nc", "a\n\t- b\r\nc"},
    };
    for (const C& c : cases) {
        for (const std::optional<int> width : {std::optional<int>(200), std::optional<int>()}) {
            Capture cap({}, width);
            Log::e(c.message);
            EXPECT_EQ(cap.text, c.shown + "\n") << c.label;
        }
        Capture cap({}, 200);
        Log::i(true, c.message);
        Log::i(true, c.message);
        const int rows = static_cast<int>(std::count(c.shown.begin(), c.shown.end(), '\n')) + 1;
        EXPECT_EQ(cap.text, c.shown + "\n" + over(rows) + c.shown + "\n") << c.label;
    }
}

// Off a terminal no control sequence is ever written and the block is not
// drawn at all; every other line still is.
TEST(Log, NoBlockAndNoControlSequenceOffATerminal) {
    Capture cap;
    Log::i("before");
    Log::i(true, "block\nlines");
    Log::e("error");
    Log::i(true, "again");
    Log::endBlock();
    Log::w("after");
    EXPECT_EQ(cap.text, "before\nerror\nafter\n");
}

TEST(Log, DebugGatedLinesBuildNothingUntilTheModeIsOn) {
    Capture cap({}, 80);
    int calls = 0;
    auto message = [&] {
        ++calls;
        return std::string("dbg");
    };
    iIf("DEBUG", message);
    eIf("DEBUG", message);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(cap.text, "");

    Log::instance().addMode("DEBUG");
    Log::instance().addMode("DEBUG");
    EXPECT_EQ(Log::instance().modes(), std::vector<std::string>{"DEBUG"});
    iIf("DEBUG", message);
    eIf("DEBUG", message);
    iIf("verbose", message);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(cap.text, "dbg\ndbg\n");

    cap.text.clear();
    LogTestAccess::setMuted(true);
    Log::i(message);
    Log::e(message);
    eIf("DEBUG", message);
    LogTestAccess::setMuted(false);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(cap.text, "");
}

// A message that fails to build writes nothing and leaves the live block as
// it was.
TEST(Log, AFailingMessageWritesNothing) {
    Capture cap({}, 80);
    Log::i(true, "ab\ncd");
    cap.text.clear();
    EXPECT_THROW(Log::i(true, [] () -> std::string { throw std::runtime_error("boom"); }), std::runtime_error);
    EXPECT_THROW(Log::e([] () -> std::string { throw std::runtime_error("boom"); }), std::runtime_error);
    EXPECT_EQ(cap.text, "");
    Log::i(true, "x");
    EXPECT_EQ(cap.text, over(2) + "x\n");
}

TEST(Log, LevelsAndFormat) {
    EXPECT_EQ(levelValue(LogLevel::LOG_2), 5);
    EXPECT_EQ(levelValue(LogLevel::INFO), levelValue(LogLevel::TRACE));
    EXPECT_EQ(levelValue(LogLevel::ERROR), 1);
    EXPECT_EQ(Log::instance().level(), LogLevel::LOG_2);
    // The console sink prints no type prefix.
    EXPECT_EQ(Log::instance().format("WARN", [] { return std::string("m"); }), "m");
    EXPECT_STREQ(ConsoleColors::RESET, "");
    EXPECT_STREQ(consoleColorEscapeSequence, "\x1b");
}

// A reader that has gone away makes the writes fail; the failure is ignored
// and the process goes on (no SIGPIPE death).
TEST(Log, LinesToAClosedPipeAreDroppedAndTheProcessGoesOn) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    const pid_t pid = ziredoro::test::forkWithStdout(-1, fds[1], [] {
        std::fputs("buffered by stdio", stdout);
        Log::e("first");
        Log::i(true, "progress");
        Log::w("last");
        std::_Exit(7);
    });
    int raw = 0;
    ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
    ASSERT_TRUE(WIFEXITED(raw)) << "ended by signal " << (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
    EXPECT_EQ(WEXITSTATUS(raw), 7);
}

// Lines and block draws of concurrent callers, written to the real standard
// output (a file here, taken for a terminal), each arrive whole: a redraw
// only ever at the start of a row, every row one whole message.
TEST(Log, ConcurrentLinesNeverInterleave) {
    char path[] = "/tmp/rododiru_log_XXXXXX";
    const int file = ::mkstemp(path);
    ASSERT_GE(file, 0);
    std::fflush(stdout);
    const int savedStdout = ::dup(STDOUT_FILENO);
    ASSERT_GE(savedStdout, 0);
    ASSERT_GE(::dup2(file, STDOUT_FILENO), 0);

    auto& sink = DefaultLoggerObject::instance();
    sink.endBlock();
    LogTestAccess::setConsoleQuery([] { return ConsoleInfo{true, std::nullopt, std::nullopt}; });
    constexpr int threads = 8, lines = 150;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t] {
            for (int i = 0; i < lines; ++i) {
                // Long lines: two writes could tear them.
                const std::string text = "T" + std::to_string(t) + "#" + std::to_string(i) + "|" +
                                         std::string(static_cast<std::size_t>(1000 + 97 * i), static_cast<char>('a' + t));
                Log::i(i % 3 == 0, text + "\n");
            }
        });
    }
    for (auto& w : workers) w.join();

    ::dup2(savedStdout, STDOUT_FILENO);
    ::close(savedStdout);
    ::close(file);
    LogTestAccess::setConsoleQuery({});
    sink.endBlock();

    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    ::unlink(path);
    const std::string out = all.str();

    // Every block is one row, so every redraw goes back over one row.
    std::map<std::pair<int, int>, int> seen;
    std::size_t pos = 0;
    while (pos < out.size()) {
        if (out.compare(pos, over(1).size(), over(1)) == 0) pos += over(1).size();
        ASSERT_EQ(out[pos], 'T') << "at byte " << pos;
        const std::size_t hash = out.find('#', pos), bar = out.find('|', pos);
        const int t = std::stoi(out.substr(pos + 1, hash - pos - 1));
        const int i = std::stoi(out.substr(hash + 1, bar - hash - 1));
        const std::size_t run = static_cast<std::size_t>(1000 + 97 * i);
        ASSERT_EQ(out.substr(bar + 1, run + 1), std::string(run, static_cast<char>('a' + t)) + "\n")
            << "thread " << t << " line " << i;
        pos = bar + 1 + run + 1;
        ++seen[{t, i}];
    }
    // A message printed once, a block drawn at least once (and again under
    // every message printed while it was live).
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(threads * lines));
    for (const auto& [key, count] : seen) {
        if (key.second % 3 != 0) {
            EXPECT_EQ(count, 1) << key.first << "#" << key.second;
        }
    }
}

// A non-blocking standard output that is read slowly takes every byte of a
// long line and of the line after it: a full pipe is waited for, not the
// end of the line.
TEST(Log, ANonBlockingPipeGetsEveryByte) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK), 0);
    const std::string longLine(200'000, 'x');
    const pid_t pid = ziredoro::test::forkWithStdout(fds[0], fds[1], [&longLine] {
        Log::i(longLine);
        Log::i("after");
        std::_Exit(0);
    });
    std::string received;
    char buffer[4096];
    for (;;) {
        // Slower than the writer: the pipe fills up again and again.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        received.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int raw = 0;
    ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
    EXPECT_EQ(received.size(), longLine.size() + 7);
    EXPECT_TRUE(received == longLine + "\nafter\n");
}
