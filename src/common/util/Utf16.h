#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ziredoro::common::util {

// Text is UTF-8 inside; some rules count UTF-16 code units (console cuts,
// fills, name widths). These helpers do that counting on UTF-8 text.

// Number of UTF-16 code units the UTF-8 text would take. Invalid bytes count
// as one unit each (they decode to U+FFFD).
std::size_t utf16Length(std::string_view utf8);

// The first `units` UTF-16 code units of the text, as UTF-8. A cut through a
// surrogate pair leaves an unpaired high surrogate, which becomes U+FFFD.
std::string utf16Prefix(std::string_view utf8, std::size_t units);

// Decodes the code point that starts at byte `i` (< size) into `cp` and
// returns its length in bytes (1..4), or 0 when the bytes there are not
// strict UTF-8 (RFC 3629: no overlong form, no surrogate, nothing above
// U+10FFFF, no truncated sequence); `cp` is then unspecified. The one UTF-8
// decoder of the system: every other reading of UTF-8 goes through it.
std::size_t decodeUtf8Strict(std::string_view utf8, std::size_t i, char32_t& cp);

// decodeUtf8Strict, but a sequence that is not valid takes one byte and
// decodes to U+FFFD; the length is always >= 1.
std::size_t decodeUtf8(std::string_view utf8, std::size_t i, char32_t& cp);

// Byte length of the last code point of non-empty text (1 for an invalid
// trailing byte).
std::size_t lastCodePointLength(std::string_view utf8);

}  // namespace ziredoro::common::util
