/*
 * Holds the out-of-line parts of ColorEncoding: parsing a short name, the shared encoder and
 * decoder function objects, and the lazily built 65,536-entry decode palettes. The palettes live
 * in one function-local static, indexed by encoding ordinal and opaque-black flag. Each cell is
 * filled under its own std::call_once, so concurrent first callers wait for a single build and
 * later callers get the same pointer.
 */
#include "dededidid/sprite/util/ColorEncoding.h"

#include <mutex>

#include "dededidid/sprite/util/ColorPalette.h"

namespace ziredoro::dededidid::sprite::util {

namespace {

// Example: fromString("rgb") yields the message Invalid sprite encoding value 'rgb'. Expected
// value of '555' or '565'.
std::string invalidEncodingMessage(const std::string& value) {
    std::string message = "Invalid sprite encoding value '";
    message += value;
    message += "'. Expected value of '";
    message += ColorEncoding::SHORT_NAME_555;
    message += "' or '";
    message += ColorEncoding::SHORT_NAME_565;
    message += "'";
    return message;
}

// ends_with already covers equality, so "rgb565" and "565" both match "565".
bool equalsOrEndsWith(std::string_view text, std::string_view suffix) {
    return text == suffix || text.ends_with(suffix);
}

ColorPalettePtr buildDecodeTable(ColorEncoding encoding, Rgba black) {
    std::vector<Rgba> colors(65536);
    colors[0] = black;
    // Index 0 is set apart from decode(0), which would always be opaque black; this is what lets
    // the table honour the black flag.
    for (std::int32_t i = 1; i < 65536; ++i) colors[static_cast<std::size_t>(i)] = encoding.decode(i);
    return ColorPalette::create(std::move(colors));
}

}  // namespace

InvalidSpriteEncodingString::InvalidSpriteEncodingString(std::string value)
    : ::ziredoro::Exception(invalidEncodingMessage(value)), value_(std::move(value)) {}

const std::array<ColorEncoding, 2>& ColorEncoding::values() {
    static constexpr std::array<ColorEncoding, 2> list{X_555, X_565};
    return list;
}

ColorEncoding ColorEncoding::fromString(std::string_view text) {
    if (equalsOrEndsWith(text, SHORT_NAME_555)) return X_555;
    if (equalsOrEndsWith(text, SHORT_NAME_565)) return X_565;
    throw InvalidSpriteEncodingString(std::string(text));
}

const ColorToInt& ColorEncoding::toInt() const {
    // Each static is built on first use. The lambdas capture nothing and forward to the constexpr
    // encode, so every call returns the same object.
    static const ColorToInt f555 = [](std::int32_t r, std::int32_t g, std::int32_t b) {
        return X_555.encode(r, g, b);
    };
    static const ColorToInt f565 = [](std::int32_t r, std::int32_t g, std::int32_t b) {
        return X_565.encode(r, g, b);
    };
    return id_ == Id::X_555 ? f555 : f565;
}

const IntToColor& ColorEncoding::toRgb() const {
    static const IntToColor f555 = [](std::int32_t v) { return X_555.decode(v); };
    static const IntToColor f565 = [](std::int32_t v) { return X_565.decode(v); };
    return id_ == Id::X_555 ? f555 : f565;
}

const ColorPalettePtr& ColorEncoding::toRgbWithTables(bool opaqueBlack) const {
    // Four tables at most, each built by the first caller that needs it.
    struct Tables {
        std::once_flag once[2][2];
        ColorPalettePtr table[2][2];
    };
    static Tables tables;
    // ordinal() is 0 or 1, so both indices stay inside the 2 by 2 arrays.
    const int e = ordinal();
    const int o = opaqueBlack ? 1 : 0;
    // A copy of *this is taken so the lambda's by-reference capture refers to a local value.
    const ColorEncoding self = *this;
    // If buildDecodeTable throws, std::call_once leaves the flag unset and the next caller tries
    // again.
    std::call_once(tables.once[e][o], [&] {
        tables.table[e][o] =
            buildDecodeTable(self, opaqueBlack ? ColorPalette::OPAQUE_BLACK : ColorPalette::TRANSPARENT_BLACK);
    });
    return tables.table[e][o];
}

}  // namespace ziredoro::dededidid::sprite::util
