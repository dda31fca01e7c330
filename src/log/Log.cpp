#include "log/Log.h"

#include <algorithm>

#include "common/util/Utf16.h"
#include "platform/Console.h"

namespace ziredoro::log {

using common::util::utf16Length;
using common::util::utf16Prefix;

int levelValue(LogLevel level) {
    switch (level) {
        case LogLevel::LOG_2: return 5;
        case LogLevel::LOG_1: return 4;
        case LogLevel::INFO: return 3;
        case LogLevel::TRACE: return 3;
        case LogLevel::WARN: return 2;
        case LogLevel::ERROR: return 1;
    }
    return 0;
}

namespace {

std::string_view trimTrailingLineEnds(std::string_view s) {
    std::size_t end = s.size();
    while (end > 0 && (s[end - 1] == '\n' || s[end - 1] == '\r')) --end;
    return s.substr(0, end);
}

// The rows of a block as drawn on a terminal: each line of the message
// (without its trailing CR/LF run) cut to the width on its own, so that it
// takes exactly one row, and ended by LF. Counts the rows into `rows`.
std::string drawBlock(std::string_view message, std::optional<int> width, std::size_t& rows) {
    const std::string_view body = trimTrailingLineEnds(message);
    std::string out;
    out.reserve(body.size() + 1);
    const std::optional<std::size_t> limit =
        width ? std::optional<std::size_t>(static_cast<std::size_t>(std::max(0, *width))) : std::nullopt;
    rows = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = body.find('\n', start);
        const std::string_view line = body.substr(start, end == std::string_view::npos ? end : end - start);
        if (limit && utf16Length(line) > *limit) {
            out += utf16Prefix(line, *limit);
        } else {
            out += line;
        }
        out += '\n';
        ++rows;
        if (end == std::string_view::npos) return out;
        start = end + 1;
    }
}

// Back to the first row of a block `rows` rows high that ends just above the
// cursor, and clears from there to the end of the screen.
std::string overBlock(std::size_t rows) { return "\r\x1b[" + std::to_string(rows) + "A\x1b[J"; }

}  // namespace

DefaultLoggerObject& DefaultLoggerObject::instance() {
    static DefaultLoggerObject sink;
    return sink;
}

DefaultLoggerObject::DefaultLoggerObject() = default;

void DefaultLoggerObject::endBlock() {
    std::lock_guard lock(mutex_);
    block_.clear();
    blockRows_ = 0;
}

void DefaultLoggerObject::setWriter(Writer writer) {
    std::lock_guard lock(mutex_);
    writer_ = std::move(writer);
}

void DefaultLoggerObject::setConsoleQuery(ConsoleQuery query) {
    std::lock_guard lock(mutex_);
    consoleQuery_ = std::move(query);
}

void DefaultLoggerObject::print(const std::string& message, bool replace) {
    // One lock around building and writing: a redraw depends on the block
    // drawn before it, and a line with what it redraws goes out in one write.
    std::lock_guard lock(mutex_);
    const ConsoleInfo console =
        consoleQuery_ ? consoleQuery_() : ConsoleInfo{platform::stdoutIsTerminal(), platform::consoleWidth()};
    std::string out;
    if (!console.terminal) {
        block_.clear();
        blockRows_ = 0;
        if (replace) return;
        out.append(trimTrailingLineEnds(message));
        out.push_back('\n');
    } else {
        if (blockRows_ > 0) out = overBlock(blockRows_);
        if (replace) {
            block_ = message;
        } else {
            out.append(trimTrailingLineEnds(message));
            out.push_back('\n');
        }
        if (replace || blockRows_ > 0) out += drawBlock(block_, console.width, blockRows_);
    }
    if (writer_) {
        writer_(out);
    } else {
        platform::writeStdout(out);
    }
}

Log& Log::instance() {
    static Log log;
    DefaultLoggerObject::instance();
    return log;
}

std::string Log::format(const std::string& type, const MessageFn& message) {
    std::string prefix;
    if (DefaultLoggerObject::instance().prependLogType() && !hasMode(LOG_NO_PRINT_PREFIX)) {
        prefix = "**" + type + "** ";
    }
    return prefix + message();
}

void Log::info(bool replace, const MessageFn& message) {
    if (muted_ || levelValue(level_) < levelValue(LogLevel::LOG_1)) return;
    const std::string text = format("LOG1", message);
    DefaultLoggerObject::instance().info(replace, text);
}

void Log::warn(const MessageFn& message) {
    if (muted_ || levelValue(level_) < levelValue(LogLevel::WARN)) return;
    const std::string text = format("WARN", message);
    DefaultLoggerObject::instance().warning(text);
}

void Log::error(const MessageFn& message) {
    if (muted_ || levelValue(level_) < levelValue(LogLevel::ERROR)) return;
    const std::string text = format("ERROR", message);
    DefaultLoggerObject::instance().error(text);
}

bool Log::hasMode(const std::string& key) const {
    std::lock_guard lock(modesMutex_);
    return std::find(modes_.begin(), modes_.end(), key) != modes_.end();
}

void Log::addMode(const std::string& key) {
    std::lock_guard lock(modesMutex_);
    if (std::find(modes_.begin(), modes_.end(), key) == modes_.end()) modes_.push_back(key);
}

std::vector<std::string> Log::modes() const {
    std::lock_guard lock(modesMutex_);
    return modes_;
}

void Log::clearModes() {
    std::lock_guard lock(modesMutex_);
    modes_.clear();
}

void iIf(const std::string& key, const MessageFn& message) {
    Log& log = Log::instance();
    if (!log.muted() && log.hasMode(key)) log.info(false, message);
}

void eIf(const std::string& key, const MessageFn& message) {
    Log& log = Log::instance();
    if (!log.muted() && log.hasMode(key)) log.error(message);
}

}  // namespace ziredoro::log
