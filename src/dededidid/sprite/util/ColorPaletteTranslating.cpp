/*
 * Implements the recolouring palette. Each colour is derived by decoding the index with toRgb_,
 * applying the optional C2e mixing and then mapper_. get() reads a cache once colors() has built
 * and published it; before that, it computes on every call and replaces pure-black results with
 * the blackish colour. toInt() returns a round-trip encoder that maps a pixel to this palette's
 * recoloured colour and encodes it again. The encoder holds this palette and any C1 palette it
 * uses.
 */
#include "dededidid/sprite/util/ColorPaletteTranslating.h"

#include <string>

#include "dededidid/sprite/util/PaletteExceptions.h"
#include "dededidid/sprite/util/NearestColor.h"
#include "dededidid/sprite/util/SpriteExceptions.h"
#include "dededidid/sprite/util/PaletteTransforms.h"

namespace ziredoro::dededidid::sprite::util {

using ::ziredoro::dededidid::sprite::parsers::SpriteParserException;

namespace {

// Of the two encodings' stand-ins for black, the larger value, decoded.
constexpr Rgba translatingBlackish() {
    return ColorEncoding::X_555.blackish() > ColorEncoding::X_565.blackish() ? ColorEncoding::X_555.blackishRGBA()
                                                                               : ColorEncoding::X_565.blackishRGBA();
}

std::optional<C2eMixing> translation(const std::optional<PaletteTransform>& transform) {
    // A transform with no effect gives no mixing, so compute() skips that step entirely.
    if (transform && transform->hasTransform()) {
        return C2eMixing(transform->red(), transform->green(), transform->blue(), transform->swap(),
                         transform->rotation());
    }
    return std::nullopt;
}

}  // namespace

std::shared_ptr<const ColorPaletteTranslating> ColorPaletteTranslating::create(
    std::int32_t size, Rgba black, std::optional<PaletteTransform> paletteTransform, IntToColor toRgb,
    ColorMapper mapper) {
    return std::make_shared<const ColorPaletteTranslating>(CreateKey{}, size, black, std::move(paletteTransform),
                                                           std::move(toRgb), std::move(mapper));
}

// translate_ is built from paletteTransform_, which is declared earlier and is therefore already
// initialised. The base stores black alone, which is what iteration yields.
ColorPaletteTranslating::ColorPaletteTranslating(CreateKey key, std::int32_t size, Rgba black,
                                                 std::optional<PaletteTransform> paletteTransform, IntToColor toRgb,
                                                 ColorMapper mapper)
    : ColorPalette(key, std::vector<Rgba>{black}, size, ComputedTag{}),
      black_(black),
      paletteTransform_(std::move(paletteTransform)),
      toRgb_(std::move(toRgb)),
      mapper_(std::move(mapper)),
      // The translation keeps no mutable state, so building it here makes
      // every later read lock-free.
      translate_(translation(paletteTransform_)) {
    // An empty mapper becomes the identity, so compute() can call mapper_ without a check.
    if (!mapper_) mapper_ = [](Rgba c) { return c; };
}

Rgba ColorPaletteTranslating::blackish() const { return translatingBlackish(); }

Rgba ColorPaletteTranslating::compute(std::int32_t index) const {
    const Rgba decoded = toRgb_(index);
    return mapper_(translate_ ? (*translate_)(decoded) : decoded);
}

Rgba ColorPaletteTranslating::getComputed(std::int32_t index) const {
    if (index < 0 || index > lastIndex()) {
        throw IndexOutOfBoundsException("Color index " + std::to_string(index) +
                                        " is out of bounds. Expected integer in range 0.." +
                                        std::to_string(lastIndex()) + " ");
    }
    // The acquire load pairs with the release store in colors(), so a non-null pointer means the
    // whole cache is visible.
    if (const Rgba* cache = cache_.load(std::memory_order_acquire)) return cache[index];
    if (index == 0) return black_;
    const Rgba c = compute(index);
    // A computed colour with red, green and blue all 0, whatever its alpha, is replaced by the
    // blackish colour.
    return isPureBlack(c) ? translatingBlackish() : c;
}

std::vector<Rgba> ColorPaletteTranslating::colors() const {
    // call_once runs the fill exactly once even when callers race. Every call then copies the same
    // finished vector, whose data pointer stays valid because nothing changes cacheStorage_
    // afterwards.
    std::call_once(cacheOnce_, [this] {
        const std::int32_t n = size();
        std::vector<Rgba> all(static_cast<std::size_t>(n > 0 ? n : 0));
        for (std::int32_t i = 0; i < n; ++i) all[static_cast<std::size_t>(i)] = i == 0 ? black_ : compute(i);
        cacheStorage_ = std::move(all);
        // Published only once complete: a concurrent get() sees either no
        // cache or the whole of it.
        cache_.store(cacheStorage_.data(), std::memory_order_release);
    });
    return cacheStorage_;
}

ColorToInt ColorPaletteTranslating::toInt(bool /*keepBlack*/, std::optional<ColorEncoding> encoding) const {
    const std::int32_t n = size();
    ColorToInt encode;
    std::int32_t fallback;
    std::int32_t blackValue;
    if (n == 65535 || n == 65536) {
        const ColorEncoding chosen = encoding.value_or(ColorEncoding::X_565);
        encode = chosen.toInt();
        fallback = chosen.blackish();
        blackValue = 0;
    } else if (n == 255 || n == 256) {
        // Whether black_ has any alpha chooses the C1 palette, and the same flag becomes keepBlack
        // for the nearest-colour search.
        const bool opaque = alpha(black_) != 0;
        ColorPalettePtr c1 = opaque ? ColorPalette::C1OpaqueBlack() : ColorPalette::C1TransparentBlack();
        std::int32_t blackIndex = -1;
        // Finds the first entry exactly equal to opaque black. In the opaque C1 palette that is
        // index 0; otherwise it is the first fixed entry equal to opaque black, or -1 when there
        // is none.
        for (std::int32_t i = 0; i < c1->size(); ++i) {
            if (c1->get(i) == 0xFF000000u) {
                blackIndex = i;
                break;
            }
        }
        encode = [c1, opaque](std::int32_t r, std::int32_t g, std::int32_t b) {
            return nearestColorIndex(*c1, r, g, b, opaque);
        };
        fallback = blackIndex;
        blackValue = opaque ? blackIndex : 0;
    } else {
        throw SpriteParserException("Invalid palette color count. Expected 255 or 65535; Found: " +
                                    std::to_string(n));
    }
    return [encode = std::move(encode), fallback, blackValue, palette = shared_from_this()](
               std::int32_t r, std::int32_t g, std::int32_t b) -> std::int32_t {
        // Pure black input skips the lookup and gives 0 for 16-bit sizes; for C1 sizes it gives
        // the black index when opaque, else 0.
        if (r == 0 && g == 0 && b == 0) return blackValue;
        // The first encoded value indexes this palette to give the recoloured colour, which is
        // then encoded again. get() throws if the encoder returns a value above lastIndex().
        const Rgba c = palette->get(encode(r, g, b));
        const std::int32_t w = encode(red(c), green(c), blue(c));
        // A 0 from the second encoding is replaced by fallback: the encoding's blackish value for
        // 16-bit sizes, or the black index found above for C1 sizes.
        return w != 0 ? w : fallback;
    };
}

}  // namespace ziredoro::dededidid::sprite::util
