#pragma once

#include <cstdint>

#include "dededidid/sprite/util/ColorMath.h"

namespace ziredoro::dededidid::sprite::compilers {

// An immutable red, green, blue triple of 32-bit integers. Channels may leave
// 0..255 while dither errors accumulate; arithmetic wraps instead of
// overflowing.
class Color3i {
public:
    constexpr Color3i(std::int32_t r, std::int32_t g, std::int32_t b) : r_(r), g_(g), b_(b) {}

    constexpr std::int32_t r() const { return r_; }
    constexpr std::int32_t g() const { return g_; }
    constexpr std::int32_t b() const { return b_; }

    // Channel-wise sum.
    constexpr Color3i add(const Color3i& o) const {
        using namespace util::colormath;
        return {wrapAdd(r_, o.r_), wrapAdd(g_, o.g_), wrapAdd(b_, o.b_)};
    }
    // Channel-wise difference (this - o).
    constexpr Color3i sub(const Color3i& o) const {
        using namespace util::colormath;
        return {wrapSub(r_, o.r_), wrapSub(g_, o.g_), wrapSub(b_, o.b_)};
    }
    // Each channel times the factor, truncated toward zero (NaN 0, saturating).
    constexpr Color3i mul(double factor) const {
        using namespace util::colormath;
        return {doubleToInt32(r_ * factor), doubleToInt32(g_ * factor), doubleToInt32(b_ * factor)};
    }
    // Squared distance: the sum of the squared channel differences.
    constexpr std::int32_t diff(const Color3i& o) const {
        using namespace util::colormath;
        const std::int32_t dr = wrapSub(r_, o.r_);
        const std::int32_t dg = wrapSub(g_, o.g_);
        const std::int32_t db = wrapSub(b_, o.b_);
        return wrapAdd(wrapAdd(wrapMul(dr, dr), wrapMul(dg, dg)), wrapMul(db, db));
    }

private:
    std::int32_t r_;
    std::int32_t g_;
    std::int32_t b_;
};

}  // namespace ziredoro::dededidid::sprite::compilers
