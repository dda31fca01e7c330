#pragma once

#include <memory>
#include <optional>

#include "dededidid/sprite/compilers/SpriteCompiler.h"
#include "dededidid/sprite/util/ColorEncoding.h"
#include "dededidid/sprite/util/PaletteTransform.h"
#include "dededidid/sprite/util/SpriteType.h"
#include "io/bytes/ByteStreamReader.h"

// Conversion of a sprite from one type to another, in memory: the input is
// decoded in full by the reader of its type, the bitmaps are written by the
// writer of the output type.
namespace ziredoro::dededidid::sprite::converter {

// The writer of an output type: SprCompiler, S16Compiler, C16Compiler or
// BLKCompiler. SPR_SET and PHOTO_ALBUM are refused with SpriteCompileException
// "Cannot compile multi-SPR files" / "Cannot compile photo album generically".
const compilers::SpriteCompiler& compilerFor(util::SpriteType outputType);

// Converts the sprite in `input` (of type `inputType`) to the bytes of a file
// of type `outputType`.
//  1. The reader: util::parser(inputType) without a transform, else
//     util::parserWithPalette(inputType, *paletteTransform) (a BLK input with
//     a transform is refused here, before anything is read).
//  2. Every frame is decoded with keepBlack (the flag acts on decoding only)
//     and the given callback.
//  3. The writer (compilerFor; the refusals come only now, after the input
//     was decoded in full) writes the frames in its short form, without a
//     transform, with keepBlack true (every opaque pure black stays visible),
//     `encoding` (absent: the writer's default) and the same callback.
// Failures of the reader and the writer pass unchanged; the callback's false
// answers stop a decode or a writer that can be stopped.
io::bytes::ByteArray convertSprite(const std::shared_ptr<io::bytes::ByteStreamReader>& input,
                                   util::SpriteType inputType, util::SpriteType outputType,
                                   std::optional<util::ColorEncoding> encoding, bool keepBlack,
                                   const std::optional<util::PaletteTransform>& paletteTransform,
                                   const util::ProgressCallback& progress = {});

}  // namespace ziredoro::dededidid::sprite::converter
