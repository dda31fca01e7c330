/*
 * Builds, prints and hashes PaletteTransform records. The constructor fixes hasTransform_ once
 * from the five settings; nullIfDefault uses it to drop records that change nothing, and transform
 * hands the record to an encoding's decode table, which does the recolouring.
 */
#include "dededidid/sprite/util/PaletteTransform.h"

#include "dededidid/sprite/util/ColorPalette.h"

namespace ziredoro::dededidid::sprite::util {

namespace {

// Absent and 128 both mean no change, so only a present value other than 128, such as 127, counts.
bool changes(const std::optional<std::int32_t>& setting) { return setting.has_value() && *setting != 128; }

void appendSetting(std::string& out, const char* name, const std::optional<std::int32_t>& setting) {
    out += name;
    out += setting ? std::to_string(*setting) : "null";
}

}  // namespace

PaletteTransform::PaletteTransform(GameVariant gameVariant, std::optional<std::int32_t> red,
                                   std::optional<std::int32_t> green, std::optional<std::int32_t> blue,
                                   std::optional<std::int32_t> swap, std::optional<std::int32_t> rotation)
    : gameVariant_(gameVariant),
      red_(red),
      green_(green),
      blue_(blue),
      swap_(swap),
      rotation_(rotation),
      hasTransform_(changes(red) || changes(green) || changes(blue) || changes(swap) || changes(rotation)) {}

ColorPalettePtr PaletteTransform::transform(ColorEncoding encoding, bool opaqueBlack) const {
    // The same opaqueBlack picks the decode table and reaches ColorPalette::transform, where it
    // fixes black to a constant rather than the table's entry 0.
    return encoding.toRgbWithTables(opaqueBlack)->transform(*this, encoding, opaqueBlack);
}

std::string PaletteTransform::toString() const {
    std::string out = "PaletteTransform(gameVariant=";
    out += gameVariant_.code();
    appendSetting(out, ", red=", red_);
    appendSetting(out, ", green=", green_);
    appendSetting(out, ", blue=", blue_);
    appendSetting(out, ", swap=", swap_);
    appendSetting(out, ", rotation=", rotation_);
    out += ")";
    return out;
}

std::int32_t PaletteTransform::hashCode() const {
    std::uint32_t h = static_cast<std::uint32_t>(gameVariant_.hashCode());
    for (const auto* setting : {&red_, &green_, &blue_, &swap_, &rotation_}) {
        // Unsigned arithmetic makes the multiply-add wrap without overflow; an absent setting adds
        // 0 just as a present 0 does, though operator== tells them apart.
        h = 31u * h + static_cast<std::uint32_t>(setting->value_or(0));
    }
    return static_cast<std::int32_t>(h);
}

std::optional<PaletteTransform> nullIfDefault(const std::optional<PaletteTransform>& transform) {
    if (!transform || !transform->hasTransform()) return std::nullopt;
    return transform;
}

const PaletteTransform* nullIfDefault(const PaletteTransform* transform) {
    if (transform == nullptr || !transform->hasTransform()) return nullptr;
    return transform;
}

}  // namespace ziredoro::dededidid::sprite::util
