#pragma once

// The PNG encoder the program used before its own container writer: libpng's
// write API with zlib level 7, a 15-bit window, memory level 9, the default
// strategy and the Sub filter on every row. Kept here only as the reference
// the benchmark measures the current encoder against.
//
// libpng reports errors by longjmp back to the setjmp in writeReferencePng().
// The frames it can jump out of own no object with a destructor.

#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "platform/Bitmap.h"

namespace ziredoro::bench {

namespace reference_detail {

inline void onError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
inline void onWarning(png_structp, png_const_charp) {}
inline void onWrite(png_structp png, png_bytep data, size_t size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}
inline void onFlush(png_structp) {}

// Writes a straight, little-endian bitmap (its memory is the R, G, B, A rows).
inline bool writeReferencePng(const platform::Bitmap* bitmap, std::vector<std::uint8_t>* out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, onWrite, onFlush);
    png_set_user_limits(png, 0x7fffffffu, 0x7fffffffu);
    png_set_compression_level(png, 7);
    png_set_compression_window_bits(png, 15);
    png_set_compression_mem_level(png, 9);
    png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);
    png_set_compression_buffer_size(png, 1 << 16);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_IHDR(png, info, static_cast<png_uint_32>(bitmap->width()), static_cast<png_uint_32>(bitmap->height()), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const auto* pixels = reinterpret_cast<const std::uint8_t*>(bitmap->data().data());
    const std::size_t stride = static_cast<std::size_t>(bitmap->width()) * 4;
    for (int y = 0; y < bitmap->height(); ++y) png_write_row(png, pixels + static_cast<std::size_t>(y) * stride);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace reference_detail

inline std::vector<std::uint8_t> referenceEncodePng(const platform::Bitmap& bitmap) {
    if (bitmap.premultiplied()) throw std::invalid_argument("the reference encoder takes straight bitmaps only");
    std::vector<std::uint8_t> out;
    if (!reference_detail::writeReferencePng(&bitmap, &out)) throw std::runtime_error("libpng refused the bitmap");
    return out;
}

}  // namespace ziredoro::bench
