#include "io/bytes/internal/ReadCP1252.h"

#include <array>
#include <optional>
#include <vector>

namespace ziredoro::io::bytes::internal {

namespace {

constexpr uint16_t kUnassigned = 0xFFFD;

// 0x80..0x9F; the rest of the table is the byte value itself.
constexpr std::array<uint16_t, 32> kHighControls = {
    0x20AC, kUnassigned, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030,      0x0160, 0x2039, 0x0152, kUnassigned, 0x017D, kUnassigned,  // 88-8F
    kUnassigned, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122,      0x0161, 0x203A, 0x0153, kUnassigned, 0x017E, 0x0178,  // 98-9F
};

void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no
// truncated sequence. Absent when the bytes are not valid.
std::optional<std::vector<uint32_t>> decodeStrictUtf8(std::span<const uint8_t> b) {
    std::vector<uint32_t> out;
    out.reserve(b.size());
    std::size_t i = 0;
    while (i < b.size()) {
        const uint8_t lead = b[i];
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        int extra;
        uint32_t cp;
        uint32_t min;
        if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1, cp = lead & 0x1F, min = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2, cp = lead & 0x0F, min = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3, cp = lead & 0x07, min = 0x10000;
        } else {
            return std::nullopt;  // continuation byte, C0/C1 or F5..FF as a lead
        }
        if (b.size() - i <= static_cast<std::size_t>(extra)) return std::nullopt;
        for (int k = 1; k <= extra; ++k) {
            const uint8_t c = b[i + k];
            if ((c & 0xC0) != 0x80) return std::nullopt;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
        out.push_back(cp);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

}  // namespace

uint16_t cp1252CodePoint(uint8_t byte) noexcept {
    if (byte >= 0x80 && byte <= 0x9F) return kHighControls[byte - 0x80];
    return byte;
}

bool isInCp1252Table(uint32_t codePoint) noexcept {
    if (codePoint < 0x80 || (codePoint >= 0xA0 && codePoint <= 0xFF)) return true;
    if (codePoint > 0xFFFF) return false;  // a surrogate pair's units are never in the table
    for (uint16_t c : kHighControls) {
        if (c == codePoint) return true;
    }
    return false;
}

std::string decodeToWindowsCP1252EncodingFallback(std::span<const uint8_t> bytes) {
    std::string out;
    if (bytes.empty()) return out;
    if (auto decoded = decodeStrictUtf8(bytes)) {
        bool allInTable = true;
        for (uint32_t cp : *decoded) {
            if (!isInCp1252Table(cp)) {
                allInTable = false;
                break;
            }
        }
        if (allInTable) {
            out.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            return out;
        }
    }
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) appendUtf8(out, cp1252CodePoint(b));
    return out;
}

}  // namespace ziredoro::io::bytes::internal
