// The sprite readers, reader selection and world-map stitching over any
// bytes: each decodes every frame or fails with one of the system's own
// failures, and every frame it gives is whole.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "FuzzTargets.h"
#include "dededidid/common/structs/GameVariant.h"
#include "dededidid/sprite/parsers/BlkSpriteFile.h"
#include "dededidid/sprite/parsers/C16SpriteFile.h"
#include "dededidid/sprite/parsers/C1eMapParser.h"
#include "dededidid/sprite/parsers/PhotoAlbum.h"
#include "dededidid/sprite/parsers/S16SpriteFile.h"
#include "dededidid/sprite/parsers/SprSetDecompiler.h"
#include "dededidid/sprite/parsers/SprSpriteFile.h"
#include "dededidid/sprite/parsers/SpriteParser.h"
#include "dededidid/sprite/parsers/SpriteParserUtil.h"
#include "io/bytes/ByteStreamReader.h"

namespace ziredoro::fuzz {

namespace {

namespace parsers = dededidid::sprite::parsers;
namespace util = dededidid::sprite::util;
using dededidid::common::structs::GameVariant;
using io::bytes::ByteArray;

// Each call builds a new reader over the bytes, so every pass and probe below starts at the first
// byte, whatever position an earlier reader was left at.
std::shared_ptr<io::bytes::ByteStreamReader> streamOf(const std::uint8_t* data, std::size_t size) {
    return std::make_shared<io::bytes::MemoryByteStreamReader>(ByteArray(data, data + size));
}

// A recolouring with every setting, so the readers' lookup paths run too.
util::PaletteTransform recolouring() { return util::PaletteTransform(GameVariant::C2, 200, 40, 90, 3, 7); }

// Reads every frame inside allowingOwnFailures: a failure of the system's own kind ends this
// decoding quietly, but frames that do come back must all pass checkFrames.
void decodeAll(const char* what, parsers::SpriteFile& sprite) {
    allowingOwnFailures(what, [&] { checkFrames(what, *sprite.frames()); });
}

}  // namespace

int fuzzSpr(const std::uint8_t* data, std::size_t size) {
    // Two passes over the same bytes, keep-black off and then on, each with its own stream and
    // reader.
    for (const bool keepBlack : {false, true}) {
        parsers::SprSpriteFile sprite(streamOf(data, size), keepBlack);
        decodeAll("SPR", sprite);
    }
    return 0;
}

// Plain, with keep-black, and recoloured.
template <class Reader>
void decodeSixteenBit(const char* what, const std::uint8_t* data, std::size_t size) {
    // Pass 0 decodes plainly, pass 1 with keep-black, and pass 2 with recolouring(); pass 2 has
    // keep-black off, since it is set only when pass is 1.
    for (int pass = 0; pass < 3; ++pass) {
        const auto transform = pass == 2 ? std::optional(recolouring()) : std::nullopt;
        Reader sprite(streamOf(data, size), pass == 1, transform);
        decodeAll(what, sprite);
    }
}

int fuzzS16(const std::uint8_t* data, std::size_t size) {
    decodeSixteenBit<parsers::S16SpriteFile>("S16", data, size);
    return 0;
}

int fuzzC16(const std::uint8_t* data, std::size_t size) {
    decodeSixteenBit<parsers::C16SpriteFile>("C16", data, size);
    return 0;
}

int fuzzBlk(const std::uint8_t* data, std::size_t size) {
    parsers::BlkSpriteFile sprite(streamOf(data, size));
    decodeAll("BLK", sprite);
    // Untrimmed, straight from the parser.
    const auto stream = streamOf(data, size);
    allowingOwnFailures("BLK untrimmed", [&] {
        // The cursor handed to the lambda stands at the stream's current position, which on this
        // fresh stream is the start; the single frame the parser returns is checked whole.
        checkFrame("BLK untrimmed", stream->readAtCurrentPositionReturning([](io::bytes::ByteStreamReaderEx& cursor) {
            return parsers::BlkParser::parse(cursor, false);
        }));
    });
    return 0;
}

int fuzzSprSet(const std::uint8_t* data, std::size_t size) {
    for (const bool keepBlack : {false, true}) {
        const auto stream = streamOf(data, size);
        std::optional<parsers::SprSetDecompiler::SpriteList> sprites;
        allowingOwnFailures("SPR set", [&] { sprites = parsers::SprSetDecompiler::decompileSets(stream, keepBlack); });
        if (!sprites) continue;
        for (const auto& sprite : *sprites) decodeAll("SPR set sprite", *sprite);
    }
    return 0;
}

int fuzzPhotoAlbum(const std::uint8_t* data, std::size_t size) {
    const auto stream = streamOf(data, size);
    allowingOwnFailures("photo album", [&] {
        const auto album = parsers::parsePhotoAlbumInternal(stream);
        // A null album with no failure thrown is itself a finding, since the parser must give one
        // or the other.
        if (!album) fuzzFailure("photo album: neither an album nor a failure");
        for (const auto& photo : album->photos()) {
            checkFrame("photo album", photo->bitmap());
            // The date is read in its own guard, so a failing date does not stop the loop from
            // checking the photos after it.
            allowingOwnFailures("album photo date", [&] { photo->unixTime(); });
        }
    });
    return 0;
}

// The first byte chooses the type, the selector and keep-black, and a file
// name whose extension chooses the header field of the frame-count probe;
// the rest is the file.
int fuzzReaderSelection(const std::uint8_t* data, std::size_t size) {
    // The choices need the first byte, so empty input is skipped.
    if (size == 0) return 0;
    static const char* const NAMES[] = {"a.spr", "a.s16", "a.C16", "a.blk", "back", "x.back", "noext", "a.", ".spr"};
    const std::uint8_t choice = data[0];
    const auto types = util::SpriteType::values();
    // For example, with choice 30: 30 / 6 = 5 is odd, so withPalette is set; 30 / 12 = 2 is even,
    // so keep-black is off; 30 / 24 = 1 picks "a.s16". The type is choice modulo the number of
    // types.
    const util::SpriteType type = types[choice % types.size()];
    const bool withPalette = (choice / 6) % 2 == 1;
    const bool keepBlack = (choice / 12) % 2 == 1;
    const char* name = NAMES[(choice / 24) % std::size(NAMES)];
    // From here on, data and size cover only the file.
    ++data;
    --size;

    allowingOwnFailures("reader selection", [&] {
        const util::SpriteParserFn parse = withPalette ? util::parserWithPalette(type, recolouring()) : util::parser(type);
        checkFrames("reader selection", *parse(streamOf(data, size), keepBlack, {}));
    });
    const auto stream = streamOf(data, size);
    // The frame-count probe runs on its own stream, whatever the parse above did, and outside
    // allowingOwnFailures; any count it gives must lie within 0..65535.
    const auto count = parsers::SpriteParser::imagesCount(name, *stream);
    if (count && (*count < 0 || *count > 65535)) fuzzFailure("frame count probe gave " + std::to_string(*count));
    return 0;
}

// The first byte chooses the map (C1 SPR or C2 S16) and, in its other bits,
// a progress answer that stops the work at some report; the rest is the file.
int fuzzWorldMap(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool c2 = (data[0] & 1) != 0;
    // Bit 0 picks C2, bit 1 turns the stop on, and the upper six bits times 16 give the report
    // index to stop at. For example, 0x0B gives C2 and stopAt = 2 * 16 = 32, so the callback
    // answers true for reports 0..31 and false from 32 on. With bit 1 clear, stopAt is -1 and
    // progress stays empty.
    const int stopAt = (data[0] & 2) != 0 ? (data[0] >> 2) * 16 : -1;
    util::ProgressCallback progress;
    if (stopAt >= 0) progress = [stopAt](std::int32_t index, std::int32_t) { return std::optional<bool>(index < stopAt); };
    ByteArray bytes(data + 1, data + size);
    allowingOwnFailures("world map", [&] {
        const auto map = c2 ? parsers::C1eMapParser::parseC2(std::move(bytes), std::nullopt, progress)
                            : parsers::C1eMapParser::parseC1(std::move(bytes), std::nullopt, progress);
        // A missing map is accepted only when the callback could have asked to stop.
        if (!map) {
            if (stopAt < 0) fuzzFailure("world map: no map although nothing asked to stop");
            return;
        }
        checkFrame("world map", *map);
        // Any map returned must be COLUMNS_WIDE tiles across and, depending on the variant,
        // ROWS_HIGH_C1 or ROWS_HIGH_C2 tiles down.
        const int rows = c2 ? parsers::C1eMapParser::ROWS_HIGH_C2 : parsers::C1eMapParser::ROWS_HIGH_C1;
        if (map->width() != parsers::C1eMapParser::COLUMNS_WIDE * parsers::C1eMapParser::TILE_WIDTH ||
            map->height() != rows * parsers::C1eMapParser::TILE_HEIGHT) {
            fuzzFailure("world map of " + std::to_string(map->width()) + "x" + std::to_string(map->height()));
        }
    });
    return 0;
}

}  // namespace ziredoro::fuzz
