#include "support/Strace.h"

#include "support/Files.h"
#include "support/RunProcess.h"

namespace ziredoro::test {

namespace {

bool isOctal(char c) { return c >= '0' && c <= '7'; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads the escape that starts at `line[i]` (a backslash with something
// after it) onto `out`; answers where the text after it starts.
std::size_t readEscape(const std::string& line, std::size_t i, std::string& out) {
    const char next = line[i + 1];
    if (isOctal(next)) {
        int value = 0;
        std::size_t digits = 0;
        for (; digits < 3 && i + 1 + digits < line.size() && isOctal(line[i + 1 + digits]); ++digits)
            value = value * 8 + (line[i + 1 + digits] - '0');
        out += static_cast<char>(value);
        return i + 1 + digits;
    }
    if (next == 'x') {
        int value = 0;
        std::size_t digits = 0;
        for (; digits < 2 && i + 2 + digits < line.size() && hexValue(line[i + 2 + digits]) >= 0; ++digits)
            value = value * 16 + hexValue(line[i + 2 + digits]);
        if (digits > 0) {
            out += static_cast<char>(value);
            return i + 2 + digits;
        }
    }
    switch (next) {
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case 'v': out += '\v'; break;
        case 'f': out += '\f'; break;
        case 'r': out += '\r'; break;
        default: out += next; break;  // a quote, a backslash
    }
    return i + 2;
}

// The quoted strings of one line of the log, each with its escapes undone.
std::vector<std::string> stringsOf(const std::string& line) {
    std::vector<std::string> strings;
    for (std::size_t i = 0; i < line.size();) {
        if (line[i] != '"') {
            ++i;
            continue;
        }
        // A string, to its closing quote: a quote inside it is escaped.
        std::string text;
        for (++i; i < line.size() && line[i] != '"';) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                i = readEscape(line, i, text);
            } else {
                text += line[i++];
            }
        }
        strings.push_back(text);
        ++i;
    }
    return strings;
}

}  // namespace

std::vector<TracedCall> straceLog(const std::filesystem::path& path) {
    std::vector<TracedCall> calls;
    for (std::string& line : splitLines(readText(path))) {
        std::vector<std::string> strings = stringsOf(line);
        calls.push_back({std::move(line), std::move(strings)});
    }
    return calls;
}

}  // namespace ziredoro::test
