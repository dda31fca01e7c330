#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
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

// The allocator of bitmap pixels: malloc and free, so that the pixels a
// decoder produced in a malloc buffer can become a bitmap's without a copy
// (see Bitmap::adoptPixels). Elements made without a value are left as the
// memory holds them; every other construction is as usual.
template <class T>
class PixelAllocator {
public:
    using value_type = T;

    PixelAllocator() noexcept = default;
    template <class U>
    PixelAllocator(const PixelAllocator<U>&) noexcept {}  // NOLINT: rebinding is implicit

    T* allocate(std::size_t count) {
        if (void* adopted = std::exchange(adopted_, nullptr)) return static_cast<T*>(adopted);
        if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
        void* memory = std::malloc(count * sizeof(T));
        if (!memory) throw std::bad_alloc();
        return static_cast<T*>(memory);
    }
    void deallocate(T* memory, std::size_t) noexcept { std::free(memory); }

    template <class U>
    void construct(U* at) noexcept(std::is_nothrow_default_constructible_v<U>) {
        if constexpr (!std::is_trivially_default_constructible_v<U>) ::new (static_cast<void*>(at)) U;
    }
    template <class U, class... Args>
    void construct(U* at, Args&&... args) {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }

    friend bool operator==(const PixelAllocator&, const PixelAllocator&) noexcept { return true; }

private:
    friend class Bitmap;
    // The next allocation hands out this malloc buffer instead of a new one.
    explicit PixelAllocator(void* adopted) noexcept : adopted_(adopted) {}
    void* adopted_ = nullptr;
};

using PixelVector = std::vector<Rgba, PixelAllocator<Rgba>>;

// Pixels compare with a plain list of colours.
inline bool operator==(const PixelVector& pixels, const std::vector<Rgba>& colours) {
    return std::equal(pixels.begin(), pixels.end(), colours.begin(), colours.end());
}

// Row-major RGBA bitmap without gaps between rows. A premultiplied bitmap
// stores colours multiplied by alpha; getStraight() un-premultiplies.
class Bitmap {
public:
    Bitmap() = default;
    // All pixels 0. Throws BitmapTooLargeException (naming width and height)
    // for negative sizes or more than MAX_BITMAP_PIXELS pixels.
    Bitmap(int width, int height, bool premultiplied = false);
    // A bitmap whose pixels are not set: for a decoder that writes every
    // pixel next, so none is written twice. Reading a pixel before it was
    // written gives whatever the memory held; in builds with assertions (the
    // test build) every pixel starts as UNSET_PIXEL instead, so a decoder
    // that misses one fails its tests. Refuses sizes as the constructor does.
    static Bitmap unset(int width, int height, bool premultiplied = false);
    // Takes over `pixels`, a malloc buffer of width * height straight RGBA
    // colours, without copying it; the bitmap frees it. On a refused size
    // (BitmapTooLargeException) the buffer stays the caller's.
    static Bitmap adoptPixels(int width, int height, Rgba* pixels);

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
    // The top-left width x height region of a bitmap given up, with the same
    // flag; a region larger than the bitmap is refused. Its rows move
    // together in its own memory, so a picture of a gigabyte is never held
    // twice.
    Bitmap crop(int width, int height) &&;

    std::span<Rgba> pixels() { return pixels_; }
    std::span<const Rgba> pixels() const { return pixels_; }
    PixelVector& data() { return pixels_; }
    const PixelVector& data() const { return pixels_; }

    bool operator==(const Bitmap&) const = default;

private:
    std::size_t index(int x, int y) const {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x);
    }
    void checkCrop(int width, int height) const;
    int width_ = 0;
    int height_ = 0;
    bool premultiplied_ = false;
    PixelVector pixels_;
};

// What the pixels of Bitmap::unset() hold in builds with assertions: a
// half-transparent magenta no decoder writes by chance.
inline constexpr Rgba UNSET_PIXEL = 0x5AF05AF0u;

// Refuses a size above the pixel cap (or negative) with BitmapTooLargeException.
void checkBitmapSize(std::int64_t width, std::int64_t height);

}  // namespace ziredoro::platform
