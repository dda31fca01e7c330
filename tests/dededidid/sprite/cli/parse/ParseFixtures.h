#pragma once

// Sprite files for the parse tests, written field by field from the file
// layouts with the byte builder, and helpers to run the program and read the
// PNG files it writes.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dededidid/sprite/compilers/ImageLoader.h"
#include "platform/Bitmap.h"
#include "support/ByteBuilder.h"

namespace ziredoro::test::parse {

using Bytes = std::vector<std::uint8_t>;

// A frame of raw values (palette indices or 16-bit pixels), row-major.
struct Frame {
    std::uint32_t width;
    std::uint32_t height;
    std::vector<std::uint32_t> values;

    static Frame filled(std::uint32_t width, std::uint32_t height, std::uint32_t value) {
        return {width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height, value)};
    }
};

// SPR: u16 count; per frame u32 offset, u16 width, u16 height; u8 indices.
inline Bytes sprFile(const std::vector<Frame>& frames) {
    ByteBuilder b;
    b.u16(frames.size());
    std::size_t offset = 2 + 8 * frames.size();
    for (const Frame& f : frames) {
        b.u32(offset).u16(f.width).u16(f.height);
        offset += f.values.size();
    }
    for (const Frame& f : frames)
        for (std::uint32_t v : f.values) b.u8(v);
    return b.build();
}

// S16: u32 flags (0 = 555, 1 = 565), u16 count; per frame u32 offset, u16
// width, u16 height; u16 pixels.
inline Bytes s16File(std::uint32_t flags, const std::vector<Frame>& frames) {
    ByteBuilder b;
    b.u32(flags).u16(frames.size());
    std::size_t offset = 6 + 8 * frames.size();
    for (const Frame& f : frames) {
        b.u32(offset).u16(f.width).u16(f.height);
        offset += 2 * f.values.size();
    }
    for (const Frame& f : frames)
        for (std::uint32_t v : f.values) b.u16(v);
    return b.build();
}

// C16 (565): u32 flags 3, u16 count; per frame u32 offset, u16 width, u16
// height, the offsets of rows 1..h-1; then per row runs and a u16 0, and a
// u16 0 after each frame. Pixels of value 0 become transparent runs.
inline Bytes c16File(const std::vector<Frame>& frames) {
    ByteBuilder b;
    b.u32(3).u16(frames.size());
    std::vector<std::size_t> entries;
    for (const Frame& f : frames) {
        entries.push_back(b.size());
        b.u32(0).u16(f.width).u16(f.height);
        for (std::uint32_t r = 1; r < f.height; ++r) b.u32(0);
    }
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const Frame& f = frames[i];
        b.patchU32(entries[i], b.size());
        for (std::uint32_t y = 0; y < f.height; ++y) {
            if (y > 0) b.patchU32(entries[i] + 8 + 4 * (y - 1), b.size());
            std::uint32_t x = 0;
            while (x < f.width) {
                const std::size_t row = static_cast<std::size_t>(y) * f.width;
                const bool colour = f.values[row + x] != 0;
                std::uint32_t end = x;
                while (end < f.width && (f.values[row + end] != 0) == colour) ++end;
                b.u16(((end - x) << 1) | (colour ? 1u : 0u));
                if (colour)
                    for (std::uint32_t k = x; k < end; ++k) b.u16(f.values[row + k]);
                x = end;
            }
            b.u16(0);
        }
        b.u16(0);
    }
    return b.build();
}

// BLK (565): u32 flags 1, u16 cellsWide, u16 cellsHigh, u16 count; per cell
// u32 (data position - 4), u16 128, u16 128; cells column by column, each
// 128 x 128 u16 values of one colour.
inline Bytes blkFile(std::uint32_t cellsWide, std::uint32_t cellsHigh, std::uint32_t value) {
    ByteBuilder b;
    const std::uint32_t count = cellsWide * cellsHigh;
    b.u32(1).u16(cellsWide).u16(cellsHigh).u16(count);
    const std::size_t first = 10 + 8 * static_cast<std::size_t>(count);
    for (std::uint32_t i = 0; i < count; ++i) b.u32(first + 32768 * static_cast<std::size_t>(i) - 4).u16(128).u16(128);
    b.u16s(value, static_cast<std::size_t>(count) * 128 * 128);
    return b.build();
}

inline void writeBytes(const std::filesystem::path& path, const Bytes& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A PNG the program wrote, decoded by the project's image loader.
inline platform::Bitmap loadPng(const std::filesystem::path& path) {
    const Bytes bytes = readBytes(path);
    return dededidid::sprite::compilers::ImageLoader::load("png", bytes);
}

// Every regular file below `root`, as paths relative to it, sorted.
inline std::vector<std::string> filesBelow(const std::filesystem::path& root) {
    std::vector<std::string> out;
    if (!std::filesystem::exists(root)) return out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) out.push_back(std::filesystem::relative(entry.path(), root).string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace ziredoro::test::parse
