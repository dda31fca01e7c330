#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ziredoro::common::util {

// Where a terminal line wraps is decided by display cells, not by bytes or
// UTF-16 units: a CJK character or an emoji takes two cells, a combining
// accent none, a tab the cells up to the next tab stop. The widths come from
// utf8proc's Unicode tables, which need no locale.

inline constexpr std::size_t TAB_STOP = 8;

// Cells of one character (0, 1 or 2). A tab's depends on where it stands:
// see lineCells.
std::size_t characterCells(char32_t cp);

// Cells the text takes when it starts in the first column: a tab moves on to
// the next multiple of TAB_STOP. Bytes that are not valid UTF-8 take one
// cell each (a terminal shows each as a replacement character). The text is
// one line: a line feed in it counts as a character of no width.
std::size_t lineCells(std::string_view line);

// The longest start of the line (whole characters) that fits in `cells`
// cells from the first column; a character of no width right after the last
// one kept (a combining accent) stays with it.
std::string_view cutToCells(std::string_view line, std::size_t cells);

// The line followed by spaces up to `cells` cells; unchanged when it takes
// that many already.
std::string padToCells(std::string_view line, std::size_t cells);

}  // namespace ziredoro::common::util
