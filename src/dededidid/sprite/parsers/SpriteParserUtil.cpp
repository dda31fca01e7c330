/*
 * Turns a sprite type, with or without a palette transform, into a function that reads every frame
 * of such a sprite from a shared byte stream. Both public entry points go through selector, which
 * stores the optional transform by value inside the returned lambda. For the C1-palette types, the
 * palette is chosen from keepBlack each time the lambda runs, and is then recoloured if a
 * transform is present. SPR sets and photo albums go through helpers that gather their bitmaps
 * into one shared vector. BLK combined with a transform is refused when the function is selected,
 * not when it is called.
 */
#include "dededidid/sprite/parsers/SpriteParserUtil.h"

#include <optional>
#include <utility>

#include "dededidid/sprite/parsers/BlkSpriteFile.h"
#include "dededidid/sprite/parsers/C16SpriteFile.h"
#include "dededidid/sprite/parsers/PhotoAlbum.h"
#include "dededidid/sprite/parsers/S16SpriteFile.h"
#include "dededidid/sprite/parsers/SprSetDecompiler.h"
#include "dededidid/sprite/parsers/SprSpriteFile.h"
#include "dededidid/sprite/util/ColorPalette.h"
#include "dededidid/sprite/util/PaletteTransforms.h"

namespace ziredoro::dededidid::sprite::parsers {

using io::bytes::ByteStreamReader;
using namespace util;
using platform::Bitmap;

namespace {

using StreamPtr = std::shared_ptr<ByteStreamReader>;

const ColorPalettePtr& c1Palette(bool keepBlack) {
    // Returns the shared palette reference that the ColorPalette accessor gives, with no copy.
    return keepBlack ? ColorPalette::C1OpaqueBlack() : ColorPalette::C1TransparentBlack();
}

// A 256-colour palette recoloured by the transform's five settings.
ColorPalettePtr recolouredC1(const ColorPalette& base, const PaletteTransform& transform) {
    // The arguments are passed in the order red, green, blue, swap, rotation.
    return swapAndRotateC1(base, transform.red(), transform.green(), transform.blue(), transform.swap(),
                           transform.rotation());
}

SpriteFrames readSprSet(const StreamPtr& stream, const ColorPalettePtr& palette, const ProgressCallback& progress) {
    const std::optional<SprSetDecompiler::SpriteList> sprites = SprSetDecompiler::decompileSets(
        stream, palette, 1, progress ? progressCallbackWithIgnoredPass(progress) : ProgressCallback3{});
    // Only a missing list throws. A list with no sprites falls through to the loop and yields an
    // empty frame vector.
    if (!sprites) throw SpriteParserException("Failed to parse multi-SPR sprite set file");
    // The sprites share one cursor: each is decoded in full before the next.
    if (sprites->size() == 1) return sprites->front()->frames();
    // Each sprite's frames are handed on as they are decoded, not copied out
    // of a list of its own.
    auto all = std::make_shared<std::vector<Bitmap>>();
    for (const std::shared_ptr<SpriteFile>& sprite : *sprites) {
        // The frame indices are ignored. Each image is moved into the shared vector, keeping
        // sprite order and then frame order.
        sprite->decodeEach([&all](std::int32_t, std::int32_t, Bitmap&& image) { all->push_back(std::move(image)); });
    }
    return all;
}

SpriteFrames readPhotoAlbum(const StreamPtr& stream, const ColorPalettePtr& palette, const ProgressCallback& progress) {
    // Progress interval 1, with the palette passed last.
    const std::optional<PhotoAlbum> album = parsePhotoAlbumInternal(stream, 1, progress, palette);
    if (!album) throw SpriteParserException("Failed to parse photo album");
    auto bitmaps = std::make_shared<std::vector<Bitmap>>();
    // Reserving one slot per photo means the copies below do not reallocate.
    bitmaps->reserve(album->photos().size());
    for (const AlbumPhotoPtr& photo : album->photos()) bitmaps->push_back(photo->bitmap());
    return bitmaps;
}

// The optional copies the caller's transform, so each lambda keeps its own and stays valid after
// parserWithPalette's reference argument is gone.
SpriteParserFn selector(SpriteType type, const std::optional<PaletteTransform>& transform) {
    switch (type) {
        case SpriteType::SPR:
            return [transform](const StreamPtr& stream, bool keepBlack, const ProgressCallback& progress) {
                // Chosen on every call, so one selected function serves both keepBlack values.
                ColorPalettePtr palette = c1Palette(keepBlack);
                if (transform) palette = recolouredC1(*palette, *transform);
                return SprSpriteFile(stream, palette, 1, progress).frames();
            };
        case SpriteType::SPR_SET:
            return [transform](const StreamPtr& stream, bool keepBlack, const ProgressCallback& progress) {
                ColorPalettePtr palette = c1Palette(keepBlack);
                if (transform) palette = recolouredC1(*palette, *transform);
                return readSprSet(stream, palette, progress);
            };
        case SpriteType::S16:
            return [transform](const StreamPtr& stream, bool keepBlack, const ProgressCallback& progress) {
                // S16 and C16 get the transform itself rather than a recoloured palette; their
                // readers apply it.
                return S16SpriteFile(stream, keepBlack, transform, 1, progress).frames();
            };
        case SpriteType::C16:
            return [transform](const StreamPtr& stream, bool keepBlack, const ProgressCallback& progress) {
                return C16SpriteFile(stream, keepBlack, transform, 1, progress).frames();
            };
        case SpriteType::BLK:
            // Thrown here, before any function is returned, so the caller sees the refusal at
            // selection time.
            if (transform) throw SpriteParserException("Cannot parse BLK generically");
            return [](const StreamPtr& stream, bool, const ProgressCallback& progress) {
                return BlkSpriteFile(stream, 1, progress).frames();
            };
        case SpriteType::PHOTO_ALBUM:
            return [transform](const StreamPtr& stream, bool, const ProgressCallback& progress) {
                // The qualifier is required because the unqualified name would refer to the local
                // variable being declared.
                ColorPalettePtr palette = parsers::palette();
                if (transform) palette = recolouredC1(*palette, *transform);
                return readPhotoAlbum(stream, palette, progress);
            };
    }
    // Reached only for a type value outside the six cases; the message carries its ordinal.
    throw SpriteParserException("Unknown sprite type ordinal " + std::to_string(type.ordinal()));
}

}  // namespace

// Selects with no transform, so BLK is accepted here.
SpriteParserFn parser(SpriteType type) { return selector(type, std::nullopt); }

SpriteParserFn parserWithPalette(SpriteType type, const PaletteTransform& transform) {
    return selector(type, transform);
}

}  // namespace ziredoro::dededidid::sprite::parsers
