#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "dededidid/sprite/util/ColorEncoding.h"
#include "dededidid/sprite/util/ColorPalette.h"

namespace ziredoro::dededidid::sprite::util {

// A palette as a flat table over every value a pixel can hold (256 for 8-bit
// indices, 65,536 for 16-bit values), so the decode loops index an array
// instead of calling through the palette. A plain table is used in place. A
// computed palette (a recolouring one, costly per colour) is asked for each
// value once, the first time a pixel holds it; the answers are kept in
// atomics, so frames may be decoded from several threads at once.
// A value the palette does not hold still fails as ColorPalette::get() fails.
class FramePalette {
public:
    FramePalette(ColorPalettePtr palette, std::int32_t values);
    // The encoding's own decode table (ColorEncoding::toRgbWithTables), known
    // as such: loops may compute a value's colour (decodeLittleEndian16)
    // instead of looking it up, which gives the same colours faster.
    static std::shared_ptr<const FramePalette> ofEncoding(ColorEncoding encoding, bool opaqueBlack);

    Rgba colorOf(std::uint32_t value) const {
        if (value < valid_) {
            if (table_) return table_[value];
            const std::uint64_t known = computed_[value].load(std::memory_order_relaxed);
            if (known & KNOWN) return static_cast<Rgba>(known);
            return compute(value);
        }
        return palette_->get(static_cast<std::int32_t>(value));  // throws its index error
    }
    // The whole table when every value has its colour in place (a plain table
    // covering all values): loops may index it without any check. Else null.
    const Rgba* flat() const { return flat_; }
    // The colour of value 0 (what a transparent C16 run becomes).
    Rgba zeroColor() const { return colorOf(0); }
    const ColorPalettePtr& palette() const { return palette_; }
    // The encoding whose plain decode table this is (made by ofEncoding);
    // none for any other palette.
    const std::optional<ColorEncoding>& plainEncoding() const { return plainEncoding_; }

private:
    static constexpr std::uint64_t KNOWN = std::uint64_t{1} << 32;
    Rgba compute(std::uint32_t value) const;

    ColorPalettePtr palette_;
    const Rgba* table_ = nullptr;
    const Rgba* flat_ = nullptr;
    std::unique_ptr<std::atomic<std::uint64_t>[]> computed_;
    std::uint32_t valid_ = 0;
    std::optional<ColorEncoding> plainEncoding_;
};
using FramePalettePtr = std::shared_ptr<const FramePalette>;

// Decodes `count` little-endian 16-bit values of the encoding (X565 or 555)
// into colours as its decode table holds them: ColorEncoding::decode(v),
// and `zeroColor` for 0. Plain arithmetic on every value, no lookup, so the
// compiler does several values at once.
template <bool X565>
inline void decodeLittleEndian16(const std::uint8_t* in, std::size_t count, Rgba zeroColor, Rgba* out) {
    for (std::size_t i = 0; i < count; ++i) {
        std::uint16_t raw;
        std::memcpy(&raw, in + 2 * i, 2);
        const std::uint32_t v =
            std::endian::native == std::endian::little
                ? raw
                : static_cast<std::uint32_t>(in[2 * i]) | (static_cast<std::uint32_t>(in[2 * i + 1]) << 8);
        std::uint32_t r;
        std::uint32_t g;
        if constexpr (X565) {
            r = (v & 0xF800u) >> 8;
            g = (v & 0x07E0u) >> 3;
        } else {
            r = (v & 0x7C00u) >> 7;
            g = (v & 0x03E0u) >> 2;
        }
        const std::uint32_t b = (v & 0x001Fu) << 3;
        const Rgba colour = r | (g << 8) | (b << 16) | 0xFF000000u;
        out[i] = v == 0 ? zeroColor : colour;
    }
}

// The same for either encoding.
inline void decodeLittleEndian16(ColorEncoding encoding, const std::uint8_t* in, std::size_t count, Rgba zeroColor,
                                 Rgba* out) {
    if (encoding == ColorEncoding::X_565) {
        decodeLittleEndian16<true>(in, count, zeroColor, out);
    } else {
        decodeLittleEndian16<false>(in, count, zeroColor, out);
    }
}

}  // namespace ziredoro::dededidid::sprite::util
