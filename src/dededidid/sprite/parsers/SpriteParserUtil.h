#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "dededidid/sprite/parsers/SpriteFile.h"
#include "dededidid/sprite/util/PaletteTransform.h"
#include "dededidid/sprite/util/SpriteType.h"
#include "io/bytes/ByteStreamReader.h"
#include "platform/Bitmap.h"

// Reader selection: the function that turns the bytes of a sprite of a given
// type into all its frames. Nothing looks at the bytes to choose; the type is
// the caller's. It sits with the readers because it includes every one of
// them; its names stay reachable as util::parser and util::parserWithPalette.
namespace ziredoro::dededidid::sprite::parsers {

using util::PaletteTransform;
using util::ProgressCallback;
using util::SpriteType;

// All frames of the input as RGBA bitmaps, in file order (for an SPR set the
// frames of every sprite, sprite after sprite; for a photo album one bitmap
// per photo). Every reader is built with a progress interval of 1 and the
// given callback (empty: none). Reader failures pass unchanged.
using SpriteFrames = SpriteFile::Frames;
using SpriteParserFn = std::function<SpriteFrames(const std::shared_ptr<io::bytes::ByteStreamReader>& stream,
                                                  bool keepBlack, const ProgressCallback& progress)>;

// The selector of a type without a palette transform:
//   SPR          SprSpriteFile with the C1 palette chosen by keepBlack
//   SPR_SET      SprSetDecompiler::decompileSets; no set read gives
//                SpriteParserException "Failed to parse multi-SPR sprite set file"
//   S16, C16     their readers with keepBlack and no transform
//   BLK          BlkSpriteFile: one frame, the whole background (keepBlack unused)
//   PHOTO_ALBUM  parsePhotoAlbumInternal; no album gives
//                SpriteParserException "Failed to parse photo album"
SpriteParserFn parser(SpriteType type);

// The selector of a type with a palette transform (never silently dropped):
//   SPR, SPR_SET  as parser(), decoding through swapAndRotateC1 of the C1
//                 palette chosen by keepBlack with the transform's settings
//   PHOTO_ALBUM   as parser(), through swapAndRotateC1 of the album palette
//   S16, C16      their readers with keepBlack and the transform
//   BLK           refused at once: SpriteParserException "Cannot parse BLK generically"
SpriteParserFn parserWithPalette(SpriteType type, const PaletteTransform& transform);

}  // namespace ziredoro::dededidid::sprite::parsers

namespace ziredoro::dededidid::sprite::util {
using parsers::parser;
using parsers::parserWithPalette;
using parsers::SpriteFrames;
using parsers::SpriteParserFn;
}  // namespace ziredoro::dededidid::sprite::util
