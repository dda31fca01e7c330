#pragma once

// Small image files built byte by byte from their documented layouts, for the
// decoder and loader tests. Every builder also returns the pixels a correct
// decoder must give, as straight RGBA values.

#include <zlib.h>

#include <algorithm>
#include <cstdlib>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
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


// --- GIF images with real LZW data --------------------------------------------

// The LZW codes of `indices` as a GIF encoder writes them: a clear code
// first (unless left out: the table starts as a clear code starts it),
// string codes from a growing table, wider codes as the decoder widens them,
// a clear code when the table is full, then (unless left out) the end code;
// packed least significant bit first.
inline std::vector<std::uint8_t> lzwData(const std::vector<std::uint8_t>& indices, int minCodeSize,
                                         bool withEndCode = true, bool withLeadingClear = true) {
    const int clear = 1 << minCodeSize;
    std::vector<std::uint8_t> out;
    std::uint32_t acc = 0;
    int bits = 0;
    int width = minCodeSize + 1;
    const auto put = [&](int code) {
        acc |= static_cast<std::uint32_t>(code) << bits;
        bits += width;
        while (bits >= 8) {
            out.push_back(static_cast<std::uint8_t>(acc & 0xFF));
            acc >>= 8;
            bits -= 8;
        }
    };
    std::map<std::pair<int, int>, int> table;
    int next = clear + 2;
    int decoderNext = clear + 2;  // the decoder's next entry: it adds one code later
    bool firstCode = true;
    const auto reset = [&] {
        table.clear();
        width = minCodeSize + 1;
        next = decoderNext = clear + 2;
        firstCode = true;
    };
    const auto emit = [&](int code) {
        put(code);
        if (!firstCode && decoderNext < 4096) ++decoderNext;
        firstCode = false;
        if ((decoderNext & ((1 << width) - 1)) == 0 && decoderNext < 4096) ++width;
    };
    if (withLeadingClear) put(clear);
    int current = -1;
    for (std::uint8_t k : indices) {
        if (current < 0) {
            current = k;
            continue;
        }
        const auto found = table.find({current, k});
        if (found != table.end()) {
            current = found->second;
            continue;
        }
        emit(current);
        table[{current, k}] = next++;
        if (next == 4096) {
            put(clear);
            reset();
        }
        current = k;
    }
    if (current >= 0) emit(current);
    if (withEndCode) put(clear + 1);
    if (bits > 0) out.push_back(static_cast<std::uint8_t>(acc & 0xFF));
    return out;
}

// A GIF89a of one image on a screen: a global colour table, a graphic
// control extension when an index is transparent, the image (interlaced if
// asked) with its LZW data in sub-blocks of up to 255 bytes, the trailer.
// `indices` are the image's pixels row by row, top row first.
struct GifShape {
    std::uint16_t screenWidth, screenHeight;
    std::uint16_t x, y, width, height;
    bool interlaced;
    std::vector<Rgba> table;  // 2, 4, ... 256 entries
    int transparent;          // -1 for none
    std::vector<std::uint8_t> indices;
    bool leadingClear = true;  // whether the LZW data starts with a clear code
};
inline ImageFixture gifFile(const GifShape& g) {
    int tableBits = 0;
    while ((std::size_t{2} << tableBits) < g.table.size()) ++tableBits;
    ByteBuilder b;
    b.text("GIF89a").u16(g.screenWidth).u16(g.screenHeight).u8(0x80 | 0x70 | tableBits).u8(0).u8(0);
    for (std::size_t i = 0; i < (std::size_t{2} << tableBits); ++i) {
        const Rgba c = i < g.table.size() ? g.table[i] : 0;
        b.u8(platform::red(c)).u8(platform::green(c)).u8(platform::blue(c));
    }
    if (g.transparent >= 0) b.u8(0x21).u8(0xF9).u8(4).u8(0x01).u16(0).u8(g.transparent).u8(0);
    b.u8(0x2C).u16(g.x).u16(g.y).u16(g.width).u16(g.height).u8(g.interlaced ? 0x40 : 0);
    // Interlaced rows are stored every 8th from 0, every 8th from 4, every
    // 4th from 2, every 2nd from 1.
    std::vector<int> rows;
    if (g.interlaced) {
        for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}}) {
            for (int r = start; r < g.height; r += step) rows.push_back(r);
        }
    } else {
        for (int r = 0; r < g.height; ++r) rows.push_back(r);
    }
    std::vector<std::uint8_t> stored;
    for (int r : rows) {
        stored.insert(stored.end(), g.indices.begin() + r * g.width, g.indices.begin() + (r + 1) * g.width);
    }
    const int minCodeSize = std::max(2, tableBits + 1);
    const std::vector<std::uint8_t> data = lzwData(stored, minCodeSize, true, g.leadingClear);
    b.u8(minCodeSize);
    for (std::size_t at = 0; at < data.size(); at += 255) {
        const std::size_t n = std::min<std::size_t>(255, data.size() - at);
        b.u8(n).bytes(std::vector<std::uint8_t>(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n)));
    }
    b.u8(0).u8(0x3B);

    std::vector<Rgba> pixels(std::size_t{g.screenWidth} * g.screenHeight, 0u);
    for (int r = 0; r < g.height; ++r) {
        for (int c = 0; c < g.width; ++c) {
            const int index = g.indices[static_cast<std::size_t>(r * g.width + c)];
            pixels[std::size_t{g.y + static_cast<std::size_t>(r)} * g.screenWidth + g.x + static_cast<std::size_t>(c)] =
                index == g.transparent || index >= static_cast<int>(g.table.size()) ? 0u
                                                                                     : g.table[static_cast<std::size_t>(index)];
        }
    }
    return {b.build(), g.screenWidth, g.screenHeight, pixels};
}

