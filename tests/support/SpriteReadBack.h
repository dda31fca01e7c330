#pragma once

// Written sprites brought back as frames through the project's readers.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dededidid/sprite/parsers/BlkSpriteFile.h"
#include "dededidid/sprite/parsers/C16SpriteFile.h"
#include "dededidid/sprite/parsers/S16SpriteFile.h"
#include "dededidid/sprite/parsers/SprSpriteFile.h"
#include "dededidid/sprite/util/SpriteType.h"
#include "io/bytes/ByteStreamReader.h"
#include "platform/Bitmap.h"
#include "support/Files.h"

namespace ziredoro::test {

// The frames of a sprite's bytes as its type's reader gives them, without a
// palette transform; a BLK gives its one stitched picture.
inline std::vector<platform::Bitmap> framesOf(std::vector<std::uint8_t> bytes, dededidid::sprite::util::SpriteType type,
                                              bool keepBlack = false) {
    using namespace dededidid::sprite::parsers;
    using dededidid::sprite::util::SpriteType;
    auto stream = io::bytes::ByteStreamReader::create(std::move(bytes));
    switch (type) {
        case SpriteType::SPR: return *SprSpriteFile(stream, keepBlack).frames();
        case SpriteType::S16: return *S16SpriteFile(stream, keepBlack).frames();
        case SpriteType::C16: return *C16SpriteFile(stream, keepBlack).frames();
        case SpriteType::BLK: return *BlkSpriteFile(stream).frames();
        default: ADD_FAILURE() << "no reader for " << type; return {};
    }
}

// The frames of the sprite file at `path` (keep-black off).
inline std::vector<platform::Bitmap> readSprite(const std::string& path, dededidid::sprite::util::SpriteType type) {
    return framesOf(readBytes(path), type);
}

}  // namespace ziredoro::test
