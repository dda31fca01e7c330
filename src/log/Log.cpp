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

// The trailing run of CR/LF, but only when no other line terminator occurs
// before it (the message as a whole is "one line plus its ending").
std::string_view lineEnding(std::string_view message) {
    const std::string_view trimmed = trimTrailingLineEnds(message);
    if (trimmed.size() == message.size()) return {};
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
        const char c = trimmed[i];
        if (c == '\n' || c == '\r') return {};
        // U+0085 (C2 85), U+2028 (E2 80 A8), U+2029 (E2 80 A9) also end a line.
        if (static_cast<unsigned char>(c) == 0xC2 && i + 1 < trimmed.size() &&
            static_cast<unsigned char>(trimmed[i + 1]) == 0x85)
            return {};
        if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < trimmed.size() &&
            static_cast<unsigned char>(trimmed[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(trimmed[i + 2]) == 0xA8 ||
             static_cast<unsigned char>(trimmed[i + 2]) == 0xA9))
            return {};
    }
    return message.substr(trimmed.size());
}

}  // namespace

DefaultLoggerObject& DefaultLoggerObject::instance() {
    static DefaultLoggerObject sink;
    return sink;
}

DefaultLoggerObject::DefaultLoggerObject() = default;

int DefaultLoggerObject::lastLength() const {
    std::lock_guard lock(mutex_);
    return lastLength_;
}

void DefaultLoggerObject::setWriter(Writer writer) {
    std::lock_guard lock(mutex_);
    writer_ = std::move(writer);
}

void DefaultLoggerObject::setWidthQuery(WidthQuery query) {
    std::lock_guard lock(mutex_);
    widthQuery_ = std::move(query);
}

void DefaultLoggerObject::resetLastLength() {
    std::lock_guard lock(mutex_);
    lastLength_ = 0;
}

void DefaultLoggerObject::print(const std::string& message, bool replace) {
    const auto messageLength = static_cast<int>(utf16Length(message));
    std::string line;
    // One lock around building and writing: the fill depends on the previous
    // line, and a line with its end goes out in one write.
    std::lock_guard lock(mutex_);
    if (replace) {
        const std::string_view trimmed = trimTrailingLineEnds(message);
        const auto trimmedLength = static_cast<int>(utf16Length(trimmed));
        std::string body(trimmed);
        if (trimmedLength <= lastLength_) body.append(static_cast<std::size_t>(lastLength_ - trimmedLength + 1), ' ');
        body.append(lineEnding(message));
        const std::optional<int> width = widthQuery_ ? widthQuery_() : platform::consoleWidth();
        if (width && messageLength > *width) body = utf16Prefix(body, static_cast<std::size_t>(std::max(0, *width)));
        line.reserve(body.size() + 6);
        line.append("\x1b" "8", 2);
        line.push_back('\0');
        line.append("\x1b" "7", 2);
        line.append(body);
    } else {
        line.append("\x1b" "7", 2);
        line.append(trimTrailingLineEnds(message));
    }
    line.push_back('\n');
    if (writer_) {
        writer_(line);
    } else {
        platform::writeStdout(line);
    }
    lastLength_ = messageLength;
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

void Log::clearModesForTest() {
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