// A width x height figure of `colours` indices: stripes and a diagonal, so
// that LZW finds repeated strings of several lengths.
inline std::vector<std::uint8_t> gifIndices(int width, int height, int colours) {
    std::vector<std::uint8_t> indices;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            indices.push_back(static_cast<std::uint8_t>(x == y ? colours - 1 : ((x / 3 + y) * 7 + (x * y) % 5) % colours));
        }
    }
    return indices;
}

inline std::vector<Rgba> gifTable(int colours) {
    std::vector<Rgba> table;
    for (int i = 0; i < colours; ++i) table.push_back(packRgba(i * 37 % 256, 255 - i * 11 % 256, i * 5 % 256, 255));
    return table;
}

// --- PSD with run-length coded channels ---------------------------------------

// PackBits: runs of 3 or more equal bytes as a repeat, the rest as literals.
inline std::vector<std::uint8_t> packBits(const std::vector<std::uint8_t>& row) {
    std::vector<std::uint8_t> out;
    std::size_t i = 0;
    while (i < row.size()) {
        std::size_t run = 1;
        while (i + run < row.size() && run < 128 && row[i + run] == row[i]) ++run;
        if (run >= 3) {
            out.push_back(static_cast<std::uint8_t>(257 - run));
            out.push_back(row[i]);
            i += run;
            continue;
        }
        std::size_t literal = 0;
        while (i + literal < row.size() && literal < 128 &&
               !(i + literal + 2 < row.size() && row[i + literal] == row[i + literal + 1] &&
                 row[i + literal] == row[i + literal + 2])) {
            ++literal;
        }
        out.push_back(static_cast<std::uint8_t>(literal - 1));
        out.insert(out.end(), row.begin() + static_cast<long>(i), row.begin() + static_cast<long>(i + literal));
        i += literal;
    }
    return out;
}

// A width x height RGB PSD with alpha (4 channels, 8 bits) whose channels are
// run-length coded row by row: the table of row lengths, then the rows.
// Alpha is 0 or 255 only.
inline ImageFixture psdRunLength(int width, int height) {
    std::vector<Rgba> pixels;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            pixels.push_back(packRgba(x < width / 2 ? 200 : 10 * x, 40 + y, (x + y) % 3 * 60, (x + y) % 4 == 0 ? 0 : 255));
        }
    }
    std::vector<std::uint8_t> out = {'8', 'B', 'P', 'S'};
    be16(out, 1);
    out.insert(out.end(), 6, 0);
    be16(out, 4);
    be32(out, static_cast<std::uint32_t>(height));
    be32(out, static_cast<std::uint32_t>(width));
    be16(out, 8);
    be16(out, 3);
    be32(out, 0);
    be32(out, 0);
    be32(out, 0);
    be16(out, 1);
    std::vector<std::vector<std::uint8_t>> rows;
    for (int channel = 0; channel < 4; ++channel) {
        for (int y = 0; y < height; ++y) {
            std::vector<std::uint8_t> row;
            for (int x = 0; x < width; ++x) {
                row.push_back(static_cast<std::uint8_t>((pixels[static_cast<std::size_t>(y * width + x)] >> (8 * channel)) & 0xFF));
            }
            rows.push_back(packBits(row));
        }
    }
    for (const auto& row : rows) be16(out, static_cast<std::uint32_t>(row.size()));
    for (const auto& row : rows) out.insert(out.end(), row.begin(), row.end());
    return {out, width, height, pixels};
}

