#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ziredoro::common::util {

// Names and paths come from outside (file names, typed arguments) and may
// hold any bytes. Shown as they are, a name could clear the screen, move the
// cursor over earlier lines or start a line that looks like one of ours, on
// a terminal and in a log read later alike. These give the text to show
// instead; plain names (any printable UTF-8: accents, CJK, emoji) come out
// unchanged.
//
// What is escaped, each into printable ASCII:
// - C0 controls (U+0000..U+001F) and DEL as "\x" and two lower-case hex
//   digits: ESC is "\x1b", a line feed "\x0a";
// - C1 controls (U+0080..U+009F, two bytes in UTF-8) as "\u0080".."\u009f",
//   and the line and paragraph separators as "\u2028" and "\u2029";
// - every byte that is not part of valid UTF-8 (a cut or overlong sequence,
//   a surrogate, a stray 0x80..0xFF) as "\x" and its two hex digits, so the
//   console only ever gets valid UTF-8 and never a raw 8-bit control.
// A tab stays: it cannot move the cursor back or down, and the console
// counts the cells it spans. A backslash stays as it is, so a name that
// itself holds the text "\x1b" shows like one holding ESC.
//
// The result holds no escapable character, so showing it again changes
// nothing.
std::string shownName(std::string_view name);
// shownName of each, for lists of names.
std::vector<std::string> shownNames(std::span<const std::string> names);

// The same for a whole message that may hold lines of its own: line feeds,
// and a carriage return right before one, stay; everything else as in
// shownName. The logger's last guard for text it did not build itself.
std::string shownMessage(std::string_view text);

}  // namespace ziredoro::common::util
