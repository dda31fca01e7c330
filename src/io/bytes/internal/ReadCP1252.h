#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace ziredoro::io::bytes::internal {

// Windows-1252 as published, with the five unassigned bytes (0x81, 0x8D, 0x8F,
// 0x90, 0x9D) mapped to U+FFFD: the Unicode code point of each byte value.
uint16_t cp1252CodePoint(uint8_t byte) noexcept;

// True when the code point is one of the 252 characters of that table.
bool isInCp1252Table(uint32_t codePoint) noexcept;

// Text bytes of unknown encoding to UTF-8: the bytes' own meaning when they
// are strict UTF-8 (RFC 3629) and every character is in the table above;
// otherwise every byte is read as Windows-1252. Never fails.
std::string decodeToWindowsCP1252EncodingFallback(std::span<const uint8_t> bytes);

}  // namespace ziredoro::io::bytes::internal
