#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ranges>
#include <span>
#include <vector>

#include "dededidid/sprite/util/ColorEncoding.h"
#include "dededidid/sprite/util/ColorTypes.h"

namespace ziredoro::dededidid::sprite::util {

class PaletteTransform;

// An immutable list of RGBA colours looked up by index. Three kinds exist:
// the built-in 256-colour C1 palettes, the 65,536-entry decode tables of the
// encodings (both plain tables), and ColorPaletteTranslating, which computes
// its colours on demand. Palettes are shared as ColorPalettePtr
// (shared_ptr<const ColorPalette>) and may be read by any number of threads.
// Every palette is made through create(), so every palette is owned by a
// ColorPalettePtr: a function a palette hands out shares it, never points to
// it raw.
//
// Hot path: get() is an inline bounds check and one array read for every
// plain table; readers may also take table() once and index it directly.
class ColorPalette : public std::enable_shared_from_this<ColorPalette> {
public:
    static constexpr Rgba TRANSPARENT_BLACK = 0x00000000u;
    static constexpr Rgba OPAQUE_BLACK = 0xFF000000u;

protected:
    // Only the palettes' own create() functions can make one of these.
    class CreateKey {
        friend class ColorPalette;
        friend class ColorPaletteTranslating;
        CreateKey() = default;
    };

public:
    // A plain table over the given colours (index i is colors[i]).
    static ColorPalettePtr create(std::vector<Rgba> colors);
    // For create() alone (the key cannot be made elsewhere).
    ColorPalette(CreateKey, std::vector<Rgba> colors);
    virtual ~ColorPalette() = default;
    ColorPalette(const ColorPalette&) = delete;
    ColorPalette& operator=(const ColorPalette&) = delete;

    // The built-in C1 palette with TRANSPARENT_BLACK / OPAQUE_BLACK at index
    // 0 and the fixed opaque colours at 1..255. Built once, shared.
    static const ColorPalettePtr& C1TransparentBlack();
    static const ColorPalettePtr& C1OpaqueBlack();

    // Snaps a colour to the nearest colour of a 256-colour palette
    // (nearestColorIndex (NearestColor.h) with keepBlack false; the colour's alpha
    // plays no part): the palette's colour at that index with its own alpha,
    // or `fallback` when the index is 0 (only for pure black).
    static Rgba toC1Color(const ColorPalette& palette, Rgba color, Rgba fallback);

    // Number of colours.
    std::int32_t size() const { return size_; }
    std::int32_t lastIndex() const { return size_ - 1; }
    // 0 until size.
    auto indices() const { return std::views::iota(std::int32_t{0}, size_); }

    // The colour at index. An index outside 0..size-1 throws
    // IndexOutOfBoundsException ("Invalid color index: 300. Range: 0..255"
    // for a plain table; computed palettes word their own message).
    Rgba get(std::int32_t index) const {
        if (computed_) return getComputed(index);
        if (static_cast<std::uint32_t>(index) < static_cast<std::uint32_t>(size_)) {
            return storage_[static_cast<std::size_t>(index)];
        }
        throwInvalidIndex(index);
    }

    // True for a plain table, whose colours are all in table().
    bool isTable() const { return !computed_; }
    // The flat colour table of a plain table (size() entries); empty for a
    // computed palette.
    std::span<const Rgba> table() const {
        return computed_ ? std::span<const Rgba>{} : std::span<const Rgba>(storage_);
    }

    // A new list of every colour in index order.
    virtual std::vector<Rgba> colors() const;

    // The colour-to-value function a writer calls per pixel:
    // - 65,535 or 65,536 colours: the encoder of `encoding` (X_565 when
    //   absent); keepBlack is ignored;
    // - 255 or 256 colours: nearestColorIndex (NearestColor.h) over this palette;
    // - any other size: throws SpriteParserException
    //   "Invalid palette size. Expected 255 or 65535. Found: <size>".
    // The function shares this palette.
    virtual ColorToInt toInt(bool keepBlack, std::optional<ColorEncoding> encoding = std::nullopt) const;

    // Recolours this palette for a palette transform (see the .cpp for the
    // dispatch by game variant and size). opaqueBlack chooses the black at
    // index 0 of the result: true opaque, false transparent, absent this
    // palette's own colour 0. The result is this palette itself, a new table,
    // or a ColorPaletteTranslating.
    ColorPalettePtr transform(const PaletteTransform& transform, ColorEncoding encoding,
                              std::optional<bool> opaqueBlack = std::nullopt) const;

    // Iteration over the stored colours (for a ColorPaletteTranslating: its
    // black alone).
    std::vector<Rgba>::const_iterator begin() const { return storage_.begin(); }
    std::vector<Rgba>::const_iterator end() const { return storage_.end(); }

protected:
    struct ComputedTag {};
    // For palettes that compute their colours: `storage` is what iteration
    // yields, `size` the number of colours get() serves.
    ColorPalette(CreateKey, std::vector<Rgba> storage, std::int32_t size, ComputedTag);
    // get() of a computed palette.
    virtual Rgba getComputed(std::int32_t index) const;
    [[noreturn]] void throwInvalidIndex(std::int32_t index) const;

private:
    std::vector<Rgba> storage_;
    std::int32_t size_;
    bool computed_;
};

}  // namespace ziredoro::dededidid::sprite::util
