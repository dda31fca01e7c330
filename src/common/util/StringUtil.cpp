/*
 * Implements the shared text helpers on UTF-8 strings. The superUnescape overloads are chains of
 * replaceAll passes guarded by a placeholder for escaped backslash pairs. trim and
 * ensureNotEndsWith step by whole code points through the Utf16 decoders, so an invalid byte
 * counts as one non-space character. The remaining helpers are single byte scans that build a new
 * string or return views into the input.
 */
#include "common/util/StringUtil.h"

#include "common/util/Utf16.h"

namespace ziredoro::common::util {
namespace {

// Stands in for an escaped backslash pair while the other escapes are
// replaced; grown until the text does not contain it.
std::string placeholderFor(std::string_view text) {
    std::string p = ";;#@(_x.x_)@#;;";
    while (text.find(p) != std::string_view::npos) p = "!x(" + p + ")x!";
    return p;
}

bool contains(std::string_view text, char c) { return text.find(c) != std::string_view::npos; }

// Drops the backslash in front of ? $ [ ] ^ . \ * ( ) { }.
std::string dropRegexEscapes(std::string_view text) {
    static constexpr std::string_view escapable = "?$[]^.\\*(){}";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Needs a following byte: a backslash at the very end is copied as it is.
        if (text[i] == '\\' && i + 1 < text.size() && contains(escapable, text[i + 1])) {
            out.push_back(text[i + 1]);
            ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// LF and the CR directly before it, if any, become CR LF.
std::string crlfLineEnds(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An existing CR LF is copied as one unit and skipped, so it never becomes CR CR LF.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += "\r\n";
            ++i;
        } else if (text[i] == '\n') {
            out += "\r\n";
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace

bool lineTerminatorAt(std::string_view s, std::size_t i) noexcept {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b == '\n' || b == '\r') return true;
    // U+0085 is C2 85 in UTF-8, and E2 80 A8 and E2 80 A9 are U+2028 and U+2029; the size checks
    // keep a sequence cut at the end from reading past the text.
    if (b == 0xC2) return i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85;
    if (b == 0xE2)
        return i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9);
    return false;
}

bool hasLineTerminator(std::string_view text) noexcept {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (lineTerminatorAt(text, i)) return true;
    }
    return false;
}

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    // An empty pattern would match at pos on every pass without advancing it, so the loop would
    // never end; the text comes back unchanged instead.
    if (from.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    for (;;) {
        const std::size_t hit = text.find(from, pos);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(pos, hit - pos));
        out.append(to);
        // Searching resumes after the whole match, so matches never overlap: "aaa" with "aa"
        // replaced by "b" gives "ba".
        pos = hit + from.size();
    }
    out.append(text.substr(pos));
    return out;
}

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = asciiLower(c);
    return out;
}

std::string asciiUpper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = asciiUpper(c);
    return out;
}

std::string ensureEndsWith(std::string_view text, char c) {
    std::string out(text);
    if (out.empty() || out.back() != c) out.push_back(c);
    return out;
}

std::string ensureNotEndsWith(std::string_view text, std::string_view suffix) {
    // Checked first so that an equal text becomes empty instead of also losing a character in
    // front of the suffix.
    if (text == suffix) return {};
    if (!text.ends_with(suffix)) return std::string(text);
    std::string_view rest = text.substr(0, text.size() - suffix.size());
    // Removes one whole code point, not one byte, so a multibyte character before the suffix is
    // never cut in half: "éb" minus "b" gives "".
    if (!rest.empty()) rest.remove_suffix(lastCodePointLength(rest));
    return std::string(rest);
}

