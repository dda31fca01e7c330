#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

// Exact 32-bit integer arithmetic for the colour code: sums, differences and
// products wrap modulo 2^32 (computed in unsigned arithmetic, so there is no
// signed overflow), doubles become integers by truncation toward zero with
// NaN giving 0 and saturation at the 32-bit range, and signed right shifts are
// arithmetic (C++20 defines >> on negative values as a floor shift).
namespace ziredoro::dededidid::sprite::util::colormath {

constexpr std::int32_t wrapAdd(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
constexpr std::int32_t wrapSub(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
constexpr std::int32_t wrapMul(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}
// |a|, where the absolute value of INT32_MIN stays INT32_MIN.
constexpr std::int32_t wrapAbs(std::int32_t a) {
    return a < 0 ? static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(a)) : a;
}
// a / b truncating toward zero; INT32_MIN / -1 wraps to INT32_MIN. b != 0.
constexpr std::int32_t truncDiv(std::int32_t a, std::int32_t b) {
    if (b == -1) return static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(a));
    return a / b;
}
// Arithmetic (floor) right shift.
constexpr std::int32_t shr(std::int32_t a, int bits) { return a >> bits; }

// Truncation toward zero; NaN gives 0; out-of-range values saturate.
constexpr std::int32_t doubleToInt32(double value) {
    if (value != value) return 0;
    if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

// Clamp to a channel value 0..255.
constexpr std::int32_t clampChannel(std::int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

}  // namespace ziredoro::dededidid::sprite::util::colormath
