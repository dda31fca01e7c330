#include "log/Log.h"

#include <algorithm>

#include "common/util/ShownText.h"
#include "common/util/TextCells.h"
#include "platform/Console.h"

namespace ziredoro::log {

using common::util::cutToCells;
using common::util::shownMessage;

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

std::vector<std::string_view> linesOf(std::string_view body) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = body.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(body.substr(start));
            return lines;
        }
        lines.push_back(body.substr(start, end - start));
        start = end + 1;
    }
}

// Rows a block may take: all but the row the cursor rests on below it.
std::optional<std::size_t> rowLimit(const ConsoleInfo& console) {
    if (!console.terminal || !console.height) return std::nullopt;
    return static_cast<std::size_t>(std::max(1, *console.height) - 1);
}

// The rows of a block as drawn on a terminal: each line of the message
// (without its trailing CR/LF run) cut to the width in cells on its own, so
// that it takes exactly one row, and ended by LF; no more rows than the
// terminal has above the cursor's, the last of them then telling how many
// lines are left out. Counts the rows into `rows`.
std::string drawBlock(std::string_view message, const ConsoleInfo& console, std::size_t& rows) {
    std::vector<std::string_view> lines = linesOf(trimTrailingLineEnds(message));
    std::string more;
    if (const std::optional<std::size_t> limit = rowLimit(console); limit && lines.size() > *limit) {
        if (*limit == 0) {
            rows = 0;
            return "";
        }
        more = "... and " + std::to_string(lines.size() - (*limit - 1)) + " more lines";
        lines.resize(*limit - 1);
        lines.push_back(more);
    }
    std::string out;
    for (const std::string_view line : lines) {
        out += console.width ? cutToCells(line, static_cast<std::size_t>(std::max(0, *console.width))) : line;
        out += '\n';
    }
    rows = lines.size();
    return out;
}

// Back to the first row of a block `rows` rows high that ends just above the
// cursor, and clears from there to the end of the screen. That row is
// cleared on its own and the rest from the row below it: a clear to the end
// of the screen from the top-left corner is what some terminals (tmux among
// them) take as clearing the screen, and they push all of it into their
// scrollback, a stale copy at every redraw of a block on the top row.
std::string overBlock(std::size_t rows) {
    return "\r\x1b[" + std::to_string(rows) + "A\x1b[2K\x1b[1B\x1b[J\x1b[1A";
}

}  // namespace

DefaultLoggerObject& DefaultLoggerObject::instance() {
    static DefaultLoggerObject sink;
    return sink;
}

DefaultLoggerObject::DefaultLoggerObject() = default;

void DefaultLoggerObject::endBlock() {
    std::lock_guard lock(mutex_);
    block_.clear();
    blockLive_ = false;
    blockRows_ = 0;
}

#ifdef RODODIRU_TEST_SEAMS
void DefaultLoggerObject::setWriter(Writer writer) {
    std::lock_guard lock(mutex_);
    writer_ = std::move(writer);
}

void DefaultLoggerObject::setConsoleQuery(ConsoleQuery query) {
    std::lock_guard lock(mutex_);
    consoleQuery_ = std::move(query);
}
#endif

ConsoleInfo DefaultLoggerObject::console() const {
#ifdef RODODIRU_TEST_SEAMS
    if (consoleQuery_) return consoleQuery_();
#endif
    const bool terminal = platform::stdoutIsTerminal();
    if (!terminal) return ConsoleInfo{};
    return ConsoleInfo{true, platform::consoleWidth(), platform::consoleHeight()};
}

std::optional<std::size_t> DefaultLoggerObject::blockRowLimit() const {
    std::lock_guard lock(mutex_);
    return rowLimit(console());
}

void DefaultLoggerObject::print(const std::string& message, bool replace) {
    // Shown before the lock: it is the same whatever the console. The
    // trailing line ends go first, so a CR among them is not escaped.
    const std::string text = shownMessage(trimTrailingLineEnds(message));
    // One lock around building and writing: a redraw depends on the block
    // drawn before it, and a line with what it redraws goes out in one write.
    std::lock_guard lock(mutex_);
    const ConsoleInfo info = console();
    std::string out;
    if (!info.terminal) {
        block_.clear();
        blockLive_ = false;
        blockRows_ = 0;
        if (replace) return;
        out.append(trimTrailingLineEnds(text));
        out.push_back('\n');
    } else {
        if (blockRows_ > 0) out = overBlock(blockRows_);
        if (replace) {
            block_ = text;
        } else {
            out.append(trimTrailingLineEnds(text));
            out.push_back('\n');
        }
        if (replace || blockLive_) {
            out += drawBlock(block_, info, blockRows_);
            blockLive_ = true;
        }
    }
    if (out.empty()) return;
#ifdef RODODIRU_TEST_SEAMS
    if (writer_) {
        writer_(out);
        return;
    }
#endif
    platform::writeStdout(out);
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

#ifdef RODODIRU_TEST_SEAMS
void Log::clearModes() {
    std::lock_guard lock(modesMutex_);
    modes_.clear();
}
#endif

void iIf(const std::string& key, const MessageFn& message) {
    Log& log = Log::instance();
    if (!log.muted() && log.hasMode(key)) log.info(false, message);
}

void eIf(const std::string& key, const MessageFn& message) {
    Log& log = Log::instance();
    if (!log.muted() && log.hasMode(key)) log.error(message);
}

}  // namespace ziredoro::log
