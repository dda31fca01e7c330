#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "dededidid/common/structs/GameVariant.h"
#include "dededidid/sprite/util/ColorEncoding.h"
#include "dededidid/sprite/util/ColorTypes.h"

namespace ziredoro::dededidid::sprite::util {

// How the colours of a sprite are to be recoloured: the target game variant
// and five optional settings (red, green, blue tint, red/blue swap, channel
// rotation), where absent and 128 both mean "no change". No range is checked.
// An immutable value: copy it freely, share it between threads.
class PaletteTransform {
public:
    using GameVariant = ::ziredoro::dededidid::common::structs::GameVariant;

    explicit PaletteTransform(GameVariant gameVariant, std::optional<std::int32_t> red = std::nullopt,
                              std::optional<std::int32_t> green = std::nullopt,
                              std::optional<std::int32_t> blue = std::nullopt,
                              std::optional<std::int32_t> swap = std::nullopt,
                              std::optional<std::int32_t> rotation = std::nullopt);

    GameVariant gameVariant() const { return gameVariant_; }
    std::optional<std::int32_t> red() const { return red_; }
    std::optional<std::int32_t> green() const { return green_; }
    std::optional<std::int32_t> blue() const { return blue_; }
    std::optional<std::int32_t> swap() const { return swap_; }
    std::optional<std::int32_t> rotation() const { return rotation_; }

    // Whether any setting is present and differs from 128.
    bool hasTransform() const { return hasTransform_; }

    // The encoding's decode table (toRgbWithTables(opaqueBlack)) recoloured by
    // ColorPalette::transform with this record. hasTransform() is not
    // consulted first.
    ColorPalettePtr transform(ColorEncoding encoding, bool opaqueBlack) const;

    // "PaletteTransform(gameVariant=C1, red=5, green=null, blue=null, swap=null, rotation=-5)"
    std::string toString() const;
    // Variant hash, then h = 31*h + setting (absent 0) for each setting in
    // order, wrapping 32-bit.
    std::int32_t hashCode() const;
    // Field by field (absent equals absent only).
    bool operator==(const PaletteTransform& other) const = default;

private:
    GameVariant gameVariant_;
    std::optional<std::int32_t> red_;
    std::optional<std::int32_t> green_;
    std::optional<std::int32_t> blue_;
    std::optional<std::int32_t> swap_;
    std::optional<std::int32_t> rotation_;
    bool hasTransform_;
};

// Absent when the transform is absent or changes nothing, else the transform.
std::optional<PaletteTransform> nullIfDefault(const std::optional<PaletteTransform>& transform);
// Pointer form: nullptr, or the same object.
const PaletteTransform* nullIfDefault(const PaletteTransform* transform);

inline std::ostream& operator<<(std::ostream& out, const PaletteTransform& transform) {
    return out << transform.toString();
}

}  // namespace ziredoro::dededidid::sprite::util

template <>
struct std::hash<ziredoro::dededidid::sprite::util::PaletteTransform> {
    std::size_t operator()(const ziredoro::dededidid::sprite::util::PaletteTransform& t) const noexcept {
        return static_cast<std::size_t>(static_cast<std::uint32_t>(t.hashCode()));
    }
};
