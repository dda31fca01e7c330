#pragma once

// Images for the writer tests and the readers that bring written files back.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/exceptions/Exception.h"
#include "dededidid/sprite/compilers/SpriteCompiler.h"
#include "dededidid/sprite/parsers/BlkSpriteFile.h"
#include "dededidid/sprite/parsers/C16SpriteFile.h"
#include "dededidid/sprite/parsers/S16SpriteFile.h"
#include "dededidid/sprite/parsers/SprSpriteFile.h"
#include "io/bytes/ByteStreamReader.h"
#include "platform/Bitmap.h"
#include "support/Bitmaps.h"
#include "support/ByteBuilder.h"
#include "support/Thrown.h"

namespace ziredoro::test::writers {

using Bytes = std::vector<std::uint8_t>;
using platform::Bitmap;
using platform::packRgba;
using platform::Rgba;

inline std::vector<Bitmap> frames(std::initializer_list<Bitmap> images) { return std::vector<Bitmap>(images); }

using ::ziredoro::test::u16At;
using ::ziredoro::test::u32At;

using ::ziredoro::test::messageOf;

inline std::shared_ptr<io::bytes::ByteStreamReader> streamOf(Bytes bytes) {
    return io::bytes::ByteStreamReader::create(std::move(bytes));
}

inline std::vector<Bitmap> readSpr(Bytes bytes, bool keepBlack) {
    dededidid::sprite::parsers::SprSpriteFile file(streamOf(std::move(bytes)), keepBlack);
    return *file.frames();
}
inline std::vector<Bitmap> readS16(Bytes bytes, bool keepBlack) {
    dededidid::sprite::parsers::S16SpriteFile file(streamOf(std::move(bytes)), keepBlack);
    return *file.frames();
}
inline std::vector<Bitmap> readC16(Bytes bytes, bool keepBlack) {
    dededidid::sprite::parsers::C16SpriteFile file(streamOf(std::move(bytes)), keepBlack);
    return *file.frames();
}
inline Bitmap readBlk(Bytes bytes) {
    dededidid::sprite::parsers::BlkSpriteFile file(streamOf(std::move(bytes)));
    return file.frames()->at(0);
}

}  // namespace ziredoro::test::writers
