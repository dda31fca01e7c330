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
#include "support/SpriteFiles.h"

namespace ziredoro::test::parse {

using sprites::Bytes;
using sprites::s16File;
using sprites::sprFile;
using Frame = sprites::RawFrame;

// C16 (565) of the frames, with pixels of value 0 as transparent runs.
inline Bytes c16File(const std::vector<Frame>& frames) {
    std::vector<sprites::C16Frame> encoded;
    for (const Frame& f : frames) encoded.push_back(sprites::c16Runs(f));
    return sprites::c16File(3, encoded);
}

// BLK (565) whose cells are all of one value.
inline Bytes blkFile(std::uint32_t cellsWide, std::uint32_t cellsHigh, std::uint32_t value) {
    return sprites::blkFile(1, cellsWide, cellsHigh, [value](std::uint32_t, std::uint32_t, std::uint32_t) { return value; });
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
