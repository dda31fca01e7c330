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

// Writes normal and in-place replacement lines to standard output. The
// writer and the console-width query can be replaced (tests capture bytes).
//
// A normal line is ESC "7", the message without its trailing CR/LF run, LF.
// A replacement line is ESC "8" NUL ESC "7", the message without its
// trailing CR/LF, spaces covering the rest of the previous (longer) message,
// the trailing CR/LF run when the message is a single line, then LF; when the
// message is longer than the console width, everything after the prefix is
// cut to the width (UTF-16 units). Each line goes out in one write under one
// lock, so lines of concurrent callers never interleave.
class DefaultLoggerObject : public ILoggerObject {
public:
    using Writer = std::function<void(std::string_view)>;
    using WidthQuery = std::function<std::optional<int>()>;

    static DefaultLoggerObject& instance();

    bool prependLogType() const override { return false; }
    void error(const std::string& message) override { print(message, false); }
    void info(bool replace, const std::string& message) override { print(message, replace); }
    void warning(const std::string& message) override { print(message, false); }

    int lastLength() const;
    // Test hooks: replace the output writer / width query (empty restores the default).
    void setWriter(Writer writer);
    void setWidthQuery(WidthQuery query);
    void resetLastLength();

private:
    DefaultLoggerObject();
    void print(const std::string& message, bool replace);

    mutable std::mutex mutex_;
    int lastLength_ = 0;
    Writer writer_;
    WidthQuery widthQuery_;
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

    void info(bool replace, const MessageFn& message);
    void warn(const MessageFn& message);
    void error(const MessageFn& message);
    std::string format(const std::string& type, const MessageFn& message);

    bool hasMode(const std::string& key) const;
    void addMode(const std::string& key);  // no-op when already present
    std::vector<std::string> modes() const;
    void clearModesForTest();

    LogLevel level() const { return level_; }
    bool muted() const { return muted_.load(); }
    void setMutedForTest(bool muted) { muted_.store(muted); }

private:
    Log() = default;
    mutable std::mutex modesMutex_;
    std::vector<std::string> modes_;
    LogLevel level_ = LogLevel::LOG_2;
    std::atomic<bool> muted_{false};
};

void iIf(const std::string& key, const MessageFn& message);
void eIf(const std::string& key, const MessageFn& message);

}  // namespace ziredoro::log
