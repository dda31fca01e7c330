#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "log/Log.h"
#include "support/LogCapture.h"

using namespace ziredoro::log;

namespace {

const std::string NORMAL = std::string("\x1b" "7");
const std::string REPLACE = std::string("\x1b" "8\0\x1b" "7", 5);

// Captures the sink's bytes with a fixed console width (none: no console).
struct Capture : ziredoro::test::LogCapture {
    explicit Capture(std::optional<int> width) : LogCapture({}, width) {}
    // Sets the previous line's length by printing a message of that many units.
    void after(int length) {
        Log::i(std::string(static_cast<std::size_t>(length), 'x'));
        text.clear();
        writes.clear();
    }
};

}  // namespace

TEST(Log, NormalLines) {
    struct C {
        std::string message, bytes;
        int lastLength;
    };
    const std::vector<C> cases = {
        {"abc", NORMAL + "abc\n", 3},
        {"abc\r\n", NORMAL + "abc\n", 5},
        {"abc\n\r\n\r", NORMAL + "abc\n", 7},
        {"", NORMAL + "\n", 0},
        // Inner line breaks stay as they are; only the trailing run goes.
        {"a\nb\r\nc\n", NORMAL + "a\nb\r\nc\n", 7},
        // Lengths count UTF-16 units: the emoji is two.
        {"\xC3\xA9\xF0\x9F\x98\x80", NORMAL + "\xC3\xA9\xF0\x9F\x98\x80\n", 3},
    };
    for (const auto& c : cases) {
        Capture cap(80);
        cap.after(50);
        Log::i(c.message);
        EXPECT_EQ(cap.text, c.bytes) << c.message;
        EXPECT_EQ(DefaultLoggerObject::instance().lastLength(), c.lastLength) << c.message;
    }
    // Warnings and errors are the same kind of line.
    Capture cap(std::nullopt);
    Log::w("w");
    Log::e("e");
    Log::e([] { return std::string("lazy"); });
    EXPECT_EQ(cap.text, NORMAL + "w\n" + NORMAL + "e\n" + NORMAL + "lazy\n");
}

TEST(Log, ReplacementLines) {
    struct C {
        const char* label;
        int previous;
        std::optional<int> width;
        std::string message, body;
    };
    const std::vector<C> cases = {
        {"fill covers the longer previous line", 10, 80, "abc", "abc" + std::string(8, ' ')},
        {"cut to the width", 0, 5, "abcdefgh", "abcde"},
        {"no fill, ending kept", 3, 80, "abcdef\n", "abcdef\n"},
        {"ending cut away with the rest", 0, 4, "abcd\n", "abcd"},
        {"inner break: no ending", 0, 80, "a\nb", "a\nb"},
        {"inner break and trailing run: no ending", 0, 80, "a\nb\n", "a\nb"},
        {"empty first line pads one space", 0, 80, "", " "},
        {"equal length still pads one", 3, 80, "abc", "abc "},
        {"fill and ending", 5, 80, "ab\r\n", "ab    \r\n"},
        {"no console: never cut", 0, std::nullopt, std::string(300, 'z'), std::string(300, 'z')},
        {"a block is cut as a whole", 0, 5, "abc\ndef", "abc\nd"},
        {"message length decides, body may be shorter", 0, 4, "ab\n\n\n", "ab\n\n"},
        {"fill counts UTF-16 units", 4, 80, "\xC3\xA9", "\xC3\xA9    "},
        {"a cut through a surrogate pair leaves U+FFFD", 0, 3, "ab\xF0\x9F\x98\x80" "cd",
         "ab\xEF\xBF\xBD"},
        {"a cut after a whole pair keeps it", 0, 4, "ab\xF0\x9F\x98\x80" "cd", "ab\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        Capture cap(c.width);
        if (c.previous > 0) cap.after(c.previous);
        Log::i(true, c.message);
        EXPECT_EQ(cap.text, REPLACE + c.body + "\n") << c.label;
    }
}

TEST(Log, DebugGatedLinesBuildNothingUntilTheModeIsOn) {
    Capture cap(80);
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
    EXPECT_EQ(cap.text, NORMAL + "dbg\n" + NORMAL + "dbg\n");

    cap.text.clear();
    Log::instance().setMutedForTest(true);
    Log::i(message);
    Log::e(message);
    eIf("DEBUG", message);
    Log::instance().setMutedForTest(false);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(cap.text, "");
}

TEST(Log, AFailingMessageWritesNothing) {
    Capture cap(80);
    cap.after(4);
    EXPECT_THROW(Log::i(true, [] () -> std::string { throw std::runtime_error("boom"); }), std::runtime_error);
    EXPECT_EQ(cap.text, "");
    EXPECT_EQ(DefaultLoggerObject::instance().lastLength(), 4);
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
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[1]);
        std::fputs("buffered by stdio", stdout);
        Log::e("first");
        Log::i(true, "progress");
        Log::w("last");
        std::_Exit(7);
    }
    ::close(fds[1]);
    int raw = 0;
    ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
    ASSERT_TRUE(WIFEXITED(raw)) << "ended by signal " << (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
    EXPECT_EQ(WEXITSTATUS(raw), 7);
}

// Lines of concurrent callers, written to the real standard output (a file
// here), each arrive whole with their line end.
TEST(Log, ConcurrentLinesNeverInterleave) {
    char path[] = "/tmp/rododiru_log_XXXXXX";
    const int file = ::mkstemp(path);
    ASSERT_GE(file, 0);
    std::fflush(stdout);
    const int savedStdout = ::dup(STDOUT_FILENO);
    ASSERT_GE(savedStdout, 0);
    ASSERT_GE(::dup2(file, STDOUT_FILENO), 0);

    auto& sink = DefaultLoggerObject::instance();
    sink.setWidthQuery([] { return std::optional<int>(); });
    constexpr int threads = 8, lines = 150;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t] {
            for (int i = 0; i < lines; ++i) {
                // Long lines with inner breaks: two writes would tear them.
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
    sink.setWidthQuery({});
    sink.resetLastLength();

    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    ::unlink(path);
    const std::string out = all.str();

    // Split at each line start (ESC 7 of a normal line, ESC 8 of a replacement).
    int seen = 0;
    std::size_t pos = 0;
    while (pos < out.size()) {
        const bool replace = out.compare(pos, REPLACE.size(), REPLACE) == 0;
        const std::string& prefix = replace ? REPLACE : NORMAL;
        ASSERT_EQ(out.compare(pos, prefix.size(), prefix), 0) << "at byte " << pos;
        pos += prefix.size();
        ASSERT_EQ(out[pos], 'T');
        const std::size_t hash = out.find('#', pos), bar = out.find('|', pos);
        const int t = std::stoi(out.substr(pos + 1, hash - pos - 1));
        const int i = std::stoi(out.substr(hash + 1, bar - hash - 1));
        const std::size_t run = static_cast<std::size_t>(1000 + 97 * i);
        ASSERT_EQ(out.substr(bar + 1, run), std::string(run, static_cast<char>('a' + t)));
        pos = bar + 1 + run;
        // A replacement line may pad over a longer previous line, then keeps
        // the message's own LF before the line end.
        if (replace) pos = out.find_first_not_of(' ', pos);
        const std::string ending = replace ? "\n\n" : "\n";
        ASSERT_EQ(out.compare(pos, ending.size(), ending), 0) << "thread " << t << " line " << i;
        EXPECT_EQ(replace, i % 3 == 0);
        pos += ending.size();
        ++seen;
    }
    EXPECT_EQ(seen, threads * lines);
}
