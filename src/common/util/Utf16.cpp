/*
 * Decodes UTF-8 one code point at a time: decodeUtf8Strict returns 0 for any ill-formed sequence,
 * decodeUtf8 turns such a byte into U+FFFD of length 1, and the other helpers walk text through it
 * to step back one character, count UTF-16 units or cut at a unit count.
 */
#include "common/util/Utf16.h"

namespace ziredoro::common::util {

std::size_t decodeUtf8Strict(std::string_view utf8, std::size_t i, char32_t& cp) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
        cp = lead;
        return 1;
    }
    std::size_t extra;
    char32_t min;
    // Leads C0 and C1 could only start overlong two-byte forms, so they are excluded; longer
    // overlong forms fail the min check below.
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1, cp = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2, cp = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3, cp = lead & 0x07, min = 0x10000;
    } else {
        return 0;  // a continuation byte, C0/C1 or F5..FF as a lead
    }
    // Fewer than extra bytes follow i: a sequence cut off at the end of the text.
    if (utf8.size() - i <= extra) return 0;
    for (std::size_t k = 1; k <= extra; ++k) {
        const auto next = static_cast<unsigned char>(utf8[i + k]);
        if ((next & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (next & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return extra + 1;
}

std::size_t decodeUtf8(std::string_view utf8, std::size_t i, char32_t& cp) {
    if (const std::size_t length = decodeUtf8Strict(utf8, i, cp)) return length;
    cp = 0xFFFD;
    return 1;
}

std::size_t lastCodePointLength(std::string_view utf8) {
    const std::size_t n = utf8.size();
    // Steps back over at most three continuation bytes to a lead, which counts only if its
    // sequence ends exactly at the end: "aé" gives 2, a stray continuation byte 1.
    for (std::size_t back = 1; back <= 4 && back <= n; ++back) {
        const auto b = static_cast<unsigned char>(utf8[n - back]);
        if ((b & 0xC0) != 0x80) {
            char32_t cp;
            return decodeUtf8(utf8, n - back, cp) == back ? back : 1;
        }
    }
    return n == 0 ? 0 : 1;
}

std::size_t utf16Length(std::string_view utf8) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t cp;
        i += decodeUtf8(utf8, i, cp);
        units += cp >= 0x10000 ? 2 : 1;
    }
    return units;
}

std::string utf16Prefix(std::string_view utf8, std::size_t units) {
    std::string out;
    std::size_t taken = 0;
    for (std::size_t i = 0; i < utf8.size() && taken < units;) {
        char32_t cp;
        const std::size_t n = decodeUtf8(utf8, i, cp);
        if (cp >= 0x10000) {
            if (taken + 2 > units) {
                out += "\xEF\xBF\xBD";  // lone high surrogate
                return out;
            }
            taken += 2;
        } else {
            taken += 1;
        }
        // An invalid byte is written as the bytes of U+FFFD, so the prefix is valid UTF-8 even
        // where the input was not.
        if (cp == 0xFFFD && n == 1 && static_cast<unsigned char>(utf8[i]) >= 0x80) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(utf8.substr(i, n));
        }
        i += n;
    }
    return out;
}

}  // namespace ziredoro::common::util
