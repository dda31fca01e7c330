/*
 * Builds the sprite, encoding and tint argument types: the choice types take their lists from the
 * SpriteType and ColorEncoding values, and TintArgType splits and checks its text itself.
 */
#include "dededidid/sprite/cli/ArgTypes.h"

#include <vector>

#include "app/Exit.h"
#include "common/util/ShownText.h"

namespace ziredoro::dededidid::sprite::cli {

using util::ColorEncoding;
using util::SpriteType;

std::shared_ptr<const SpriteArgType> SpriteArgType::instance() {
    // A function-local static is initialised once, even when first calls run concurrently, so
    // every caller shares one object.
    static const auto type = std::make_shared<const SpriteArgType>();
    return type;
}

namespace {

std::vector<SpriteType> allSpriteTypes() {
    std::vector<SpriteType> out;
    // SpriteType::values() yields raw Value entries; each is wrapped into a SpriteType for the
    // choice list.
    for (SpriteType::Value v : SpriteType::values()) out.emplace_back(v);
    return out;
}

std::vector<ColorEncoding> allEncodings() {
    const auto& values = ColorEncoding::values();
    return {values.begin(), values.end()};
}

}  // namespace

SpriteArgType::SpriteArgType()
    : ChoiceArgType<SpriteType>(
          allSpriteTypes(), [](const std::string& text) { return SpriteType::fromString(text); },
          [](const SpriteType& t) { return t.name(); }) {}

EncodingArgType::EncodingArgType()
    : ChoiceArgType<ColorEncoding>(
          allEncodings(), [](const std::string& text) { return ColorEncoding::fromString(text); },
          [](const ColorEncoding& e) { return std::string(e.shortName()); }) {}

std::shared_ptr<const TintArgType> TintArgType::instance() {
    static const auto type = std::make_shared<const TintArgType>();
    return type;
}

TintValues TintArgType::convert(const std::string& value, const std::string&) const {
    // Starting with one empty piece and opening a new one at each separator makes n separators
    // give n+1 pieces: "255,128;0" gives three pieces, "1:2:3:" gives four.
    std::vector<std::string> pieces(1);
    for (char c : value) {
        if (c == ':' || c == ',' || c == ';' || c == '|') {
            pieces.emplace_back();
        } else {
            pieces.back().push_back(c);
        }
    }
    if (pieces.size() != 3)
        app::exitNativeWithError(TINT_ERROR_CODE, "Invalid tint argument. Expected format: r:g:b; For: " +
                                                         ::ziredoro::common::util::shownName(value));
    TintValues out{};
    // Checks run in order: piece count, then integer parsing, then the 0..255 range, so the first
    // problem found decides the message.
    for (std::size_t i = 0; i < 3; ++i) {
        const std::optional<int32_t> v = ::ziredoro::cli::parseInt32(pieces[i]);
        if (!v) app::exitNativeWithError(TINT_ERROR_CODE,
                                     std::string("Invalid tint argument; Values are expected to be integers"));
        out[i] = *v;
    }
    for (int32_t v : out) {
        if (v < 0 || v > 255)
            app::exitNativeWithError(TINT_ERROR_CODE,
                                     std::string("Invalid tint argument. Values are expected to be integers 0..255; 128 = no change"));
    }
    return out;
}

}  // namespace ziredoro::dededidid::sprite::cli
