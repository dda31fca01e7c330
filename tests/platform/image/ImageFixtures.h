#pragma once

// Small image files built byte by byte from their documented layouts, for the
// decoder and loader tests. Every builder also returns the pixels a correct
// decoder must give, as straight RGBA values.

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/Bitmap.h"
#include "support/ByteBuilder.h"

namespace ziredoro::test::images {

using platform::packRgba;
using platform::Rgba;

struct ImageFixture {
    std::vector<std::uint8_t> bytes;
    int width;
    int height;
    std::vector<Rgba> pixels;  // row-major, top row first
};

inline void be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}
inline void be16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// One PNG chunk: length, type, data, CRC-32 of type and data.
inline void pngChunk(std::vector<std::uint8_t>& out, std::string_view type, const std::vector<std::uint8_t>& data) {
    be32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t typeAt = out.size();
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    const uLong crc = crc32(0L, out.data() + typeAt, static_cast<uInt>(out.size() - typeAt));
    be32(out, static_cast<std::uint32_t>(crc));
}

inline std::vector<std::uint8_t> zlibCompress(const std::vector<std::uint8_t>& raw) {
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> out(size);
    compress(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
    out.resize(size);
    return out;
}

// A 3 x 2 palette PNG (colour type 3, 8 bits) whose tRNS chunk gives the
// palette entries alpha 255, 128 and 0: the decoder must expand indices to
// straight RGBA.
inline ImageFixture palettePng() {
    const std::vector<Rgba> palette = {packRgba(255, 0, 0, 255), packRgba(0, 200, 10, 128),
                                       packRgba(20, 30, 40, 0)};
    const std::vector<std::uint8_t> indices = {0, 1, 2, 2, 1, 0};
    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<std::uint8_t> ihdr;
    be32(ihdr, 3);
    be32(ihdr, 2);
    ihdr.insert(ihdr.end(), {8, 3, 0, 0, 0});
    pngChunk(out, "IHDR", ihdr);
    std::vector<std::uint8_t> plte, trns;
    for (Rgba c : palette) {
        plte.insert(plte.end(), {static_cast<std::uint8_t>(platform::red(c)), static_cast<std::uint8_t>(platform::green(c)),
                                 static_cast<std::uint8_t>(platform::blue(c))});
        trns.push_back(static_cast<std::uint8_t>(platform::alpha(c)));
    }
    pngChunk(out, "PLTE", plte);
    pngChunk(out, "tRNS", trns);
    std::vector<std::uint8_t> raw;
    for (int y = 0; y < 2; ++y) {
        raw.push_back(0);  // filter type None
        raw.insert(raw.end(), indices.begin() + y * 3, indices.begin() + y * 3 + 3);
    }
    pngChunk(out, "IDAT", zlibCompress(raw));
    pngChunk(out, "IEND", {});
    std::vector<Rgba> pixels;
    for (std::uint8_t i : indices) pixels.push_back(palette[i]);
    return {out, 3, 2, pixels};
}

// A PNG signature and an IHDR chunk: 8 bits per channel, not interlaced.
inline std::vector<std::uint8_t> pngSignatureAndHeader(std::uint32_t width, std::uint32_t height,
                                                       std::uint8_t colourType) {
    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<std::uint8_t> ihdr;
    be32(ihdr, width);
    be32(ihdr, height);
    ihdr.insert(ihdr.end(), {8, colourType, 0, 0, 0});
    pngChunk(out, "IHDR", ihdr);
    return out;
}

// A PNG signature and IHDR declaring the given size (RGBA), then nothing useful.
inline std::vector<std::uint8_t> pngHeaderOnly(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> out = pngSignatureAndHeader(width, height, 6);
    pngChunk(out, "IEND", {});
    return out;
}

// A 3 x 2 BMP, 24 bits per pixel (B, G, R), stored bottom-up with each row
// padded to 4 bytes. Every pixel is opaque.
inline ImageFixture bmp24() {
    const std::vector<Rgba> pixels = {packRgba(255, 0, 0, 255),   packRgba(0, 255, 0, 255), packRgba(0, 0, 255, 255),
                                      packRgba(10, 20, 30, 255),  packRgba(0, 0, 0, 255),   packRgba(255, 255, 255, 255)};
    const int width = 3, height = 2;
    const std::uint32_t rowSize = 12;  // 9 bytes of pixels, padded
    ByteBuilder b;
    b.text("BM").u32(54 + rowSize * height).u16(0).u16(0).u32(54);
    b.u32(40).u32(width).u32(height).u16(1).u16(24).u32(0).u32(rowSize * height).u32(2835).u32(2835).u32(0).u32(0);
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x) {
            const Rgba c = pixels[static_cast<std::size_t>(y * width + x)];
            b.u8(platform::blue(c)).u8(platform::green(c)).u8(platform::red(c));
        }
        b.zeros(rowSize - 9);
    }
    return {b.build(), width, height, pixels};
}

