#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ziredoro::log {

// Thresholds compare values, never ordinals (INFO and TRACE share 3).
enum class LogLevel { LOG_2, LOG_1, INFO, TRACE, WARN, ERROR };
int levelValue(LogLevel level);

// The escape character console colour codes would be built from.
inline constexpr const char* consoleColorEscapeSequence = "\x1b";

// Colour output is off: every code is the empty text, so messages that embed
// them come out without escape codes.
struct ConsoleColors {
    static constexpr const char* BLACK = "";
    static constexpr const char* BLUE = "";
    static constexpr const char* BOLD = "";
    static constexpr const char* CYAN = "";
    static constexpr const char* GREEN = "";
    static constexpr const char* PURPLE = "";
    static constexpr const char* RED = "";
    static constexpr const char* RESET = "";
    static constexpr const char* WHITE = "";
    static constexpr const char* YELLOW = "";
};

using MessageFn = std::function<std::string()>;

// A console sink. Colours are never used by the system, so the colour
// argument of the original interface is dropped.
class ILoggerObject {
public:
    virtual ~ILoggerObject() = default;
    virtual bool prependLogType() const = 0;
    virtual void error(const std::string& message) = 0;
    virtual void info(bool replace, const std::string& message) = 0;
    virtual void warning(const std::string& message) = 0;
};

// What the form of a line depends on: whether standard output is a terminal
// and, when it is, its width in columns and height in rows (none when the
// terminal does not tell them).
struct ConsoleInfo {
    bool terminal = false;
    std::optional<int> width;
    std::optional<int> height;
};

// Writes normal lines and the live block (a replacement line) to standard
// output. The test build can replace the writer and the console query
// through LogTestAccess (log/LogTesting.h) to capture the bytes.
//
// Every message is shown through common::util::shownMessage first: a
// control character in it (from a name that reached it unescaped) comes out
// as an escape, so no message can move the cursor, clear the screen or put
// a raw escape into a pipe. Line feeds stay; the sequences below are the
// only control sequences ever written.
//
// A normal line is the message without its trailing CR/LF run, then LF.
//
// On a terminal, a replacement line is a block drawn in place below the
// output before it: the first draw writes the block's lines, each cut to the
// terminal width in display cells (common/util/TextCells) and ended by LF,
// so each takes exactly one row. A block with more lines than the rows above
// the cursor's row (height - 1) shows the first ones that fit and, as its
// last row, "... and N more lines"; in a terminal of one row it draws
// nothing. A redraw first goes back to the first row of the block drawn
// last (CR, ESC "[" N "A") and clears it and the rows below (ESC "[2K" on
// that row, then one row down and ESC "[J"; never ESC "[J" from the top-left
// corner, which some terminals take as clearing the whole screen into their
// scrollback), comes back up (ESC "[1A") and draws the new block there. A
// normal line printed while a block is live takes the block's place and the
// block is drawn again below it, so every message stays on screen, in order.
// The block stays on screen as it is at endBlock(); later lines go below it.
// The size is asked at every draw.
//
// Off a terminal no control sequence is ever written: normal lines go out as
// above and replacement lines not at all (their state lines would only
// repeat in a log what a terminal overwrites).
//
// Each line, with what it redraws, goes out in one write under one lock, so
// lines of concurrent callers never interleave.
#ifdef RODODIRU_TEST_SEAMS
struct LogTestAccess;
#endif

class DefaultLoggerObject : public ILoggerObject {
public:
    using Writer = std::function<void(std::string_view)>;
    using ConsoleQuery = std::function<ConsoleInfo()>;

    static DefaultLoggerObject& instance();

    bool prependLogType() const override { return false; }
    void error(const std::string& message) override { print(message, false); }
    void info(bool replace, const std::string& message) override { print(message, replace); }
    void warning(const std::string& message) override { print(message, false); }

    // Leaves the live block on screen as it is; the next line goes below it.
    void endBlock();

    // Rows a block may take now without going past the top of the screen:
    // the terminal's height less the cursor's row. None off a terminal or
    // when the terminal does not tell its height.
    std::optional<std::size_t> blockRowLimit() const;

private:
    DefaultLoggerObject();
    void print(const std::string& message, bool replace);
    ConsoleInfo console() const;

    mutable std::mutex mutex_;
    std::string block_;          // the live block's message, as shown
    bool blockLive_ = false;     // a block is on screen (it may take no row)
    std::size_t blockRows_ = 0;  // rows it takes on screen
#ifdef RODODIRU_TEST_SEAMS
    friend struct LogTestAccess;
    void setWriter(Writer writer);
    void setConsoleQuery(ConsoleQuery query);
    Writer writer_;               // empty: standard output
    ConsoleQuery consoleQuery_;   // empty: the process's own console
#endif
};

class Log {
public:
    static constexpr const char* LOG_NO_PRINT_PREFIX = "log.LOG_NO_PRINT_PREFIX";

    static Log& instance();

    // Lazily built messages: the function runs only when the line prints.
    static void i(const MessageFn& message) { instance().info(false, message); }
    static void i(bool replace, const MessageFn& message) { instance().info(replace, message); }
    static void i(bool replace, const std::string& message) { i(replace, [&] { return message; }); }
    static void w(const MessageFn& message) { instance().warn(message); }
    static void e(const MessageFn& message) { instance().error(message); }
    // Eager forms for ready texts.
    static void i(const std::string& message) { i([&] { return message; }); }
    static void e(const std::string& message) { e([&] { return message; }); }
    static void w(const std::string& message) { w([&] { return message; }); }
    // Ends the live block drawn by replacing lines (see DefaultLoggerObject).
    static void endBlock() { DefaultLoggerObject::instance().endBlock(); }
    // Rows a block may take on the console now (see DefaultLoggerObject).
    static std::optional<std::size_t> blockRowLimit() { return DefaultLoggerObject::instance().blockRowLimit(); }

    void info(bool replace, const MessageFn& message);
    void warn(const MessageFn& message);
    void error(const MessageFn& message);
    std::string format(const std::string& type, const MessageFn& message);

    bool hasMode(const std::string& key) const;
    void addMode(const std::string& key);  // no-op when already present
    std::vector<std::string> modes() const;

    LogLevel level() const { return level_; }
    // Never set by the program (only the test build can): every line prints.
    bool muted() const { return muted_.load(); }

private:
#ifdef RODODIRU_TEST_SEAMS
    friend struct LogTestAccess;
    void clearModes();
#endif
    Log() = default;
    mutable std::mutex modesMutex_;
    std::vector<std::string> modes_;
    LogLevel level_ = LogLevel::LOG_2;
    std::atomic<bool> muted_{false};
};

void iIf(const std::string& key, const MessageFn& message);
void eIf(const std::string& key, const MessageFn& message);

}  // namespace ziredoro::log
