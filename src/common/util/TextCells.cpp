/*
 * Measures lines in display cells: cellsAt decodes one character and sizes it, a tab by the
 * running column and anything else through characterCells; lineCells, cutToCells and padToCells
 * each walk a line with it from column 0.
 */
#include "common/util/TextCells.h"

#include <utf8proc.h>

#include "common/util/Utf16.h"

namespace ziredoro::common::util {

std::size_t characterCells(char32_t cp) {
    const int width = utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
    // utf8proc gives non-printing characters no positive width; they count as zero cells.
    return width > 0 ? static_cast<std::size_t>(width) : 0;
}

namespace {

// The cells of the character at byte `i` standing at cell `column`; its
// byte length into `length`.
std::size_t cellsAt(std::string_view line, std::size_t i, std::size_t column, std::size_t& length) {
    char32_t cp = 0;
    length = decodeUtf8Strict(line, i, cp);
    if (length == 0) {
        length = 1;
        return 1;
    }
    // Column 3 gives 5 cells and column 8 a full 8, so a tab always ends on a multiple of
    // TAB_STOP.
    if (cp == '\t') return TAB_STOP - column % TAB_STOP;
    return characterCells(cp);
}

}  // namespace

std::size_t lineCells(std::string_view line) {
    std::size_t cells = 0;
    std::size_t length = 0;
    for (std::size_t i = 0; i < line.size(); i += length) cells += cellsAt(line, i, cells, length);
    return cells;
}

std::string_view cutToCells(std::string_view line, std::size_t cells) {
    std::size_t used = 0;
    std::size_t length = 0;
    for (std::size_t i = 0; i < line.size(); i += length) {
        const std::size_t width = cellsAt(line, i, used, length);
        // The character that would overflow is dropped whole: "ab中" cut to 3 cells gives "ab".
        if (used + width > cells) return line.substr(0, i);
        used += width;
    }
    return line;
}

std::string padToCells(std::string_view line, std::size_t cells) {
    std::string out(line);
    const std::size_t used = lineCells(line);
    if (used < cells) out.append(cells - used, ' ');
    return out;
}

}  // namespace ziredoro::common::util
