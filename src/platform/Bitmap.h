#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/exceptions/Exception.h"

namespace ziredoro::platform {

// RGBA colour: red in bits 0-7, green 8-15, blue 16-23, alpha 24-31.
using Rgba = std::uint32_t;

constexpr Rgba packRgba(int r, int g, int b, int a) {
    auto clamp = [](int v) { return static_cast<std::uint32_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); };
    return clamp(r) | (clamp(g) << 8) | (clamp(b) << 16) | (clamp(a) << 24);
}
constexpr int red(Rgba c) { return static_cast<int>(c & 0xFF); }
constexpr int green(Rgba c) { return static_cast<int>((c >> 8) & 0xFF); }
constexpr int blue(Rgba c) { return static_cast<int>((c >> 16) & 0xFF); }
constexpr int alpha(Rgba c) { return static_cast<int>((c >> 24) & 0xFF); }
constexpr Rgba withAlpha(Rgba c, int a) { return (c & 0x00FFFFFFu) | (static_cast<std::uint32_t>(a & 0xFF) << 24); }

// No bitmap above this many pixels is ever allocated: a hostile header must
// not become a huge allocation.
inline constexpr std::int64_t MAX_BITMAP_PIXELS = std::int64_t{1} << 28;

ZIREDORO_EXCEPTION(BitmapTooLargeException, ::ziredoro::Exception);

// Row-major RGBA bitmap without gaps between rows. A premultiplied bitmap
// stores colours multiplied by alpha; getStraight() un-premultiplies.
class Bitmap {
public:
    Bitmap() = default;
    // All pixels 0. Throws BitmapTooLargeException (naming width and height)
    // for negative sizes or more than MAX_BITMAP_PIXELS pixels.
    Bitmap(int width, int height, bool premultiplied = false);

    int width() const { return width_; }
    int height() const { return height_; }
    bool premultiplied() const { return premultiplied_; }
    std::size_t size() const { return pixels_.size(); }

    void fill(Rgba color);
    Rgba get(int index) const { return pixels_[static_cast<std::size_t>(index)]; }
    Rgba get(int x, int y) const { return pixels_[index(x, y)]; }
    // The colour at x + y * width as straight alpha.
    Rgba getStraight(int x, int y) const;
    void set(int x, int y, Rgba color) { pixels_[index(x, y)] = color; }
    void set(int index, Rgba color) { pixels_[static_cast<std::size_t>(index)] = color; }
    // Copies the colours into row y starting at column x.
    void setRow(int x, int y, std::span<const Rgba> colors);
    // The top-left width x height region as a new bitmap with the same flag;
    // a region larger than the bitmap is refused.
    Bitmap crop(int width, int height) const;

    std::span<Rgba> pixels() { return pixels_; }
    std::span<const Rgba> pixels() const { return pixels_; }
    std::vector<Rgba>& data() { return pixels_; }
    const std::vector<Rgba>& data() const { return pixels_; }

    bool operator==(const Bitmap&) const = default;

private:
    std::size_t index(int x, int y) const {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x);
    }
    int width_ = 0;
    int height_ = 0;
    bool premultiplied_ = false;
    std::vector<Rgba> pixels_;
};

// Refuses a size above the pixel cap (or negative) with BitmapTooLargeException.
void checkBitmapSize(std::int64_t width, std::int64_t height);

}  // namespace ziredoro::platform
