// Decode, re-encode with every writer, decode again. The writer's output must
// always read back; for the pairs that keep pixels (a 16-bit sprite written in
// its own encoding, as S16 or C16, and SPR written as SPR) the second decoding
// must give the first one's pixels, with the known exceptions: in 555 a pixel
// whose only set bit is the unused top one reads as opaque black and is
// written as 0 (transparent); with keep-black, black becomes the writers'
// darkest blue on the first pass, so only the second pass must repeat itself.
// An SPR written as SPR must settle the same way.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "FuzzTargets.h"
#include "dededidid/sprite/compilers/BlkCompiler.h"
#include "dededidid/sprite/compilers/C16Compiler.h"
#include "dededidid/sprite/compilers/S16Compiler.h"
#include "dededidid/sprite/compilers/SprCompiler.h"
#include "dededidid/sprite/parsers/BlkSpriteFile.h"
#include "dededidid/sprite/parsers/C16SpriteFile.h"
#include "dededidid/sprite/parsers/S16SpriteFile.h"
#include "dededidid/sprite/parsers/SprSpriteFile.h"
#include "io/bytes/ByteStreamReader.h"

namespace ziredoro::fuzz {

namespace {

namespace parsers = dededidid::sprite::parsers;
namespace compilers = dededidid::sprite::compilers;
using dededidid::sprite::util::ColorEncoding;
using io::bytes::ByteArray;
using platform::Bitmap;

// Larger pictures are the readers' targets' business; re-encoding them here
// would only slow the search down.
constexpr std::int64_t MAX_ROUND_TRIP_PIXELS = 1 << 20;
// The SPR writer searches the palette for every new colour: above this many
// pixels it alone would set the pace of the whole search.
constexpr std::int64_t MAX_SPR_WRITER_PIXELS = 4096;

enum class Kind { SPR, S16, C16, BLK };

const char* nameOf(Kind kind) {
    switch (kind) {
        case Kind::SPR: return "SPR";
        case Kind::S16: return "S16";
        case Kind::C16: return "C16";
        case Kind::BLK: return "BLK";
    }
    return "?";
}

std::vector<Bitmap> decode(Kind kind, ByteArray bytes, bool keepBlack) {
    auto stream = std::make_shared<io::bytes::MemoryByteStreamReader>(std::move(bytes));
    std::unique_ptr<parsers::SpriteFile> sprite;
    switch (kind) {
        case Kind::SPR: sprite = std::make_unique<parsers::SprSpriteFile>(stream, keepBlack); break;
        case Kind::S16: sprite = std::make_unique<parsers::S16SpriteFile>(stream, keepBlack); break;
        case Kind::C16: sprite = std::make_unique<parsers::C16SpriteFile>(stream, keepBlack); break;
        case Kind::BLK: sprite = std::make_unique<parsers::BlkSpriteFile>(stream); break;
    }
    return *sprite->frames();
}

const compilers::SpriteCompiler& writerOf(Kind kind) {
    switch (kind) {
        case Kind::SPR: return compilers::SprCompiler::instance();
        case Kind::S16: return compilers::S16Compiler::instance();
        case Kind::C16: return compilers::C16Compiler::instance();
        case Kind::BLK: return compilers::BLKCompiler::instance();
    }
    return compilers::S16Compiler::instance();
}

// The encoding a 16-bit sprite's flags give (bit 0: 565), as its reader reads it.
ColorEncoding encodingOf(const std::uint8_t* data, std::size_t size) {
    return size > 0 && (data[0] & 1) != 0 ? ColorEncoding::X_565 : ColorEncoding::X_555;
}

void requireSamePixels(const std::string& what, const std::vector<Bitmap>& first, const std::vector<Bitmap>& second,
                       bool blackMayVanish) {
    if (first.size() != second.size()) {
        fuzzFailure(what + ": " + std::to_string(first.size()) + " frames became " + std::to_string(second.size()));
    }
    constexpr platform::Rgba OPAQUE_BLACK = platform::packRgba(0, 0, 0, 255);
    for (std::size_t f = 0; f < first.size(); ++f) {
        const Bitmap& a = first[f];
        const Bitmap& b = second[f];
        if (a.width() != b.width() || a.height() != b.height()) {
            fuzzFailure(what + ": frame " + std::to_string(f) + " changed its size");
        }
        for (std::size_t i = 0; i < a.size(); ++i) {
            const platform::Rgba before = a.get(static_cast<int>(i));
            const platform::Rgba after = b.get(static_cast<int>(i));
            if (before == after || (blackMayVanish && before == OPAQUE_BLACK && after == 0)) continue;
            fuzzFailure(what + ": frame " + std::to_string(f) + " pixel " + std::to_string(i) + " was " +
                        std::to_string(before) + ", came back " + std::to_string(after));
        }
    }
}

}  // namespace

// The first byte chooses the reader (SPR, S16, C16, BLK) and keep-black; the
// rest is the sprite.
int fuzzRoundTrip(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto source = static_cast<Kind>(data[0] % 4);
    const bool keepBlack = (data[0] / 4) % 2 == 1;
    ++data;
    --size;

    std::vector<Bitmap> frames;
    if (!allowingOwnFailures("round trip source", [&] { frames = decode(source, ByteArray(data, data + size), keepBlack); })) {
        return 0;
    }
    std::int64_t pixels = 0;
    for (const Bitmap& frame : frames) pixels += static_cast<std::int64_t>(frame.size());
    if (pixels > MAX_ROUND_TRIP_PIXELS) return 0;

    const bool sixteenBit = source == Kind::S16 || source == Kind::C16;
    const ColorEncoding ownEncoding = encodingOf(data, size);
    for (const Kind target : {Kind::SPR, Kind::S16, Kind::C16, Kind::BLK}) {
        for (const ColorEncoding encoding : {ColorEncoding::X_555, ColorEncoding::X_565}) {
            if (target == Kind::SPR && encoding == ColorEncoding::X_565) continue;  // SPR has no encoding
            if (target == Kind::SPR && pixels > MAX_SPR_WRITER_PIXELS) continue;
            const std::string what = std::string("round trip ") + nameOf(source) + " to " + nameOf(target) + " " +
                                     encoding.toString() + (keepBlack ? " keep-black" : "");
            ByteArray written;
            // A writer may refuse frames (a BLK of several, say), with its own failure.
            if (!allowingOwnFailures(what.c_str(), [&] {
                    written = writerOf(target).compileSpriteFromLoadedImages(frames, keepBlack, encoding);
                })) {
                continue;
            }
            std::vector<Bitmap> again;
            try {
                again = decode(target, written, keepBlack);
            } catch (const std::exception& e) {
                fuzzFailure(what + ": the written sprite does not read back: " + e.what());
            }
            checkFrames(what.c_str(), again);

            const bool samePixels =
                sixteenBit && (target == Kind::S16 || target == Kind::C16) && encoding == ownEncoding;
            // The SPR writer stores only the palette colours its search
            // reaches (near-white and the last entries are left out), so an
            // SPR written as SPR settles after one pass.
            const bool settles = samePixels || (source == Kind::SPR && target == Kind::SPR);
            if (!settles) continue;
            if (samePixels && !keepBlack) {
                requireSamePixels(what, frames, again, encoding == ColorEncoding::X_555 && sixteenBit);
                continue;
            }
            std::vector<Bitmap> third;
            try {
                third = decode(target, writerOf(target).compileSpriteFromLoadedImages(again, keepBlack, encoding),
                               keepBlack);
            } catch (const std::exception& e) {
                fuzzFailure(what + ": the second pass failed: " + e.what());
            }
            requireSamePixels(what + " second pass", again, third, false);
        }
    }
    return 0;
}

}  // namespace ziredoro::fuzz
