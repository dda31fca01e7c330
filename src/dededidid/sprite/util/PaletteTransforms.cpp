/*
 * Implements three recolourings driven by the same five settings. The C1 path maps each channel
 * through a tint curve, rotates and optionally swaps channels in doubles, then snaps the result to
 * the nearest colour of the source palette; swapAndRotateC1 applies it to entries 1..245.
 * C2eMixing adds integer tint offsets, rotates and swaps with integer weights and shifts by 7;
 * swapAndRotateC2e maps a colour table with it and C2eToInt encodes its result. c2Table applies
 * floor-dividing curves with integer rotation and swap to every 565 or 555 value.
 */
#include "dededidid/sprite/util/PaletteTransforms.h"

#include <cmath>
#include <memory>

#include "dededidid/sprite/util/PaletteExceptions.h"
#include "dededidid/sprite/util/NearestColor.h"
#include "dededidid/sprite/util/ColorMath.h"
#include "dededidid/sprite/util/ColorPalette.h"

// Settings are not range-checked, so every sum, difference and product below
// goes through the wrapping helpers: any 32-bit setting gives a defined
// result.
namespace ziredoro::dededidid::sprite::util {

using namespace colormath;

namespace {

// The setting value that gives a zero offset in every formula below.
constexpr std::int32_t NEUTRAL = 128;

// The tint curve through the control points (0, 64+d1, 128+d2, 192+d1, 255),
// with `div` as the division by 128 and by 64 (C1 truncates, C2 floors).
template <typename Div128, typename Div64>
std::array<std::int32_t, 256> remap(std::int32_t tint, Div128 div128, Div64 div64) {
    // Example, tint 192: offset 64, d1 = 1280/128 = 10, d2 = 2048/128 = 16, so the points are 0,
    // 74, 144, 202, 255; tint 128 gives 0, 64, 128, 192, 255.
    const std::int32_t offset = wrapSub(tint, NEUTRAL);
    const std::int32_t d1 = div128(wrapMul(20, offset));
    const std::int32_t d2 = div128(wrapMul(32, offset));
    const std::int32_t points[5] = {0, wrapAdd(64, d1), wrapAdd(128, d2), wrapAdd(192, d1), 255};
    std::array<std::int32_t, 256> curve{};
    // Four segments of 64 entries cover 0..255; a segment stops at i = 63, so for tint 128
    // curve[255] is 192 + 63*63/64 = 254, never the last point.
    for (int k = 0; k < 4; ++k) {
        const std::int32_t span = wrapSub(points[k + 1], points[k]);
        for (std::int32_t i = 0; i < 64; ++i) {
            curve[static_cast<std::size_t>(64 * k + i)] = wrapAdd(points[k], div64(wrapMul(i, span)));
        }
    }
    return curve;
}

// Mix of two channels in doubles: inv*a + m*b, converted exactly.
std::int32_t mixC1(double inv, double m, std::int32_t a, std::int32_t b) {
    const double first = inv * static_cast<double>(a);
    const double second = m * static_cast<double>(b);
    return doubleToInt32(first + second);
}

// C2e rotation term: (inv*a + k*b) in doubles, converted, then floor-shifted.
std::int32_t mixC2e(double inv, double k, std::int32_t a, std::int32_t b) {
    const double first = inv * static_cast<double>(a);
    const double second = k * static_cast<double>(b);
    return shr(doubleToInt32(first + second), 7);
}

// Swap scaling: negative gives 0, above 32767 gives 255, else v >> 7.
std::int32_t scaledClamp(std::int32_t v) {
    // 32767 >> 7 is 255, so the three cases meet at the ends of 0..255.
    if (v < 0) return 0;
    if (v > 32767) return 255;
    return shr(v, 7);
}

}  // namespace

namespace detail {

std::array<std::int32_t, 256> remapC1(std::int32_t tint) {
    return remap(
        tint, [](std::int32_t v) { return truncDiv(v, 128); }, [](std::int32_t v) { return truncDiv(v, 64); });
}

std::array<std::int32_t, 256> remapC2(std::int32_t tint) {
    return remap(
        tint, [](std::int32_t v) { return shr(v, 7); }, [](std::int32_t v) { return shr(v, 6); });
}

std::array<std::int32_t, 3> rotateC1(OptInt rotation, std::int32_t r, std::int32_t g, std::int32_t b) {
    if (!rotation || *rotation == NEUTRAL) return {r, g, b};
    const std::int32_t rot = *rotation;
    // Above 128 each channel mixes toward the next (red toward green, green toward blue, blue
    // toward red); 255 gives m = 1, a full move to (g, b, r).
    if (rot >= 129) {
        const double m = (static_cast<double>(rot) - 128.0) / 127.0;
        const double inv = 1.0 - m;
        return {mixC1(inv, m, r, g), mixC1(inv, m, g, b), mixC1(inv, m, b, r)};
    }
    // Below 128 the mix goes toward (b, r, g); 127 gives m = 0 and 0 gives m = 1.
    const double m = (127.0 - static_cast<double>(rot)) / 127.0;
    const double inv = 1.0 - m;
    return {mixC1(inv, m, r, b), mixC1(inv, m, g, r), mixC1(inv, m, b, g)};
}

std::array<std::int32_t, 3> rotateC2e(std::int32_t rotation, std::int32_t r, std::int32_t g, std::int32_t b) {
    if (rotation == NEUTRAL) return {r, g, b};
    // Weights k and 127 - k sum to 127: rotation 0 gives k = 128 and inv = -1, rotation 127 gives
    // k = 1 and inv = 126.
    if (rotation <= 127) {
        const double k = 128.0 - static_cast<double>(rotation);
        const double inv = 127.0 - k;
        return {mixC2e(inv, k, r, b), mixC2e(inv, k, g, r), mixC2e(inv, k, b, g)};
    }
    // Example, rotation 255 on (255, 0, 0): k = 127, inv = 0, giving (0, 0, 127*255 >> 7 = 253).
    const double k = static_cast<double>(rotation) - 128.0;
    const double inv = 127.0 - k;
    return {mixC2e(inv, k, r, g), mixC2e(inv, k, g, b), mixC2e(inv, k, b, r)};
}

}  // namespace detail

// --- C1 recolouring -------------------------------------------------------

ColorToInt swapAndRotateToIntC1(const ColorPalette& palette, OptInt red, OptInt green, OptInt blue, OptInt swap,
                                OptInt rotation) {
    // The curves are built once and held by a shared pointer, so every copy of the returned
    // function shares them.
    auto curves = std::make_shared<const std::array<std::array<std::int32_t, 256>, 3>>(
        std::array<std::array<std::int32_t, 256>, 3>{detail::remapC1(red.value_or(NEUTRAL)),
                                                     detail::remapC1(green.value_or(NEUTRAL)),
                                                     detail::remapC1(blue.value_or(NEUTRAL))});
    // Found before any colour is processed, whether or not it is needed.
    std::int32_t fallback = -1;
    // The first pure black at 1..255 stands in whenever the nearest colour is index 0, so the
    // function never answers 0.
    for (std::int32_t i = 1; i <= 255; ++i) {
        if (isPureBlack(palette.get(i))) {
            fallback = i;
            break;
        }
    }
    if (fallback < 0) throw NoSuchElementException("Collection contains no element matching the predicate.");

    const bool swaps = swap.has_value() && *swap != NEUTRAL;
    // Swap 0 or 255 gives weight 1, a full exchange of red and blue; 127 and 129 give 0.5/127.5,
    // about 0.004.
    const double swapWeight = swaps ? std::fabs(static_cast<double>(*swap) - 127.5) / 127.5 : 0.0;
    return [curves, rotation, swaps, swapWeight, fallback, source = palette.shared_from_this()](std::int32_t r, std::int32_t g,
                                                                             std::int32_t b) {
        const auto& [redCurve, greenCurve, blueCurve] = *curves;
        // Masking with 0xFF keeps every curve index inside 0..255 whatever the input.
        auto [x, y, z] = detail::rotateC1(rotation, redCurve[static_cast<std::size_t>(r & 0xFF)],
                                          greenCurve[static_cast<std::size_t>(g & 0xFF)],
                                          blueCurve[static_cast<std::size_t>(b & 0xFF)]);
        if (swaps) {
            const double keep = 1.0 - swapWeight;
            // Both new values read the old x and z, so they are assigned only after both are
            // computed.
            const std::int32_t newRed = mixC1(keep, swapWeight, x, z);
            const std::int32_t newBlue = mixC1(keep, swapWeight, z, x);
            x = newRed;
            z = newBlue;
        }
        const std::int32_t index = nearestColorIndex(*source, x, y, z, true);
        return index != 0 ? index : fallback;
    };
}

ColorPalettePtr swapAndRotateC1(const ColorPalette& palette, OptInt red, OptInt green, OptInt blue, OptInt swap,
                                OptInt rotation) {
    std::vector<Rgba> colors = palette.colors();
    const ColorToInt toIndex = swapAndRotateToIntC1(palette, red, green, blue, swap, rotation);
    // Only 1..245 are recoloured, and pure black entries are skipped, so the fallback entry stays
    // black.
    for (std::int32_t k = 1; k <= 245; ++k) {
        const Rgba c = palette.get(k);
        if (isPureBlack(c)) continue;
        // The index is looked up in the original palette, not in colors, so entries replaced
        // earlier do not feed later ones.
        colors[static_cast<std::size_t>(k)] = palette.get(toIndex(util::red(c), util::green(c), util::blue(c)));
    }
    return ColorPalette::create(std::move(colors));
}

// --- C2e colour mixing ----------------------------------------------------

C2eMixing::C2eMixing(OptInt red, OptInt green, OptInt blue, OptInt swap, OptInt rotation)
    : redOffset_(red ? wrapSub(*red, NEUTRAL) : 0),
      greenOffset_(green ? wrapSub(*green, NEUTRAL) : 0),
      blueOffset_(blue ? wrapSub(*blue, NEUTRAL) : 0),
      swapWeight_(swap ? wrapAbs(wrapSub(*swap, NEUTRAL)) : 0),
      swapInverse_(wrapSub(127, swapWeight_)),
      rotation_(rotation.value_or(NEUTRAL)) {}

std::array<std::int32_t, 3> C2eMixing::apply(std::int32_t r, std::int32_t g, std::int32_t b) const {
    // Tint here is a plain offset from 128 per channel, clamped before rotation.
    const std::int32_t r1 = clampChannel(wrapAdd(r, redOffset_));
    const std::int32_t g1 = clampChannel(wrapAdd(g, greenOffset_));
    const std::int32_t b1 = clampChannel(wrapAdd(b, blueOffset_));
    const auto [r2, g2, b2] = detail::rotateC2e(rotation_, r1, g1, b1);
    // Swap weights sum to 127, so even with no swap red and blue are scaled by 127/128 (255 ends
    // as 253); swap 0 gives weight 128 and inverse -1, and scaledClamp turns a negative sum into
    // 0.
    const std::int32_t rn = wrapAdd(wrapMul(r2, swapInverse_), wrapMul(b2, swapWeight_));
    const std::int32_t bn = wrapAdd(wrapMul(b2, swapInverse_), wrapMul(r2, swapWeight_));
    return {scaledClamp(rn), g2, scaledClamp(bn)};
}

Rgba C2eMixing::operator()(Rgba c) const {
    if (isPureBlack(c)) return c;
    const auto [r, g, b] = apply(util::red(c), util::green(c), util::blue(c));
    // An all-zero result is replaced by the blackish colour instead of packing (0, 0, 0).
    if (r == 0 && g == 0 && b == 0) return ColorEncoding::X_565.blackishRGBA();
    return packRgba(r, g, b, 255);
}

std::int32_t C2eToInt::operator()(std::int32_t r, std::int32_t g, std::int32_t b) const {
    // Checked before mixing, since a positive tint offset would otherwise move black away from 0.
    if (r == 0 && g == 0 && b == 0) return 0;
    const auto [nr, ng, nb] = mixing_.apply(r, g, b);
    // Green is clamped here because apply leaves it as the rotation returned it.
    const std::int32_t v = encoding_.encode(nr, clampChannel(ng), nb);
    // An encoded 0 is replaced, so only all-zero input encodes as 0.
    return v != 0 ? v : encoding_.blackish();
}

ColorMapper createC2eSwapAndRotateFunction(OptInt red, OptInt green, OptInt blue, OptInt swap, OptInt rotation) {
    return C2eMixing(red, green, blue, swap, rotation);
}

ColorPalettePtr swapAndRotateC2e(const std::vector<Rgba>& colors, OptInt red, OptInt green, OptInt blue,
                                 OptInt swap, OptInt rotation) {
    // Checked first because entry 0 is copied without a size check.
    if (colors.empty()) throw IndexOutOfBoundsException("Index 0 out of bounds for length 0");
    const C2eMixing mix(red, green, blue, swap, rotation);
    std::vector<Rgba> result(colors.size());
    result[0] = colors[0];
    for (std::size_t i = 1; i < colors.size(); ++i) result[i] = mix(colors[i]);
    return ColorPalette::create(std::move(result));
}

C2eToInt swapAndRotateToIntC2e(ColorEncoding encoding, OptInt red, OptInt green, OptInt blue, OptInt swap,
                               OptInt rotation) {
    return C2eToInt(encoding, C2eMixing(red, green, blue, swap, rotation));
}

// --- C2 table ---------------------------------------------------------------

ColorPalettePtr c2Table(ColorEncoding encoding, Rgba black, OptInt red, OptInt green, OptInt blue, OptInt swap,
                        OptInt rotation) {
    const auto redCurve = detail::remapC2(red.value_or(NEUTRAL));
    const auto greenCurve = detail::remapC2(green.value_or(NEUTRAL));
    const auto blueCurve = detail::remapC2(blue.value_or(NEUTRAL));
    const std::int32_t rv = rotation.value_or(NEUTRAL);
    // ra = |rotation - 128| and raInv = 127 - ra; rotation 0 gives ra = 128 and raInv = -1.
    const std::int32_t ra = wrapAbs(wrapSub(rv, NEUTRAL));
    const std::int32_t raInv = wrapSub(127, ra);
    const std::int32_t sw = swap ? wrapAbs(wrapSub(*swap, NEUTRAL)) : 0;
    const std::int32_t swInv = wrapSub(127, sw);
    const auto mix = [](std::int32_t wa, std::int32_t a, std::int32_t wb, std::int32_t b) {
        return shr(wrapAdd(wrapMul(wa, a), wrapMul(wb, b)), 7);
    };
    // Unlike the C2e rotation, this one has no identity case: weights 127/0
    // still scale every channel by 127/128.
    const auto entry = [&](std::int32_t r, std::int32_t g, std::int32_t b) -> Rgba {
        const std::int32_t tr = redCurve[static_cast<std::size_t>(r)];
        const std::int32_t tg = greenCurve[static_cast<std::size_t>(g)];
        const std::int32_t tb = blueCurve[static_cast<std::size_t>(b)];
        std::int32_t R, G, B;
        // Above 127 red mixes with green, green with blue, blue with red; otherwise red with blue,
        // green with red, blue with green.
        if (rv > 127) {
            R = mix(raInv, tr, ra, tg);
            G = mix(raInv, tg, ra, tb);
            B = mix(raInv, tb, ra, tr);
        } else {
            R = mix(raInv, tr, ra, tb);
            G = mix(raInv, tg, ra, tr);
            B = mix(raInv, tb, ra, tg);
        }
        // Green takes no part in the swap.
        const std::int32_t nR = mix(R, swInv, B, sw);
        const std::int32_t nB = mix(B, swInv, R, sw);
        if (nR == 0 && G == 0 && nB == 0) return ColorEncoding::X_565.blackishRGBA();
        return packRgba(nR, G, nB, 255);
    };

    std::vector<Rgba> colors(65536);
    // 565 layout: 32 red steps of 8, 64 green steps of 4 and 32 blue steps of 8 in that nesting,
    // so index = (r/8)*2048 + (g/4)*32 + b/8 and 32*64*32 fills all 65,536 entries.
    if (encoding == ColorEncoding::X_565) {
        std::size_t index = 0;
        for (std::int32_t r = 0; r <= 248; r += 8) {
            for (std::int32_t g = 0; g <= 252; g += 4) {
                for (std::int32_t b = 0; b <= 248; b += 8) colors[index++] = entry(r, g, b);
            }
        }
    } else {
        // 555 values index the table directly; bit 15 is not part of the
        // colour, so the upper half repeats the lower one, except 0x8000,
        // which decodes as black rather than as the transparent index 0.
        for (std::int32_t r = 0; r <= 248; r += 8) {
            for (std::int32_t g = 0; g <= 248; g += 8) {
                for (std::int32_t b = 0; b <= 248; b += 8) {
                    // Example: r = 248, g = 0, b = 8 lands at 31*1024 + 1 = 31745.
                    colors[static_cast<std::size_t>((r / 8) * 1024 + (g / 8) * 32 + b / 8)] = entry(r, g, b);
                }
            }
        }
        // This copy runs before colors[0] is set, so 0x8000 holds the computed entry for (0, 0,
        // 0), not black.
        for (std::size_t v = 0x8000; v < 0x10000; ++v) colors[v] = colors[v & 0x7FFF];
    }
    // Set last so it overrides the computed entry in both layouts.
    colors[0] = black;
    return ColorPalette::create(std::move(colors));
}

}  // namespace ziredoro::dededidid::sprite::util
