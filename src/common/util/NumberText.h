#pragma once

#include <string>
#include <string_view>

namespace ziredoro::common::util {

// The platform the program is built for. Fixed at build time.
enum class Platform { WINDOWS, MACOS, LINUX, JS, UNKNOWN };

inline constexpr Platform currentPlatform = Platform::LINUX;

// A double as plain decimal text with the shortest digits that read back as
// the same value, never in exponent form, always with at least one
// fractional digit: 100.0 -> "100.0", 100.0 / 3 -> "33.333333333333336",
// 0.0001 -> "0.0001", -0.0 -> "-0.0". NaN and the infinities give "NaN",
// "Infinity" and "-Infinity".
std::string toDecimalText(double value);

// Keeps at most one character after the decimal point, cutting (never
// rounding): "33.333333333333336" -> "33.3", "7." -> "7.0", "100" stays.
// A text with several points keeps its first piece and the first character
// of its last piece.
std::string toFixedFallback(std::string_view text);

}  // namespace ziredoro::common::util
