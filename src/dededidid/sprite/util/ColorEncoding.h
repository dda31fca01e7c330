#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "common/exceptions/Exception.h"
#include "dededidid/sprite/util/ColorTypes.h"

namespace ziredoro::dededidid::sprite::util {

// A text that names neither 16-bit encoding. Message:
// Invalid sprite encoding value '<text>'. Expected value of '555' or '565'
class InvalidSpriteEncodingString : public ::ziredoro::Exception {
public:
    explicit InvalidSpriteEncodingString(std::string value);
    const std::string& value() const noexcept { return value_; }
    const char* className() const noexcept override { return "InvalidSpriteEncodingString"; }

private:
    std::string value_;
};

// The two 16-bit pixel encodings (bit 15 is the top bit of the value):
//   X_555  0rrrrrgggggbbbbb
//   X_565  rrrrrggggggbbbbb
// Each field holds the top bits of its 8-bit channel; decoding leaves the low
// bits 0 (no bit replication). A ColorEncoding is a small value; X_555 and
// X_565 are the only two, compared by ==.
class ColorEncoding {
public:
    enum class Id : std::uint8_t { X_555 = 0, X_565 = 1 };

    static const ColorEncoding X_555;
    static const ColorEncoding X_565;
    // The encoding used wherever none is given: X_565.
    static const ColorEncoding DEFAULT;

    static constexpr std::string_view SHORT_NAME_555 = "555";
    static constexpr std::string_view SHORT_NAME_565 = "565";

    // X_555, X_565.
    static const std::array<ColorEncoding, 2>& values();

    // X_555 when the text is or ends with "555", else X_565 when it is or ends
    // with "565" (case-sensitive, untrimmed); otherwise throws
    // InvalidSpriteEncodingString.
    static ColorEncoding fromString(std::string_view text);

    constexpr Id ordinalId() const { return id_; }
    constexpr std::int32_t ordinal() const { return static_cast<std::int32_t>(id_); }
    // Integer code written into sprite headers: 0 for X_555, 1 for X_565.
    constexpr std::int32_t id() const { return ordinal(); }
    // Entry name: "X_555" or "X_565" (also the text form).
    constexpr std::string_view name() const { return id_ == Id::X_555 ? "X_555" : "X_565"; }
    std::string toString() const { return std::string(name()); }
    // "555" or "565".
    constexpr std::string_view shortName() const { return id_ == Id::X_555 ? SHORT_NAME_555 : SHORT_NAME_565; }

    // Bits of each 8-bit channel that the encoder keeps (red, green, blue).
    constexpr std::array<std::int32_t, 3> channelMasks() const {
        return id_ == Id::X_555 ? std::array<std::int32_t, 3>{0xF8, 0xF8, 0xF8}
                                : std::array<std::int32_t, 3>{0xF8, 0xFC, 0xF8};
    }
    // Bits of the pixel value holding each channel (red, green, blue).
    constexpr std::array<std::int32_t, 3> pixelMasks() const {
        return id_ == Id::X_555 ? std::array<std::int32_t, 3>{0x7C00, 0x03E0, 0x001F}
                                : std::array<std::int32_t, 3>{0xF800, 0x07E0, 0x001F};
    }
    // How far each channel moves between its 8-bit place and its field.
    constexpr std::array<std::int32_t, 3> shifts() const {
        return id_ == Id::X_555 ? std::array<std::int32_t, 3>{7, 2, 3} : std::array<std::int32_t, 3>{8, 3, 3};
    }

    // Encoder: only the masked bits of each argument count (256 acts as 0,
    // -1 as 255). Result in 0..0x7FFF (X_555) or 0..0xFFFF (X_565).
    constexpr std::int32_t encode(std::int32_t r, std::int32_t g, std::int32_t b) const {
        if (id_ == Id::X_555) return ((r & 0xF8) << 7) | ((g & 0xF8) << 2) | ((b & 0xF8) >> 3);
        return ((r & 0xF8) << 8) | ((g & 0xFC) << 3) | ((b & 0xF8) >> 3);
    }
    // Decoder: opaque colour of the value's fields; other bits are ignored
    // (bit 15 for X_555, bits above 15 for both). decode(0) is opaque black.
    constexpr Rgba decode(std::int32_t v) const {
        std::uint32_t r, g, b;
        if (id_ == Id::X_555) {
            r = static_cast<std::uint32_t>((v & 0x7C00) >> 7);
            g = static_cast<std::uint32_t>((v & 0x03E0) >> 2);
        } else {
            r = static_cast<std::uint32_t>((v & 0xF800) >> 8);
            g = static_cast<std::uint32_t>((v & 0x07E0) >> 3);
        }
        b = static_cast<std::uint32_t>((v & 0x001F) << 3);
        return r | (g << 8) | (b << 16) | 0xFF000000u;
    }

    // The encoder and decoder as shared function objects (one per entry, the
    // same object on every call; callers may keep them).
    const ColorToInt& toInt() const;
    const IntToColor& toRgb() const;

    // The value that stands in for black: the first non-zero encode(c, c, c)
    // for c = 1, 2, ...: 0x0421 for X_555, 0x0020 for X_565.
    constexpr std::int32_t blackish() const {
        for (std::int32_t c = 1; c <= 65535; ++c) {
            std::int32_t v = encode(c, c, c);
            if (v != 0) return v;
        }
        return 0;
    }
    // decode(blackish()): (8, 8, 8) for X_555, (0, 4, 0) for X_565, alpha 255.
    constexpr Rgba blackishRGBA() const { return decode(blackish()); }

    // The shared 65,536-entry decode palette: index 0 is opaque black when
    // opaqueBlack is true, else transparent black; index i (1..65535) is
    // decode(i). Built once per entry and flag (thread-safe), then the same
    // palette on every call. Its get() is a plain table lookup.
    const ColorPalettePtr& toRgbWithTables(bool opaqueBlack) const;

    constexpr bool operator==(const ColorEncoding& other) const { return id_ == other.id_; }

private:
    constexpr explicit ColorEncoding(Id id) : id_(id) {}
    Id id_;
};

inline constexpr ColorEncoding ColorEncoding::X_555{ColorEncoding::Id::X_555};
inline constexpr ColorEncoding ColorEncoding::X_565{ColorEncoding::Id::X_565};
inline constexpr ColorEncoding ColorEncoding::DEFAULT{ColorEncoding::Id::X_565};

inline std::ostream& operator<<(std::ostream& out, const ColorEncoding& encoding) { return out << encoding.name(); }

// encode() of a whole colour (red in the low byte, alpha ignored) with the
// encoding fixed where the code is compiled: each channel's top bits moved
// straight into place, without a branch, so that the writers' pixel loops run
// on whole vectors of pixels.
template <ColorEncoding::Id Encoding>
constexpr std::uint32_t encodeRgba(Rgba c) {
    if constexpr (Encoding == ColorEncoding::Id::X_565) {
        return ((c & 0xF8u) << 8) | ((c & 0xFC00u) >> 5) | ((c & 0xF80000u) >> 19);
    } else {
        return ((c & 0xF8u) << 7) | ((c & 0xF800u) >> 6) | ((c & 0xF80000u) >> 19);
    }
}

}  // namespace ziredoro::dededidid::sprite::util
