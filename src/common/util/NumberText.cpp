/*
 * Formats doubles as decimal text, and trims such text to one fractional character.
 */
#include "common/util/NumberText.h"

#include <charconv>
#include <cmath>

#include "common/util/Utf16.h"

namespace ziredoro::common::util {

std::string toDecimalText(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    // Fixed notation with no precision given is the shortest round-trip form;
    // the largest double takes 309 integer digits.
    char buffer[400];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    // An error from to_chars gives "0" instead of a partial text.
    std::string text = ec == std::errc() ? std::string(buffer, end) : std::string("0");
    // Whole values come out without a point, as "100", and gain ".0".
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

std::string toFixedFallback(std::string_view text) {
    const std::size_t first = text.find('.');
    if (first == std::string_view::npos) return std::string(text);
    const std::size_t last = text.rfind('.');
    const std::string_view head = text.substr(0, first);
    const std::string_view tail = text.substr(last + 1);
    std::string out(head);
    out.push_back('.');
    if (tail.empty()) {
        out.push_back('0');
    } else {
        char32_t cp;
        // Keeps the bytes that decodeUtf8 counts for the first character, so a multi-byte
        // character is not split: "1.2.34" gives "1.3".
        out.append(tail.substr(0, decodeUtf8(tail, 0, cp)));
    }
    return out;
}

}  // namespace ziredoro::common::util
