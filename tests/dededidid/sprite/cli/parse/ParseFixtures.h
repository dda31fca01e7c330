#pragma once

// Sprite files for the parse tests (on support/SpriteFiles.h) and reading
// back the PNG files the program writes.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "dededidid/sprite/compilers/ImageLoader.h"
#include "platform/Bitmap.h"
#include "support/Files.h"
#include "support/SpriteFiles.h"

namespace ziredoro::test::parse {

using sprites::Bytes;
using sprites::s16File;
using sprites::sprFile;
using Frame = sprites::RawFrame;
using ::ziredoro::test::filesBelow;
using ::ziredoro::test::readBytes;
using ::ziredoro::test::writeBytes;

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

// A PNG the program wrote, decoded by the project's image loader.
inline platform::Bitmap loadPng(const std::filesystem::path& path) {
    const Bytes bytes = readBytes(path);
    return dededidid::sprite::compilers::ImageLoader::load("png", bytes);
}

}  // namespace ziredoro::test::parse
