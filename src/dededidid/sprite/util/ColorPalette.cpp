/*
 * Builds and serves the palettes. Plain tables keep their colours in storage_ and answer get()
 * inline. Computed palettes pass a separate size and route get() to the virtual getComputed(). The
 * two built-in C1 palettes are built once from a fixed 0xRRGGBB table converted to Rgba byte
 * order, and they differ only at index 0. Every palette comes from create() and so lives in a
 * shared_ptr, which lets toInt() hand out a per-pixel function that keeps the palette alive.
 */
#include "dededidid/sprite/util/ColorPalette.h"

#include <string>

#include "dededidid/sprite/util/PaletteExceptions.h"
#include "dededidid/sprite/util/NearestColor.h"
#include "dededidid/sprite/util/SpriteExceptions.h"

namespace ziredoro::dededidid::sprite::util {

using ::ziredoro::dededidid::sprite::parsers::SpriteParserException;

namespace {

// The fixed colours of the C1 palette at indices 1..255, as 0xRRGGBB.
constexpr std::uint32_t C1_COLORS[255] = {
    0x7E0308, 0x0F7F12, 0x807F17, 0x020C7E, 0x7F0F7E, 0x11807F, 0xC0C0C0, 0xC1DBC1,
    0xA7CBEE, 0xFCFCFC, 0x100808, 0x141828, 0x182810, 0x182430, 0x2C1008, 0x281824,
    0x342810, 0x302C30, 0x181C44, 0x143454, 0x183C60, 0x241C44, 0x2C3448, 0x2C3868,
    0x1C401C, 0x1C4028, 0x344818, 0x34482C, 0x3C6018, 0x3C6028, 0x18405C, 0x1C4064,
    0x344450, 0x2C4C68, 0x38604C, 0x3C6070, 0x481808, 0x481C24, 0x502C10, 0x48342C,
    0x68180C, 0x6C1C24, 0x6C3010, 0x683424, 0x483848, 0x483868, 0x683448, 0x743468,
    0x504814, 0x504830, 0x506418, 0x4C682C, 0x704814, 0x6C4C2C, 0x706414, 0x746430,
    0x4C4C4C, 0x4C546C, 0x546450, 0x546470, 0x68544C, 0x685868, 0x706850, 0x6C6C6C,
    0x303C84, 0x385C90, 0x403C84, 0x4C588C, 0x4858B0, 0x50688C, 0x486CAC, 0x645888,
    0x645CAC, 0x6C708C, 0x6C74A8, 0x4C5CC4, 0x5074C8, 0x5C70EC, 0x6878CC, 0x6478F4,
    0x688C34, 0x5C844C, 0x5C8068, 0x6C8C4C, 0x748870, 0x78A44C, 0x78A468, 0x58808C,
    0x5C80B8, 0x708494, 0x7488AC, 0x7CA48C, 0x78A4B0, 0x5884CC, 0x5890E4, 0x58A4F0,
    0x7088CC, 0x7488FC, 0x78A0D8, 0x70A4EC, 0x8C1810, 0x901C24, 0x883410, 0x8C3428,
    0xAC1810, 0xAC1C20, 0xA83010, 0xAC3028, 0x983448, 0x8C4C14, 0x8C5028, 0x906814,
    0x906830, 0xAC5014, 0xA85428, 0xB06814, 0xAC6C2C, 0x885448, 0x88586C, 0x8C6C4C,
    0x88746C, 0xAC5048, 0xB05464, 0xA87448, 0xAC7468, 0xD02C1C, 0xD43448, 0xC85414,
    0xC85428, 0xCC6814, 0xCC702C, 0xE85014, 0xE8502C, 0xE87414, 0xE87428, 0xCC5048,
    0xCC5464, 0xCC7448, 0xC87468, 0xE85050, 0xEC5860, 0xF07048, 0xEC7070, 0x903C84,
    0x8C5084, 0x847890, 0x8478A8, 0xA87888, 0xA47CA4, 0x807CC4, 0xD03080, 0xD87088,
    0xEC74CC, 0xA4882C, 0x948450, 0x908870, 0x88AC50, 0x8CAC6C, 0xB08850, 0xAC8C6C,
    0xB4A450, 0xB4A870, 0x9CC43C, 0xA4D05C, 0xD08818, 0xD08830, 0xD4A814, 0xD0A82C,
    0xF08C14, 0xEC8C2C, 0xF4AC14, 0xF4AC30, 0xCC8C4C, 0xC89468, 0xD0A850, 0xD0A870,
    0xEC9048, 0xEC9064, 0xF0AC4C, 0xECB06C, 0xD0C438, 0xF4CC0C, 0xF8CC30, 0xFCF00C,
    0xFCEC2C, 0xD4C450, 0xD4C470, 0xC8F450, 0xCCF46C, 0xF8C84C, 0xF4CC6C, 0xF8EC4C,
    0xFCE870, 0x8C8890, 0x8C90AC, 0x90A890, 0x94A8B4, 0xA8908C, 0xA498B0, 0xB0A890,
    0xACA8B4, 0x8894CC, 0x8498F8, 0x94A4D0, 0x90A8FC, 0xA09CC4, 0xACACCC, 0xA4B8F4,
    0xA8C8A8, 0x98C4C4, 0xB0C0D0, 0xA8C4FC, 0xB0E8C4, 0xB8E4E8, 0xCC9090, 0xC898A4,
    0xCCB08C, 0xC8B0B0, 0xEC908C, 0xEC90A4, 0xE8B488, 0xE8B4A8, 0xC4B8C8, 0xC4BCE0,
    0xF4ACCC, 0xD4C890, 0xD0C8B0, 0xCCF088, 0xCCE4B0, 0xF0CC90, 0xECD0AC, 0xF8E890,
    0xF8ECB0, 0xD4C8CC, 0xC8C8E8, 0xD4E4CC, 0xD8E8E4, 0xE4D4D0, 0xE0D0E0, 0xF0E8D0,
    0xF4F4EC, 0xFCFCFC, 0x000000, 0x000000, 0x000000, 0xFFFBF1, 0xA0A0A4, 0x808080,
    0xFC0D1B, 0x29FD2E, 0xFFFD38, 0x0B24FB, 0xFD28FC, 0x2DFFFE, 0xFFFFFF,
};

// Index 0 takes the given black, and indices 1..255 read C1_COLORS shifted down by one, because
// the table has no entry for index 0.
std::vector<Rgba> defaultC1PaletteColors(Rgba black) {
    std::vector<Rgba> colors(256);
    colors[0] = black;
    for (std::size_t i = 1; i < 256; ++i) {
        const std::uint32_t rgb = C1_COLORS[i - 1];
        // Moves red to the low byte, keeps green and forces alpha 255. For example, 0x123456 puts
        // red 0x12 in bits 0-7, leaves green 0x34 in bits 8-15 and moves blue 0x56 to bits 16-23,
        // giving 0xFF563412.
        colors[i] = (rgb >> 16) | (rgb & 0x00FF00u) | ((rgb & 0xFFu) << 16) | 0xFF000000u;
    }
    return colors;
}

}  // namespace

// size_ is read from storage_ after the move, which works only because storage_ is declared before
// size_; reordering the fields would read storage_ before it is built.
ColorPalette::ColorPalette(CreateKey, std::vector<Rgba> colors)
    : storage_(std::move(colors)), size_(static_cast<std::int32_t>(storage_.size())), computed_(false) {}

// Here size is independent of storage: a computed palette may store one colour yet serve many
// through getComputed().
ColorPalette::ColorPalette(CreateKey, std::vector<Rgba> storage, std::int32_t size, ComputedTag)
    : storage_(std::move(storage)), size_(size), computed_(true) {}

ColorPalettePtr ColorPalette::create(std::vector<Rgba> colors) {
    return std::make_shared<const ColorPalette>(CreateKey{}, std::move(colors));
}

// The function-local static is built thread-safely on the first call, and every caller then shares
// the same pointer.
const ColorPalettePtr& ColorPalette::C1TransparentBlack() {
    static const ColorPalettePtr palette = create(defaultC1PaletteColors(TRANSPARENT_BLACK));
    return palette;
}

const ColorPalettePtr& ColorPalette::C1OpaqueBlack() {
    static const ColorPalettePtr palette = create(defaultC1PaletteColors(OPAQUE_BLACK));
    return palette;
}

// Because the colour's channels are 0..255 and keepBlack is false, index 0 comes back only for
// pure black, so black yields fallback and any other colour yields the palette entry with that
// entry's alpha.
Rgba ColorPalette::toC1Color(const ColorPalette& palette, Rgba color, Rgba fallback) {
    const std::int32_t index =
        nearestColorIndex(palette, red(color), green(color), blue(color), false);
    return index != 0 ? palette.get(index) : fallback;
}

// Casting to unsigned turns -1 into 4294967295, so one comparison rejects both negative and
// too-large indices.
Rgba ColorPalette::getComputed(std::int32_t index) const {
    // Only computed palettes reach this; a subclass that forgets to override
    // still answers within its stored colours.
    if (static_cast<std::uint32_t>(index) < storage_.size()) return storage_[static_cast<std::size_t>(index)];
    throwInvalidIndex(index);
}

void ColorPalette::throwInvalidIndex(std::int32_t index) const {
    throw IndexOutOfBoundsException("Invalid color index: " + std::to_string(index) +
                                    ". Range: 0.." + std::to_string(lastIndex()));
}

std::vector<Rgba> ColorPalette::colors() const { return storage_; }

ColorToInt ColorPalette::toInt(bool keepBlack, std::optional<ColorEncoding> encoding) const {
    const std::int32_t n = size();
    // These sizes are treated as 16-bit palettes, so the encoding's own encoder is returned and
    // this palette's colours play no part.
    if (n == 65535 || n == 65536) return encoding.value_or(ColorEncoding::DEFAULT).toInt();
    if (n == 255 || n == 256) {
        // Capturing shared_from_this() keeps the palette alive as long as the function, which
        // requires ownership by a shared_ptr, something create() guarantees; both sizes also meet
        // nearestColorIndex's need for at least 236 colours.
        return [self = shared_from_this(), keepBlack](std::int32_t r, std::int32_t g, std::int32_t b) {
            return nearestColorIndex(*self, r, g, b, keepBlack);
        };
    }
    throw SpriteParserException("Invalid palette size. Expected 255 or 65535. Found: " + std::to_string(n));
}

}  // namespace ziredoro::dededidid::sprite::util