// A 2 x 2 BMP, 32 bits per pixel (B, G, R, A) with a negative height: rows
// stored top-down. Its alpha, partial values included, is kept.
inline ImageFixture bmp32TopDown() {
    const std::vector<Rgba> pixels = {packRgba(1, 2, 3, 255), packRgba(200, 100, 50, 128), packRgba(9, 8, 7, 0),
                                      packRgba(0, 0, 0, 64)};
    ByteBuilder b;
    b.text("BM").u32(54 + 16).u16(0).u16(0).u32(54);
    b.u32(40).u32(2).u32(static_cast<std::uint32_t>(-2)).u16(1).u16(32).u32(0).u32(16).u32(2835).u32(2835).u32(0).u32(0);
    for (Rgba c : pixels) b.u8(platform::blue(c)).u8(platform::green(c)).u8(platform::red(c)).u8(platform::alpha(c));
    return {b.build(), 2, 2, pixels};
}

// A 3 x 2 GIF89a with a 4-colour table whose index 3 is transparent (graphic
// control extension). The LZW data sends a clear code after every two pixel
// codes so the code width stays 3 bits and no string codes are needed.
inline ImageFixture gifWithTransparency() {
    const std::vector<Rgba> table = {packRgba(0, 0, 0, 255), packRgba(255, 255, 255, 255), packRgba(200, 50, 25, 255),
                                     packRgba(1, 2, 3, 255)};
    const std::vector<int> indices = {0, 1, 2, 3, 2, 1};
    ByteBuilder b;
    b.text("GIF89a").u16(3).u16(2).u8(0x80 | 0x10 | 0x01).u8(0).u8(0);  // global table of 4 entries
    for (Rgba c : table) b.u8(platform::red(c)).u8(platform::green(c)).u8(platform::blue(c));
    b.u8(0x21).u8(0xF9).u8(4).u8(0x01).u16(0).u8(3).u8(0);  // transparent index 3
    b.u8(0x2C).u16(0).u16(0).u16(3).u16(2).u8(0);          // image descriptor, no local table

    const int minCodeSize = 2, clear = 4, end = 5, codeBits = 3;
    std::vector<int> codes;
    for (std::size_t i = 0; i < indices.size(); ++i) {
        if (i % 2 == 0) codes.push_back(clear);
        codes.push_back(indices[i]);
    }
    codes.push_back(end);
    std::vector<std::uint8_t> packed;
    std::uint32_t acc = 0;
    int bits = 0;
    for (int code : codes) {
        acc |= static_cast<std::uint32_t>(code) << bits;
        bits += codeBits;
        while (bits >= 8) {
            packed.push_back(static_cast<std::uint8_t>(acc & 0xFF));
            acc >>= 8;
            bits -= 8;
        }
    }
    if (bits > 0) packed.push_back(static_cast<std::uint8_t>(acc & 0xFF));
    b.u8(minCodeSize).u8(packed.size()).bytes(packed).u8(0);  // one data sub-block, then the terminator
    b.u8(0x3B);

    std::vector<Rgba> pixels;
    for (int i : indices) pixels.push_back(i == 3 ? 0u : table[static_cast<std::size_t>(i)]);
    return {b.build(), 3, 2, pixels};
}

