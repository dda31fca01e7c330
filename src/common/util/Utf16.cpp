#include "common/util/Utf16.h"

namespace ziredoro::common::util {
namespace {

// Decodes one code point starting at i; returns its byte length (>= 1) and
// whether it is valid. Invalid sequences consume one byte.
std::size_t decodeOne(std::string_view s, std::size_t i, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    auto cont = [&](std::size_t k) {
        return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    };
    auto cb = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
    if (b0 < 0x80) { cp = b0; return 1; }
    if (b0 >= 0xC2 && b0 < 0xE0 && cont(1)) { cp = ((b0 & 0x1F) << 6) | cb(1); return 2; }
    if (b0 >= 0xE0 && b0 < 0xF0 && cont(1) && cont(2)) {
        cp = ((b0 & 0x0F) << 12) | (cb(1) << 6) | cb(2);
        if (cp >= 0x800) return 3;
    }
    if (b0 >= 0xF0 && b0 < 0xF5 && cont(1) && cont(2) && cont(3)) {
        cp = ((b0 & 0x07) << 18) | (cb(1) << 12) | (cb(2) << 6) | cb(3);
        if (cp >= 0x10000 && cp <= 0x10FFFF) return 4;
    }
    cp = 0xFFFD;
    return 1;
}

}  // namespace

std::size_t decodeUtf8(std::string_view utf8, std::size_t i, char32_t& cp) {
    return decodeOne(utf8, i, cp);
}

std::size_t lastCodePointLength(std::string_view utf8) {
    const std::size_t n = utf8.size();
    for (std::size_t back = 1; back <= 4 && back <= n; ++back) {
        const auto b = static_cast<unsigned char>(utf8[n - back]);
        if ((b & 0xC0) != 0x80) {
            char32_t cp;
            return decodeOne(utf8, n - back, cp) == back ? back : 1;
        }
    }
    return n == 0 ? 0 : 1;
}

std::size_t utf16Length(std::string_view utf8) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t cp;
        i += decodeOne(utf8, i, cp);
        units += cp >= 0x10000 ? 2 : 1;
    }
    return units;
}

std::string utf16Prefix(std::string_view utf8, std::size_t units) {
    std::string out;
    std::size_t taken = 0;
    for (std::size_t i = 0; i < utf8.size() && taken < units;) {
        char32_t cp;
        const std::size_t n = decodeOne(utf8, i, cp);
        if (cp >= 0x10000) {
            if (taken + 2 > units) {
                out += "\xEF\xBF\xBD";  // lone high surrogate
                return out;
            }
            taken += 2;
        } else {
            taken += 1;
        }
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
