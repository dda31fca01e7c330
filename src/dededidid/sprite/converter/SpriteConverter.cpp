/*
 * Chains a reader of one sprite type to the writer of another, entirely in memory. convertSprite
 * chooses the reader first, decodes every frame through it, and only then asks compilerFor for the
 * writer. An unsupported output type is therefore refused only after the whole input has been
 * read.
 */
#include "dededidid/sprite/converter/SpriteConverter.h"

#include <span>
#include <string>

#include "dededidid/sprite/compilers/BlkCompiler.h"
#include "dededidid/sprite/compilers/C16Compiler.h"
#include "dededidid/sprite/compilers/S16Compiler.h"
#include "dededidid/sprite/compilers/SprCompiler.h"
#include "dededidid/sprite/parsers/SpriteParserUtil.h"

namespace ziredoro::dededidid::sprite::converter {

using compilers::SpriteCompileException;

const compilers::SpriteCompiler& compilerFor(util::SpriteType outputType) {
    switch (outputType) {
        case util::SpriteType::SPR: return compilers::SprCompiler::instance();
        case util::SpriteType::SPR_SET: throw SpriteCompileException("Cannot compile multi-SPR files");
        case util::SpriteType::S16: return compilers::S16Compiler::instance();
        case util::SpriteType::C16: return compilers::C16Compiler::instance();
        case util::SpriteType::BLK: return compilers::BLKCompiler::instance();
        case util::SpriteType::PHOTO_ALBUM: throw SpriteCompileException("Cannot compile photo album generically");
    }
    // Reached only when outputType holds a value that no case above lists; the message names it by
    // its ordinal.
    throw SpriteCompileException("Unknown sprite type ordinal " + std::to_string(outputType.ordinal()));
}

io::bytes::ByteArray convertSprite(const std::shared_ptr<io::bytes::ByteStreamReader>& input,
                                   util::SpriteType inputType, util::SpriteType outputType,
                                   std::optional<util::ColorEncoding> encoding, bool keepBlack,
                                   const std::optional<util::PaletteTransform>& paletteTransform,
                                   const util::ProgressCallback& progress) {
    const util::SpriteParserFn read =
        paletteTransform ? util::parserWithPalette(inputType, *paletteTransform) : util::parser(inputType);
    const util::SpriteFrames frames = read(input, keepBlack, progress);
    const compilers::SpriteCompiler& writer = compilerFor(outputType);
    // The span views the decoded frames without copying them; `frames` outlives the call, so the
    // view stays valid until the writer returns.
    return writer.compileSpriteFromLoadedImages(std::span<const platform::Bitmap>(*frames), true, encoding, progress);
}

}  // namespace ziredoro::dededidid::sprite::converter