// A 2 x 2 RGB PSD with an alpha channel (4 channels, 8 bits, raw planar data).
// Alpha is 0 or 255 only: partial alpha is matted against white in PSD files.
inline ImageFixture psdWithAlpha() {
    const std::vector<Rgba> pixels = {packRgba(10, 20, 30, 255), packRgba(250, 0, 5, 0), packRgba(0, 0, 0, 255),
                                      packRgba(128, 64, 32, 255)};
    std::vector<std::uint8_t> out = {'8', 'B', 'P', 'S'};
    be16(out, 1);                      // version
    out.insert(out.end(), 6, 0);       // reserved
    be16(out, 4);                      // channels
    be32(out, 2);                      // height
    be32(out, 2);                      // width
    be16(out, 8);                      // depth
    be16(out, 3);                      // RGB
    be32(out, 0);                      // colour mode data
    be32(out, 0);                      // image resources
    be32(out, 0);                      // layer and mask information
    be16(out, 0);                      // raw image data
    for (int channel = 0; channel < 4; ++channel) {
        for (Rgba c : pixels) out.push_back(static_cast<std::uint8_t>((c >> (8 * channel)) & 0xFF));
    }
    return {out, 2, 2, pixels};
}

// --- images whose data cannot fill the size they declare ---------------------

// A BMP with a 40-byte header (uncompressed, pixel array at 54) declaring
// width x height at `bitsPerPixel`, then `pixelBytes` zero bytes of pixel data.
inline std::vector<std::uint8_t> bmpWithPixelBytes(std::int32_t width, std::int32_t height, int bitsPerPixel,
                                                   std::size_t pixelBytes) {
    ByteBuilder b;
    b.text("BM").u32(54 + pixelBytes).u16(0).u16(0).u32(54);
    b.u32(40).u32(static_cast<std::uint32_t>(width)).u32(static_cast<std::uint32_t>(height)).u16(1).u16(bitsPerPixel);
    b.u32(0).u32(0).u32(2835).u32(2835).u32(0).u32(0);
    b.zeros(pixelBytes);
    return b.build();
}

// A GIF89a of a screenWidth x screenHeight picture with a 2-colour table. With
// an image size, one image descriptor of that size at (0, 0) follows, its LZW
// data (minimum code size 2) in one sub-block; then the trailer.
struct GifImage {
    std::uint16_t width;
    std::uint16_t height;
    std::vector<std::uint8_t> lzw;
};
inline std::vector<std::uint8_t> gifScreen(std::uint16_t screenWidth, std::uint16_t screenHeight,
                                           const std::optional<GifImage>& image) {
    ByteBuilder b;
    b.text("GIF89a").u16(screenWidth).u16(screenHeight).u8(0x80).u8(0).u8(0);
    b.bytes({0, 0, 0, 255, 255, 255});
    if (image) {
        b.u8(0x2C).u16(0).u16(0).u16(image->width).u16(image->height).u8(0);
        b.u8(2);
        if (!image->lzw.empty()) b.u8(image->lzw.size()).bytes(image->lzw);
        b.u8(0);
    }
    b.u8(0x3B);
    return b.build();
}

// A PSD header of `channels` 8-bit channels declaring width x height (RGB),
// empty colour mode, resource and layer sections, the compression word
// (0 raw, 1 run-length), then `dataBytes` bytes of value 0x80 (a run-length
// no-op) as image data.
inline std::vector<std::uint8_t> psdWithDataBytes(std::uint32_t width, std::uint32_t height, std::uint16_t channels,
                                                  std::uint16_t compression, std::size_t dataBytes) {
    std::vector<std::uint8_t> out = {'8', 'B', 'P', 'S'};
    be16(out, 1);
    out.insert(out.end(), 6, 0);
    be16(out, channels);
    be32(out, height);
    be32(out, width);
    be16(out, 8);
    be16(out, 3);
    be32(out, 0);
    be32(out, 0);
    be32(out, 0);
    be16(out, compression);
    out.insert(out.end(), dataBytes, 0x80);
    return out;
}

// An 8-bit grey PNG declaring width x height whose IDAT holds the given raw
// (filtered) rows, however many or few they are.
inline std::vector<std::uint8_t> greyPngWithRawRows(std::uint32_t width, std::uint32_t height,
                                                   const std::vector<std::uint8_t>& raw) {
    std::vector<std::uint8_t> out = pngSignatureAndHeader(width, height, 0);
    pngChunk(out, "IDAT", zlibCompress(raw));
    pngChunk(out, "IEND", {});
    return out;
}

}  // namespace ziredoro::test::images
