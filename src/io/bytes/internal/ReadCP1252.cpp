/*
 * Decodes text bytes of unknown encoding to UTF-8. The bytes are scanned as strict UTF-8 and
 * returned unchanged when every character lies in the Windows-1252 table. Otherwise each byte is
 * mapped through cp1252CodePoint and re-encoded by appendUtf8.
 */
#include "io/bytes/internal/ReadCP1252.h"

#include <array>
#include <string_view>

#include "common/util/Utf16.h"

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

// Example: U+20AC becomes the three bytes E2 82 AC; values from cp1252CodePoint never exceed
// 0xFFFF.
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

}  // namespace

uint16_t cp1252CodePoint(uint8_t byte) noexcept {
    // Subtracting 0x80 maps bytes 0x80 to 0x9F onto the 32 table entries.
    if (byte >= 0x80 && byte <= 0x9F) return kHighControls[byte - 0x80];
    return byte;
}

bool isInCp1252Table(uint32_t codePoint) noexcept {
    // ASCII and the range from 0xA0 to 0xFF map to themselves.
    if (codePoint < 0x80 || (codePoint >= 0xA0 && codePoint <= 0xFF)) return true;
    if (codePoint > 0xFFFF) return false;  // a surrogate pair's units are never in the table
    // A linear scan is enough: only 32 entries remain to check.
    for (uint16_t c : kHighControls) {
        if (c == codePoint) return true;
    }
    return false;
}

std::string decodeToWindowsCP1252EncodingFallback(std::span<const uint8_t> bytes) {
    std::string out;
    if (bytes.empty()) return out;
    // The bytes' own meaning when they are strict UTF-8 of table characters only.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t cp;
        const std::size_t length = common::util::decodeUtf8Strict(text, i, cp);
        // The scan stops at the first invalid sequence or out-of-table character, which sends the
        // whole input to the per-byte path.
        if (length == 0 || !isInCp1252Table(cp)) break;
        i += length;
    }
    if (i == text.size()) return std::string(text);
    // This is only a size hint: a byte from 0x80 up takes two or three UTF-8 bytes, for example
    // 0xE9 becomes C3 A9.
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) appendUtf8(out, cp1252CodePoint(b));
    return out;
}

}  // namespace ziredoro::io::bytes::internal
