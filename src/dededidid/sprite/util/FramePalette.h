#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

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

private:
    static constexpr std::uint64_t KNOWN = std::uint64_t{1} << 32;
    Rgba compute(std::uint32_t value) const;

    ColorPalettePtr palette_;
    const Rgba* table_ = nullptr;
    const Rgba* flat_ = nullptr;
    std::unique_ptr<std::atomic<std::uint64_t>[]> computed_;
    std::uint32_t valid_ = 0;
};
using FramePalettePtr = std::shared_ptr<const FramePalette>;

}  // namespace ziredoro::dededidid::sprite::util
