#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "dededidid/sprite/util/ColorPalette.h"
#include "dededidid/sprite/util/PaletteTransform.h"
#include "dededidid/sprite/util/PaletteTransforms.h"

namespace ziredoro::dededidid::sprite::util {

// A 16-bit palette (65,536 entries in practice) that computes each colour on
// demand: decode the index with toRgb, apply the transform's C2e tint,
// rotation and swap (when it has an effect), then the creator's mapper (in the
// system: snapping to a 256-colour palette). Safe for any number of threads:
// everything it holds is immutable or built once and published safely.
class ColorPaletteTranslating final : public ColorPalette {
public:
    static std::shared_ptr<const ColorPaletteTranslating> create(std::int32_t size, Rgba black,
                                                                 std::optional<PaletteTransform> paletteTransform,
                                                                 IntToColor toRgb, ColorMapper mapper);
    // For create() alone (the key cannot be made elsewhere).
    ColorPaletteTranslating(CreateKey, std::int32_t size, Rgba black, std::optional<PaletteTransform> paletteTransform,
                            IntToColor toRgb, ColorMapper mapper);

    // The colour of index 0, as given.
    Rgba black() const { return black_; }
    // The colour that replaces a pure black result in get(): (8, 8, 8),
    // alpha 255, the larger of the two encodings' blackish values decoded.
    Rgba blackish() const;
    const std::optional<PaletteTransform>& paletteTransform() const { return paletteTransform_; }

    // Every colour, computed once (later get() calls read them). Unlike get(),
    // a pure black result is kept as it is.
    std::vector<Rgba> colors() const override;

    // For size 65,535/65,536: encode (encoding, X_565 when absent), look the
    // value up with get() and encode that colour again; a 0 result gives the
    // encoding's blackish, pure black input gives 0. For size 255/256: the
    // same through the built-in C1 palette matching black's alpha. Any other
    // size throws SpriteParserException
    // "Invalid palette color count. Expected 255 or 65535; Found: <size>".
    // keepBlack is not used.
    ColorToInt toInt(bool keepBlack, std::optional<ColorEncoding> encoding = std::nullopt) const override;

protected:
    // Index outside 0..lastIndex: IndexOutOfBoundsException
    // "Color index <i> is out of bounds. Expected integer in range 0..<last> "
    Rgba getComputed(std::int32_t index) const override;

private:
    Rgba compute(std::int32_t index) const;

    Rgba black_;
    std::optional<PaletteTransform> paletteTransform_;
    IntToColor toRgb_;
    ColorMapper mapper_;
    // The C2e mixing of the transform, when it has an effect.
    std::optional<C2eMixing> translate_;
    // Filled once by colors(), then read without a lock.
    mutable std::once_flag cacheOnce_;
    mutable std::vector<Rgba> cacheStorage_;
    mutable std::atomic<const Rgba*> cache_{nullptr};
};

}  // namespace ziredoro::dededidid::sprite::util
