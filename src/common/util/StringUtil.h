#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ziredoro::common::util {

// Small text operations shared by the whole system. Text is UTF-8; the
// escapes and separators handled here are all ASCII.

// `text` with `c` appended unless it already ends with `c` ("" -> "c").
std::string ensureEndsWith(std::string_view text, char c);

// "" when `text` equals `suffix`; when `text` ends with `suffix`, the suffix
// AND the one character in front of it are removed ("c:\a\b" - "b" ->
// "c:\a"; "xb" - "b" -> ""); otherwise `text` unchanged. An empty suffix
// removes the last character. The natural file sort relies on the extra
// character: it strips a folder name together with the separator before it.
std::string ensureNotEndsWith(std::string_view text, std::string_view suffix);

// Turns the backslash escapes of typed text into the characters they stand
// for: "\\" -> "\", "\n" -> LF, "\r" -> CR, "\"" -> ", "\'" -> ', "\t" -> TAB,
// "\b" -> U+0008, "\ " -> space, and a backslash before one of
// ? $ [ ] ^ . * ( ) { } is dropped. Every LF then ends as CR LF (a lone CR
// stays), and a text ending with a backslash gets one more backslash.
std::string superUnescape(std::string_view text);

// Only the escapes of the given characters: each of LF/'n', CR/'r', '"',
// '\'', TAB/'t', U+0008/'b', ' ' enables its fixed escape; any other
// character c turns "\c" into c. An escaped backslash pair becomes one
// backslash when `chars` holds a backslash and stays a pair otherwise. No
// line-end rewriting, no trailing-backslash rule.
std::string superUnescape(std::string_view text, std::string_view chars);

// Alphabet of the random characters of temporary-file names.
inline constexpr std::array<char, 36> allchars = {
    'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', 'q', 'r',
    's', 't', 'u', 'v', 'w', 'x', 'y', 'z', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};

// White space as the system counts it: ASCII TAB..CR, the information
// separators U+001C..U+001F, space, and the Unicode space and line/paragraph
// separators (U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000).
bool isWhitespace(char32_t c) noexcept;
// Empty, or made only of white space.
bool isBlank(std::string_view text);
// White space removed at both ends.
std::string_view trim(std::string_view text);

// A line terminator starts at byte i of UTF-8 text: LF, CR, U+0085, U+2028
// or U+2029 (i must be inside the text).
bool lineTerminatorAt(std::string_view text, std::size_t i) noexcept;
// The text holds a line terminator anywhere.
bool hasLineTerminator(std::string_view text) noexcept;

// ASCII-only case mapping, as extensions, answers and choices are compared:
// A-Z and a-z map onto each other, every other byte (UTF-8 sequences
// included) stays as it is.
constexpr char asciiLower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char asciiUpper(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
std::string asciiLower(std::string_view text);
std::string asciiUpper(std::string_view text);

// Every occurrence of `from` (non-empty) replaced by `to`, left to right,
// without overlap.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);

// The pieces between the separators, empty ones kept: "/a//b" -> "", "a", "",
// "b"; "" -> "". The views point into `text`.
std::vector<std::string_view> split(std::string_view text, char sep);
// The items with `sep` between them.
std::string join(std::span<const std::string_view> items, std::string_view sep);
std::string join(std::span<const std::string> items, std::string_view sep);

}  // namespace ziredoro::common::util
