#include "platform/Bitmap.h"

#include <algorithm>

namespace ziredoro::platform {

void checkBitmapSize(std::int64_t width, std::int64_t height) {
    if (width < 0 || height < 0 || (width > 0 && height > MAX_BITMAP_PIXELS / width)) {
        throw BitmapTooLargeException("Bitmap of " + std::to_string(width) + "x" + std::to_string(height) +
                                      " pixels is too large");
    }
}

Bitmap::Bitmap(int width, int height, bool premultiplied)
    : width_(width), height_(height), premultiplied_(premultiplied) {
    checkBitmapSize(width, height);
    pixels_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0u);
}

Bitmap Bitmap::unset(int width, int height, bool premultiplied) {
    checkBitmapSize(width, height);
    Bitmap bitmap;
    bitmap.width_ = width;
    bitmap.height_ = height;
    bitmap.premultiplied_ = premultiplied;
    // The allocator makes elements without a value: the memory stays as it is.
    bitmap.pixels_.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
#ifndef NDEBUG
    std::fill(bitmap.pixels_.begin(), bitmap.pixels_.end(), UNSET_PIXEL);
#endif
    return bitmap;
}

Bitmap Bitmap::adoptPixels(int width, int height, Rgba* pixels) {
    checkBitmapSize(width, height);
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    Bitmap bitmap;
    bitmap.width_ = width;
    bitmap.height_ = height;
    if (count == 0) {
        std::free(pixels);
        return bitmap;
    }
    // The vector's first allocation is the adopted buffer; growing into it
    // leaves the colours as they are.
    PixelVector adopted{PixelAllocator<Rgba>(pixels)};
    adopted.resize(count);
    bitmap.pixels_ = std::move(adopted);
    return bitmap;
}

void Bitmap::fill(Rgba color) { std::fill(pixels_.begin(), pixels_.end(), color); }

Rgba Bitmap::getStraight(int x, int y) const {
    const Rgba c = get(x, y);
    if (!premultiplied_) return c;
    const int a = alpha(c);
    if (a == 0) return 0;
    if (a == 255) return c;
    auto un = [a](int v) { return std::min(255, (v * 255 + a / 2) / a); };
    return packRgba(un(red(c)), un(green(c)), un(blue(c)), a);
}

void Bitmap::setRow(int x, int y, std::span<const Rgba> colors) {
    std::copy(colors.begin(), colors.end(), pixels_.begin() + static_cast<std::ptrdiff_t>(index(x, y)));
}

void Bitmap::checkCrop(int width, int height) const {
    // A region outside the bitmap would read past its pixels.
    if (width < 0 || height < 0 || width > width_ || height > height_) {
        throw ::ziredoro::Exception("Cannot crop a " + std::to_string(width_) + "x" + std::to_string(height_) +
                                    " bitmap to " + std::to_string(width) + "x" + std::to_string(height));
    }
}

Bitmap Bitmap::crop(int width, int height) && {
    checkCrop(width, height);
    // Each row moves to an earlier place or stays, so copying forwards never
    // overwrites a row not yet moved. The memory beyond the region stays
    // with the bitmap until it goes.
    if (width != width_) {
        for (int y = 1; y < height; ++y) {
            const auto from = pixels_.begin() + static_cast<std::ptrdiff_t>(index(0, y));
            std::copy(from, from + width,
                      pixels_.begin() + static_cast<std::ptrdiff_t>(y) * static_cast<std::ptrdiff_t>(width));
        }
    }
    pixels_.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    width_ = width;
    height_ = height;
    return std::move(*this);
}

}  // namespace ziredoro::platform
