/*
 * Translates a glob pattern into ECMAScript regex text and compiles it into a matcher.
 * oldGlobToRegexText walks the pattern one character at a time, with two flags recording whether
 * it is inside braces or brackets, and rewrites each glob construct as regex syntax.
 * OldGlobRegex::compile first checks how deeply braces nest, then compiles the text
 * case-insensitively and turns any regex_error into std::invalid_argument. matches succeeds only
 * when the whole path fits the compiled regex.
 */
#pragma once

// The glob matcher as it was before the project had its own: each pattern
// translated to a std::regex, one capturing group per star and brace. Kept
// here only as the reference the glob benchmark measures against; nothing
// else uses it.

#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ziredoro::bench::reference {

inline std::string oldGlobToRegexText(std::string_view pattern) {
    std::string out;
    bool inBraces = false;
    bool inBrackets = false;
    std::size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        switch (c) {
            case '!': case '$': case '(': case ')': case '+': case '.': case '/': case '=': case '^': case '|':
                out += '\\';
                out += c;
                ++i;
                break;
            case '?':
                // Outside brackets, '?' matches one UTF-8 character: one byte outside 0x80–0xBF
                // followed by any number of bytes inside that range.
                out += inBrackets ? "." : "(?:[^\\x80-\\xBF][\\x80-\\xBF]*)";
                ++i;
                break;
            case '[': inBrackets = true; out += c; ++i; break;
            case ']': inBrackets = false; out += c; ++i; break;
            case '{': inBraces = true; out += '('; ++i; break;
            // A comma becomes alternation only between braces; anywhere else it is escaped and
            // matches itself.
            case ',': out += inBraces ? "|" : "\\,"; ++i; break;
            case '}': inBraces = false; out += ')'; ++i; break;
            case '\\': out += "\\\\"; ++i; break;
            case '*': {
                std::size_t end = i;
                while (end < pattern.size() && pattern[end] == '*') ++end;
                const bool wholeComponent =
                    end - i >= 2 && (i == 0 || pattern[i - 1] == '/') && (end == pattern.size() || pattern[end] == '/');
                if (wholeComponent) {
                    out += "((?:[^/]*(?:/|$))*)";
                    if (end < pattern.size()) ++end;
                } else {
                    // Any other run of stars, a single star or "**" inside a component, matches
                    // within one component only.
                    out += "([^/]*)";
                }
                i = end;
                break;
            }
            default: out += c; ++i;
        }
    }
    return out;
}

class OldGlobRegex {
public:
    // Throws std::invalid_argument for a pattern the old matcher refused.
    static OldGlobRegex compile(std::string_view pattern) {
        // Counts how deeply braces are open before any regex is built, and refuses more than 64 at
        // once. A '}' at depth 0 is ignored rather than driving the count negative.
        int depth = 0;
        for (const char c : pattern) {
            if (c == '{' && ++depth > 64) throw std::invalid_argument("nested too deep");
            if (c == '}' && depth > 0) --depth;
        }
        OldGlobRegex compiled;
        try {
            // Held through a shared_ptr to const, so copies of a compiled matcher share one regex.
            compiled.regex_ = std::make_shared<const std::regex>(
                oldGlobToRegexText(pattern),
                std::regex::ECMAScript | std::regex::icase | std::regex_constants::__polynomial);
        } catch (const std::regex_error&) {
            throw std::invalid_argument("malformed");
        }
        return compiled;
    }
    bool matches(std::string_view path) const { return std::regex_match(path.begin(), path.end(), *regex_); }

private:
    std::shared_ptr<const std::regex> regex_;
};

}  // namespace ziredoro::bench::reference