std::string superUnescape(std::string_view text) {
    const std::string p = placeholderFor(text);
    const bool endsWithBackslash = text.ends_with('\\');
    // Escaped pairs are hidden first so their second backslash cannot start another escape: a
    // typed backslash pair followed by n stays a backslash and n instead of becoming LF.
    std::string s = replaceAll(text, "\\\\", p);
    s = replaceAll(s, "\\n", "\n");
    s = replaceAll(s, "\\r", "\r");
    s = replaceAll(s, "\\\"", "\"");
    s = replaceAll(s, "\\'", "'");
    s = replaceAll(s, "\\t", "\t");
    s = replaceAll(s, "\\b", "\b");
    s = replaceAll(s, "\\ ", " ");
    // Runs after the fixed escapes and while pairs are still hidden, so only single backslashes
    // before these characters are dropped.
    s = dropRegexEscapes(s);
    s = replaceAll(s, p, "\\");
    // Runs after the placeholder is restored; an existing CR LF is left as it is.
    s = crlfLineEnds(s);
    // Tested on the input before any pass: "a" followed by one backslash ends as "a" followed by
    // two.
    if (endsWithBackslash) s.push_back('\\');
    return s;
}

std::string superUnescape(std::string_view text, std::string_view chars) {
    const std::string p = placeholderFor(text);
    std::string s = replaceAll(text, "\\\\", p);
    // A letter and its control character enable the same escape, so chars may name either.
    if (contains(chars, '\n') || contains(chars, 'n')) s = replaceAll(s, "\\n", "\n");
    if (contains(chars, '\r') || contains(chars, 'r')) s = replaceAll(s, "\\r", "\r");
    if (contains(chars, '"')) s = replaceAll(s, "\\\"", "\"");
    if (contains(chars, '\'')) s = replaceAll(s, "\\'", "'");
    if (contains(chars, '\t') || contains(chars, 't')) s = replaceAll(s, "\\t", "\t");
    if (contains(chars, '\b') || contains(chars, 'b')) s = replaceAll(s, "\\b", "\b");
    if (contains(chars, ' ')) s = replaceAll(s, "\\ ", " ");
    static constexpr std::string_view fixed = "\n\r\"'\t\b ";
    // Characters with a fixed escape are skipped here, so a plain 'n' in chars never also maps
    // backslash-n to n.
    for (const char c : chars) {
        if (contains(fixed, c)) continue;
        const char escaped[2] = {'\\', c};
        s = replaceAll(s, std::string_view(escaped, 2), std::string_view(&c, 1));
    }
    // Hidden pairs were untouched by every pass above, so a pair never feeds a single-character
    // escape.
    return replaceAll(s, p, contains(chars, '\\') ? "\\" : "\\\\");
}

bool isWhitespace(char32_t c) noexcept {
    // TAB, LF, VT, FF and CR; the next range is the four information separators and space.
    if (c >= 0x09 && c <= 0x0D) return true;
    if (c >= 0x1C && c <= 0x20) return true;
    if (c < 0x80) return false;
    return c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        char32_t cp;
        const std::size_t n = decodeUtf8(text, begin, cp);
        // An invalid byte decodes as U+FFFD, which is not white space, so trimming stops at it.
        if (!isWhitespace(cp)) break;
        begin += n;
    }
    std::size_t end = text.size();
    while (end > begin) {
        const std::string_view head = text.substr(0, end);
        // Steps back by whole code points so that a trailing multibyte space such as U+3000 is
        // removed as one unit.
        const std::size_t n = lastCodePointLength(head);
        char32_t cp;
        decodeUtf8(head, end - n, cp);
        if (!isWhitespace(cp)) break;
        end -= n;
    }
    return text.substr(begin, end - begin);
}

bool isBlank(std::string_view text) { return trim(text).empty(); }

std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t hit = text.find(sep, start);
        if (hit == std::string_view::npos) break;
        pieces.push_back(text.substr(start, hit - start));
        start = hit + 1;
    }
    // The piece after the last separator is always added, so n separators give n + 1 pieces and an
    // empty text gives one empty piece.
    pieces.push_back(text.substr(start));
    return pieces;
}

std::string join(std::span<const std::string_view> items, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += sep;
        out += items[i];
    }
    return out;
}

std::string join(std::span<const std::string> items, std::string_view sep) {
    // Views into the caller's strings, alive only for this call.
    const std::vector<std::string_view> views(items.begin(), items.end());
    return join(std::span<const std::string_view>(views), sep);
}

}  // namespace ziredoro::common::util