// --- PNG files of every colour type, bit depth and interlace method ----------

// Rows of sample bytes from a small alphabet (so that transparent values and
// repeated bytes occur) and a few random ones, each row filtered with the
// next of the five filters, compressed by zlib and split into IDAT chunks of
// `idatSize` bytes. The pixels are whatever libpng decodes.
struct PngShape {
    std::uint32_t width, height;
    std::uint8_t depth, colourType;
    bool interlaced;
    std::vector<std::uint8_t> palette;  // RGB triples; PLTE when not empty
    std::vector<std::uint8_t> trns;     // tRNS when not empty
    std::size_t idatSize = 1 << 20;
    std::uint32_t seed = 1;
};
inline std::vector<std::uint8_t> pngFile(const PngShape& shape) {
    const int channels = shape.colourType == 2 ? 3 : shape.colourType == 4 ? 2 : shape.colourType == 6 ? 4 : 1;
    const std::size_t bitsPerPixel = std::size_t{shape.depth} * static_cast<std::size_t>(channels);
    const std::size_t step = std::max<std::size_t>(1, bitsPerPixel / 8);
    struct Pass {
        std::uint32_t x0, y0, dx, dy;
    };
    const std::vector<Pass> passes = shape.interlaced
                                         ? std::vector<Pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                                             {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}
                                         : std::vector<Pass>{{0, 0, 1, 1}};
    std::uint32_t seed = shape.seed;
    const auto random = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    static constexpr std::array<std::uint8_t, 6> ALPHABET = {0x00, 0x12, 0x34, 0xFF, 0x01, 0x80};
    std::vector<std::uint8_t> filtered;
    int rowNumber = 0;
    for (const Pass& p : passes) {
        const std::uint32_t w = shape.width > p.x0 ? (shape.width - p.x0 + p.dx - 1) / p.dx : 0;
        const std::uint32_t h = shape.height > p.y0 ? (shape.height - p.y0 + p.dy - 1) / p.dy : 0;
        if (w == 0 || h == 0) continue;
        const std::size_t rowBytes = (std::size_t{w} * bitsPerPixel + 7) / 8;
        std::vector<std::uint8_t> previous(rowBytes, 0), row(rowBytes);
        for (std::uint32_t y = 0; y < h; ++y, ++rowNumber) {
            for (auto& v : row) {
                const std::uint32_t r = random();
                v = r % 4 == 0 ? static_cast<std::uint8_t>(r >> 8) : ALPHABET[(r >> 3) % ALPHABET.size()];
            }
            const int filter = rowNumber % 5;
            filtered.push_back(static_cast<std::uint8_t>(filter));
            for (std::size_t i = 0; i < rowBytes; ++i) {
                const int a = i >= step ? row[i - step] : 0, b = previous[i], c = i >= step ? previous[i - step] : 0;
                int predictor = 0;
                switch (filter) {
                    case 1: predictor = a; break;
                    case 2: predictor = b; break;
                    case 3: predictor = (a + b) / 2; break;
                    case 4: {
                        const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
                        predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                        break;
                    }
                    default: break;
                }
                filtered.push_back(static_cast<std::uint8_t>(row[i] - predictor));
            }
            previous = row;
        }
    }
    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<std::uint8_t> ihdr;
    be32(ihdr, shape.width);
    be32(ihdr, shape.height);
    ihdr.insert(ihdr.end(), {shape.depth, shape.colourType, 0, 0, static_cast<std::uint8_t>(shape.interlaced ? 1 : 0)});
    pngChunk(out, "IHDR", ihdr);
    if (!shape.palette.empty()) pngChunk(out, "PLTE", shape.palette);
    if (!shape.trns.empty()) pngChunk(out, "tRNS", shape.trns);
    const std::vector<std::uint8_t> stream = zlibCompress(filtered);
    for (std::size_t at = 0; at < stream.size(); at += shape.idatSize) {
        const std::size_t n = std::min(shape.idatSize, stream.size() - at);
        pngChunk(out, "IDAT", std::vector<std::uint8_t>(stream.begin() + static_cast<long>(at),
                                                        stream.begin() + static_cast<long>(at + n)));
    }
    pngChunk(out, "IEND", {});
    return out;
}

}  // namespace ziredoro::test::images
