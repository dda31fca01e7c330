// The exact bytes of the sprites that the four writers and the `compile`
// command make, held against SHA-256 digests recorded once from an earlier
// build. A sprite that reads back the same but differs in one byte still
// fails here: users compare and ship these files, so a faster writer must
// write every byte as the old one did.
//
// The pictures are drawn here from fixed integer formulas and a fixed
// pseudo-random sequence (std::mt19937, whose output the language fixes), so
// they are the same on every run. They cover what the writers treat apart:
// alpha around every cut-off, pure black and colours that encode to 0, long
// runs of one kind, a row longer than one run, premultiplied frames, and
// backgrounds of whole and partial cells.

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "dededidid/common/structs/GameVariant.h"
#include "dededidid/sprite/compilers/BlkCompiler.h"
#include "dededidid/sprite/compilers/C16Compiler.h"
#include "dededidid/sprite/compilers/S16Compiler.h"
#include "dededidid/sprite/compilers/SprCompiler.h"
#include "dededidid/sprite/util/ColorEncoding.h"
#include "dededidid/sprite/util/PaletteTransform.h"
#include "platform/Bitmap.h"
#include "platform/image/ImageFixtures.h"
#include "support/ByteBuilder.h"
#include "support/Files.h"
#include "support/RunProcess.h"

using namespace ziredoro::test;
using ziredoro::dededidid::common::structs::GameVariant;
using ziredoro::dededidid::sprite::compilers::BLKCompiler;
using ziredoro::dededidid::sprite::compilers::C16Compiler;
using ziredoro::dededidid::sprite::compilers::S16Compiler;
using ziredoro::dededidid::sprite::compilers::SprCompiler;
using ziredoro::dededidid::sprite::compilers::SpriteCompiler;
using ziredoro::dededidid::sprite::util::ColorEncoding;
using ziredoro::dededidid::sprite::util::PaletteTransform;
using ziredoro::platform::Bitmap;
using ziredoro::platform::packRgba;
using ziredoro::platform::Rgba;
namespace platform = ziredoro::platform;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Hashes in one call with OpenSSL's EVP_Digest and writes the result as lowercase hex, two
// characters per byte, which is 64 characters for SHA-256. On failure it returns text that can
// never equal a recorded digest, so the comparison fails rather than the test stopping.
std::string sha256(std::span<const std::uint8_t> bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return "no digest";
    std::string hex;
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
        // pair holds two hex digits plus the terminating null, which is why it is three bytes
        // long.
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

// --- pictures -------------------------------------------------------------

// A figure on a transparent ground: a shaded body inside a pure black
// outline, with a soft edge of partial alpha outside the outline. `frame`
// moves and recolours it.
Bitmap figure(int width, int height, int frame) {
    Bitmap image(width, height);
    // frame shifts the centre by frame % 7 - 3 in x (-3..3) and by frame % 5 - 2 in y (-2..2), so
    // consecutive frames move as well as change colour.
    const int cx = width / 2 + frame % 7 - 3;
    const int cy = height / 2 + frame % 5 - 2;
    // Each radius is three-eighths of its side and at least 1, so the divisions below never divide
    // by zero. A 96 x 128 figure gets rx 36 and ry 48.
    const int rx = std::max(1, width * 3 / 8);
    const int ry = std::max(1, height * 3 / 8);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Offsets are scaled so that one radius is 1024. d is the squared distance divided by
            // 1024, so d is 1024 on the ellipse. A pixel half a radius away along x gets dx 512
            // and d 256.
            const std::int64_t dx = (x - cx) * 1024 / rx;
            const std::int64_t dy = (y - cy) * 1024 / ry;
            const std::int64_t d = (dx * dx + dy * dy) >> 10;  // 1024 on the ellipse
            // shade falls from 255 at the centre to 255 - 1024 / 5 = 51 on the ellipse. d is
            // capped at 1024 first, so the soft edge keeps 51.
            const int shade = static_cast<int>(255 - std::min<std::int64_t>(d, 1024) / 5);
            // Pixels beyond d 1180 are skipped and keep the ground the Bitmap was made with.
            if (d > 1180) continue;
            if (d > 1024) {
                // Alpha falls linearly across the band 1024 < d <= 1180. For d 1102 it is 78 * 255
                // / 156 = 127.
                const int a = static_cast<int>((1180 - d) * 255 / 156);
                image.set(x, y, packRgba(shade, (x * 7 + frame * 13) & 0xFF, 90, a));
            } else if (d > 930) {
                image.set(x, y, packRgba(0, 0, 0, 255));
            } else {
                image.set(x, y, packRgba((x * 5 + frame * 9) & 0xFF, (y * 3 + 40) & 0xFF, shade, 255));
            }
        }
    }
    return image;
}

// Pixels of every kind the writers tell apart, in runs of random length.
Bitmap noise(int width, int height, std::uint32_t seed) {
    // The generator is seeded per call, so a given seed yields the same picture on every run.
    std::mt19937 random(seed);
    // Fixed alpha values that case 3 chooses among.
    static constexpr int CUTOFFS[] = {0, 1, 99, 100, 101, 126, 127, 128, 254, 255};
    Bitmap image(width, height);
    Rgba c = 0;
    int left = 0;
    for (int i = 0; i < width * height; ++i) {
        // left counts the pixels still to fill with c. A new colour is drawn only once the current
        // run is used up.
        if (left == 0) {
            const std::uint32_t v = random();
            const std::uint32_t r = v & 0xFF, g = (v >> 8) & 0xFF, b = (v >> 16) & 0xFF;
            // Bits 24..26 pick one of eight kinds, each equally likely, and cases 5..7 all fall to
            // default.
            switch ((v >> 24) % 8) {
                // Fully transparent, with a random colour behind the zero alpha.
                case 0: c = packRgba(static_cast<int>(r), static_cast<int>(g), static_cast<int>(b), 0); break;
                case 1: c = packRgba(0, 0, 0, 255); break;
                // Colours whose 16-bit values are 0 or nearly: kept-black
                // territory.
                case 2:
                    // Keeping the low 3, 2 and 3 bits leaves channels below 8, 4 and 8; r 0xFF
                    // becomes 7, for example.
                    c = packRgba(static_cast<int>(r & 7), static_cast<int>(g & 3), static_cast<int>(b & 7), 255);
                    break;
                case 3:
                    c = packRgba(static_cast<int>(r), static_cast<int>(g), static_cast<int>(b),
                                 CUTOFFS[(v >> 27) % std::size(CUTOFFS)]);
                    break;
                case 4: c = packRgba(255, 255, static_cast<int>(249 + b % 7), 255); break;  // near white
                default:
                    c = packRgba(static_cast<int>(r), static_cast<int>(g), static_cast<int>(b),
                                 static_cast<int>(random() & 0xFF));
                    break;
            }
            // run values 0..9 give single pixels and 10..15 give runs of 100..225 (run * run).
            // Most runs are one pixel long, but some are long.
            const std::uint32_t run = random() % 16;
            left = run < 10 ? 1 : static_cast<int>(run * run);
        }
        // Pixels are filled by flat index, so a run does not stop at the end of a row.
        image.set(i, c);
        --left;
    }
    return image;
}

// The same colours held premultiplied, as some readers hand frames over.
Bitmap premultiplied(const Bitmap& straight) {
    Bitmap image(straight.width(), straight.height(), true);
    for (int i = 0; i < static_cast<int>(straight.size()); ++i) {
        const Rgba c = straight.get(i);
        const int a = platform::alpha(c);
        // Rounds to nearest. For v 200 and a 128: (25600 + 127) / 255 = 100.
        auto pm = [a](int v) { return (v * a + 127) / 255; };
        image.set(i, packRgba(pm(platform::red(c)), pm(platform::green(c)), pm(platform::blue(c)), a));
    }
    return image;
}

// Two rows far wider than one run: an opaque colour ramp, then a transparent
// stretch and a colour stretch, each longer than 32,767 pixels in places.
Bitmap wideRuns() {
    // Row 0 is a 65,000-pixel opaque ramp. Row 1 has 33,000 transparent pixels, more than 32,767,
    // followed by 32,000 opaque ones.
    const int width = 65000;
    Bitmap image(width, 2);
    for (int x = 0; x < width; ++x) {
        // Red cycles through 8..247, so neighbouring pixels differ and form no long same-colour
        // run.
        image.set(x, 0, packRgba(8 + x % 240, 16, 200, 255));
        image.set(x, 1, x < 33000 ? packRgba(5, 5, 5, 0) : packRgba(40, 80 + x % 100, 120, 255));
    }
    return image;
}

// --- the writers, called directly -------------------------------------------

enum class Writer { SPR, S16, C16, BLK };

// Maps each enum value to that writer's shared instance. The return after the switch only gives
// the function an ending for values outside the four cases.
const SpriteCompiler& writerOf(Writer writer) {
    switch (writer) {
        case Writer::SPR: return SprCompiler::instance();
        case Writer::S16: return S16Compiler::instance();
        case Writer::C16: return C16Compiler::instance();
        case Writer::BLK: return BLKCompiler::instance();
    }
    return C16Compiler::instance();
}

// Function-local statics build each frame set once, on first use, and share it between rows. This
// set mixes small, one-pixel, three-row, one-column and larger frames; Bitmap(1, 1) is left as
// constructed.
const std::vector<Bitmap>& mixedFrames() {
    static const std::vector<Bitmap> frames = {noise(7, 5, 1),  figure(96, 128, 0), noise(33, 17, 2),
                                               Bitmap(1, 1),    noise(130, 3, 3),   figure(96, 128, 5),
                                               noise(1, 40, 4), noise(64, 64, 5)};
    return frames;
}
const std::vector<Bitmap>& premultipliedFrames() {
    static const std::vector<Bitmap> frames = {premultiplied(noise(19, 11, 6)), premultiplied(figure(40, 48, 2))};
    return frames;
}
const std::vector<Bitmap>& wideFrames() {
    static const std::vector<Bitmap> frames = {wideRuns(), noise(3, 2, 7)};
    return frames;
}
// More frames than one window of frames encoded at once.
const std::vector<Bitmap>& manyFrames() {
    // An immediately invoked lambda builds 150 frames. Even indices are noise with a seed per
    // index; odd indices are figures 40..42 pixels tall.
    static const std::vector<Bitmap> frames = [] {
        std::vector<Bitmap> out;
        for (int i = 0; i < 150; ++i) {
            out.push_back(i % 2 == 0 ? noise(24 + i % 5, 20, 100 + static_cast<std::uint32_t>(i))
                                     : figure(30, 40 + i % 3, i));
        }
        return out;
    }();
    return frames;
}
const std::vector<Bitmap>& backgroundPartialCells() {
    // A 300 x 130 noise background used by the "partial cells" BLK rows.
    static const std::vector<Bitmap> frames = {noise(300, 130, 8)};
    return frames;
}
const std::vector<Bitmap>& backgroundWholeCell() {
    // A 128 x 128 figure background used by the "whole cell" BLK row.
    static const std::vector<Bitmap> frames = {figure(128, 128, 1)};
    return frames;
}
const std::vector<Bitmap>& backgroundPremultiplied() {
    static const std::vector<Bitmap> frames = {premultiplied(noise(200, 40, 9))};
    return frames;
}

// One table row: the writer, a function returning the frame set (so the statics are built only
// when a row uses them), the options passed straight to compileSpriteFromLoadedImages, and the
// expected digest.
struct WriterCase {
    std::string name;
    Writer writer;
    const std::vector<Bitmap>& (*frames)();
    bool keepBlack;
    std::optional<ColorEncoding> encoding;
    std::optional<PaletteTransform> transform;
    std::optional<std::int32_t> alphaCutoff;
    std::string digest;
};

std::vector<WriterCase> writerCases() {
    const std::optional<ColorEncoding> none;
    const auto e555 = std::optional<ColorEncoding>(ColorEncoding::X_555);
    const auto e565 = std::optional<ColorEncoding>(ColorEncoding::X_565);
    const std::optional<PaletteTransform> plain;
    // Transforms are built from a game variant and red, green, blue values. c2Swap leaves those
    // empty and sets only the two values after them. unchanged uses 128 for each, the value the
    // tint message calls no change.
    const auto c1Tint = std::optional<PaletteTransform>(PaletteTransform(GameVariant::C1, 200, 90, 40));
    const auto c2Swap = std::optional<PaletteTransform>(
        PaletteTransform(GameVariant::C2, std::nullopt, std::nullopt, std::nullopt, 30, 80));
    const auto c3Tint = std::optional<PaletteTransform>(PaletteTransform(GameVariant::C3, 60, 128, 220, 128, 128));
    const auto unchanged = std::optional<PaletteTransform>(PaletteTransform(GameVariant::C3, 128, 128, 128));
    const std::optional<std::int32_t> cut;
    // Some rows expect equal digests. For S16 and C16, no encoding and 565 give the same bytes.
    // The unchanged transform matches the plain 565 keep-black row.
    return {
        {"spr mixed", Writer::SPR, mixedFrames, false, none, plain, cut,
         "9890ff33f9c481a2becfbaa851dbe4985d8445ddc860b5f17715d062b16a3b49"},
        {"spr mixed keep-black", Writer::SPR, mixedFrames, true, none, plain, cut,
         "0a6c4999619d2deba5af26925c5fec33a0dd9901aa7fd4f099e4df3a893a5a8b"},
        {"spr mixed C1 tint", Writer::SPR, mixedFrames, false, none, c1Tint, cut,
         "e38176a0908b591f7808c2f9340b5eb237236bf3a525aded88151a37055d8142"},
        {"spr mixed C3 tint keep-black", Writer::SPR, mixedFrames, true, none, c3Tint, cut,
         "dae4a0796cd1b36fa2a9428489a67879e1dc5899aa149c9af4acac536c34c4dc"},
        {"spr mixed cut-off 0", Writer::SPR, mixedFrames, false, none, plain, 0,
         "bb0848fe662cde59aed97e6b46d2e85fedab0aa34d2e93f52f85d8c52f5e579b"},
        {"spr mixed cut-off 255", Writer::SPR, mixedFrames, true, none, plain, 255,
         "0da53c91746b7c63ef29a36f69a2f8564c38b7becef657b467b614d988b593d9"},
        {"spr premultiplied", Writer::SPR, premultipliedFrames, false, none, plain, cut,
         "b697d6e8a5367360c66a55522a5f5f71c765c8ef9fec7883b10b414865b5eccf"},
        {"spr many frames", Writer::SPR, manyFrames, true, none, plain, cut,
         "04c00abd5822a21fa920a80e6c9b196dfd67f7c9d10dbb37279cc95105082ee2"},
        {"spr wide", Writer::SPR, wideFrames, false, none, plain, cut,
         "5c02ba305e6174c7f8f5b2cb978ad4e26b57f0b3fb62c1a5cf828b7127cb093a"},

        {"s16 mixed", Writer::S16, mixedFrames, false, none, plain, cut,
         "f912da0455f47389abf152983bc10f56c66bfc7e8ceb1988e9866127a1fd2957"},
        {"s16 mixed 555", Writer::S16, mixedFrames, false, e555, plain, cut,
         "4d3e71d50c38477792aff4bd6e5a33a48ef6533814cd82d292ce0b08a420cf27"},
        {"s16 mixed 565", Writer::S16, mixedFrames, false, e565, plain, cut,
         "f912da0455f47389abf152983bc10f56c66bfc7e8ceb1988e9866127a1fd2957"},
        {"s16 mixed 555 keep-black", Writer::S16, mixedFrames, true, e555, plain, cut,
         "e6e2fb37d60e7e102a4a01d7657a745fd04db1a7bc50a674636dd24cd0c6eb75"},
        {"s16 mixed 565 keep-black", Writer::S16, mixedFrames, true, e565, plain, cut,
         "53521795807c58f40a39619e9aa69423ae6db4ab803a5a72d47579100de935eb"},
        {"s16 mixed 565 C2 swap", Writer::S16, mixedFrames, true, e565, c2Swap, cut,
         "201415e7144c1f1b9d77e385bd9147385e344392019619278c0df423a52cbdc7"},
        {"s16 mixed 555 C3 tint", Writer::S16, mixedFrames, false, e555, c3Tint, cut,
         "9eaa56f1cdb6242c62017ddbe68b7a08fe53f0944746b3dcb740449dce100ab0"},
        {"s16 mixed 565 C1 tint", Writer::S16, mixedFrames, false, e565, c1Tint, cut,
         "1c2f51e5a0bc264eaa3ddb5e2d7e1f710ed97c9b237abb8c782541600db8b699"},
        {"s16 mixed 555 C1 tint keep-black", Writer::S16, mixedFrames, true, e555, c1Tint, cut,
         "11ab99facaaaadb3a17009a781b4aa5476364ec5c660a5b05b1c1b1fd3046d09"},
        {"s16 mixed unchanged transform", Writer::S16, mixedFrames, true, e565, unchanged, cut,
         "53521795807c58f40a39619e9aa69423ae6db4ab803a5a72d47579100de935eb"},
        {"s16 mixed cut-off 128", Writer::S16, mixedFrames, false, e565, plain, 128,
         "b52a5235df64c54e83733bb0b6d270727954c7b844d50b5bc30f9efd9f40dc08"},
        {"s16 premultiplied 565", Writer::S16, premultipliedFrames, true, e565, plain, cut,
         "e838958238e0cc8828fbd1a3c75e680e63332d66a5b7c27f3b77a10837e3aa20"},
        {"s16 many frames 555", Writer::S16, manyFrames, true, e555, plain, cut,
         "bb5824795a27ff3788df2d11eafb9c981423ec0ebf953e71a483152685629c16"},
        {"s16 wide 555", Writer::S16, wideFrames, false, e555, plain, cut,
         "be4b2edaef524b03d773da3bc8c993f0eb0dbbe9e25a7170ea4bc947e54116c0"},

        {"c16 mixed", Writer::C16, mixedFrames, false, none, plain, cut,
         "934fcbd29aa5179c69bc9460acf1005e94fc9cf5432a736fd02d62e5c70c0b65"},
        {"c16 mixed 555", Writer::C16, mixedFrames, false, e555, plain, cut,
         "25b118171fed8494b990e434c9b8e6ea37659b8e282dafaac804f575da5dd5b5"},
        {"c16 mixed 565", Writer::C16, mixedFrames, false, e565, plain, cut,
         "934fcbd29aa5179c69bc9460acf1005e94fc9cf5432a736fd02d62e5c70c0b65"},
        {"c16 mixed 555 keep-black", Writer::C16, mixedFrames, true, e555, plain, cut,
         "78924478a479bd62d5c52ded796186fbd1abc2306c6f10e0af541c1164c7bcb7"},
        {"c16 mixed 565 keep-black", Writer::C16, mixedFrames, true, e565, plain, cut,
         "fefcaf270059d315fe5402a06f0489b3befd03dd8cbf1dcc68fca2c67a9dd1e5"},
        {"c16 mixed 565 C2 swap", Writer::C16, mixedFrames, true, e565, c2Swap, cut,
         "104d68f5c8a8d02f819c0568c02204ea372d4ad196413345c1d6e2b1c3ab0ffc"},
        {"c16 mixed 555 C3 tint", Writer::C16, mixedFrames, false, e555, c3Tint, cut,
         "f764519f3de68f4a9395e72196599be4d51239f4befd32609005090fbaa92654"},
        {"c16 mixed 565 C1 tint", Writer::C16, mixedFrames, false, e565, c1Tint, cut,
         "b6e32d3d0d781e19fea5559df0a5bf4318d2463af4cb445c76842d0f9068c24d"},
        {"c16 mixed 555 C1 tint keep-black", Writer::C16, mixedFrames, true, e555, c1Tint, cut,
         "a9ccfc1fd2ee1685fc7ed5fcae7039a903380c93573ab29458c2364b4a6a4e74"},
        {"c16 mixed cut-off 0", Writer::C16, mixedFrames, false, e565, plain, 0,
         "6c2856dfb0ba1785ff1ee2233323573e2604f5dc1f58f7aee3e6f7dbe30d1096"},
        {"c16 mixed cut-off 255", Writer::C16, mixedFrames, true, e555, plain, 255,
         "4c16ddd6cef2845fd0099d56622aa8ac93beb6e1723bf6db72d5b2329eadfa38"},
        {"c16 premultiplied 555", Writer::C16, premultipliedFrames, false, e555, plain, cut,
         "0b84e746824491a9faebfaebfb8a14c16440e8234162fc435b9b88ed65a18842"},
        {"c16 many frames", Writer::C16, manyFrames, false, none, plain, cut,
         "7d68f9f66afac3f246a3bb1bc7ca79b5944eb2a7377228cd11050b3573621033"},
        {"c16 wide 565", Writer::C16, wideFrames, false, e565, plain, cut,
         "0e8db8f14b56c0db679a6a40fc85000d50653e003c42351c67caf639c6a595a2"},
        {"c16 wide 555 keep-black", Writer::C16, wideFrames, true, e555, plain, cut,
         "3447f5dd7b7e0fc14004a698d93e2e552095317f199bc15ec105c455a8078ea1"},

        {"blk partial cells", Writer::BLK, backgroundPartialCells, false, none, plain, cut,
         "776aff3a4a18e054f3b0ac57fdb9946ed5f27978e4800f4c548c6f331b1bba4a"},
        {"blk partial cells 555", Writer::BLK, backgroundPartialCells, false, e555, plain, cut,
         "b215d0895ee6328cca4aa39536cd53494a1b06ec430d1ff3aa26f5fd0725ba1b"},
        {"blk partial cells 565 keep-black", Writer::BLK, backgroundPartialCells, true, e565, plain, cut,
         "d90e8bfb98367c24bccfcd077cfbe9daa073f2827506f829b8176a14179eab48"},
        {"blk partial cells 555 keep-black", Writer::BLK, backgroundPartialCells, true, e555, plain, cut,
         "9ffc9999eecade80210c1532fc42fdf9ebf049d098127a1bce080c6a111bca44"},
        {"blk whole cell 565 keep-black", Writer::BLK, backgroundWholeCell, true, e565, plain, cut,
         "3f85cf515169afcce97623471608a3f8c0c077025b09d206d9f1071c32b946c1"},
        {"blk premultiplied 555", Writer::BLK, backgroundPremultiplied, false, e555, plain, cut,
         "46b8be1076b3cdb0c16b43ee27bbc5c30653a6ad3191c2f5a54b8bc39b75d291"},
        {"blk partial cells 565 C3 tint", Writer::BLK, backgroundPartialCells, false, e565, c3Tint, cut,
         "7026f80a22a2b8334656c4ccd1485da746d5cbb4aa2ea5f95098616a2e49f6d0"},
        {"blk partial cells 555 C2 swap keep-black", Writer::BLK, backgroundPartialCells, true, e555, c2Swap, cut,
         "872e24069d1fbba4c0a07e72b8fcc647378d3adc0521c6b329d60ef3d7989a54"},
    };
}

// Every writer, every option that changes a byte: the file is the recorded one.
TEST(CompiledBytes, WritersWriteTheRecordedBytes) {
    // Collects every digest actually produced, in the table's own row syntax. It is printed only
    // when a check failed, so new expected values can be read from the output.
    std::string table;
    for (const WriterCase& c : writerCases()) {
        SCOPED_TRACE(c.name);
        // Runs each writer in process on the shared frames. nullptr goes in the argument between
        // transform and cut-off.
        const Bytes bytes = writerOf(c.writer).compileSpriteFromLoadedImages(c.frames(), c.keepBlack, c.encoding,
                                                                             c.transform, nullptr, c.alphaCutoff);
        const std::string digest = sha256(bytes);
        EXPECT_EQ(digest, c.digest) << bytes.size() << " bytes";
        table += "{\"" + c.name + "\", \"" + digest + "\"},\n";
    }
    if (HasFailure()) std::printf("Digests written:\n%s", table.c_str());
}

// --- the compile command ----------------------------------------------------

// A PNG written by libpng from straight RGBA pixels, stored as RGBA, RGB (the
// alpha dropped) or grey with alpha (the red channel as grey).
Bytes libpngFile(const Bitmap& image, png_uint_32 format) {
    // PNG_IMAGE_SAMPLE_CHANNELS gives 4 for RGBA, 3 for RGB and 2 for GA. GA writes red as the
    // grey sample, and RGB drops alpha.
    const int channels = PNG_IMAGE_SAMPLE_CHANNELS(format);
    std::vector<std::uint8_t> samples;
    for (std::size_t i = 0; i < image.size(); ++i) {
        const Rgba c = image.get(static_cast<int>(i));
        if (format == PNG_FORMAT_GA) {
            samples.push_back(static_cast<std::uint8_t>(platform::red(c)));
        } else {
            samples.push_back(static_cast<std::uint8_t>(platform::red(c)));
            samples.push_back(static_cast<std::uint8_t>(platform::green(c)));
            samples.push_back(static_cast<std::uint8_t>(platform::blue(c)));
        }
        if (channels == 2 || channels == 4) samples.push_back(static_cast<std::uint8_t>(platform::alpha(c)));
    }
    // libpng's simplified API takes a zeroed png_image with version, width, height and format set.
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width());
    png.height = static_cast<png_uint_32>(image.height());
    png.format = format;
    png_alloc_size_t size = 0;
    // The first call, with a null buffer, only reports the size needed. The second call writes
    // into a buffer of that size and sets size to the bytes written, which resize then keeps.
    EXPECT_TRUE(png_image_write_to_memory(&png, nullptr, &size, 0, samples.data(), 0, nullptr)) << png.message;
    Bytes out(size);
    EXPECT_TRUE(png_image_write_to_memory(&png, out.data(), &size, 0, samples.data(), 0, nullptr)) << png.message;
    out.resize(size);
    return out;
}

// A top-down 32-bit BMP of straight RGBA pixels.
Bytes bmp32(const Bitmap& image) {
    // 54 is the 14-byte file header plus the 40-byte info header. Pixels start at offset 54, and
    // the file is 54 bytes plus 4 per pixel.
    const std::uint32_t dataSize = static_cast<std::uint32_t>(4 * image.size());
    ByteBuilder b;
    b.text("BM").u32(54 + dataSize).u16(0).u16(0).u32(54);
    // A negative height marks the rows as stored top-down.
    b.u32(40).u32(static_cast<std::uint32_t>(image.width())).u32(static_cast<std::uint32_t>(-image.height()));
    // One plane, 32 bits per pixel, no compression, the data size, 2835 pixels per metre in each
    // direction, and zero palette counts.
    b.u16(1).u16(32).u32(0).u32(dataSize).u32(2835).u32(2835).u32(0).u32(0);
    for (std::size_t i = 0; i < image.size(); ++i) {
        const Rgba c = image.get(static_cast<int>(i));
        // BMP stores each pixel's bytes as blue, green, red, alpha.
        b.u8(platform::blue(c)).u8(platform::green(c)).u8(platform::red(c)).u8(platform::alpha(c));
    }
    return b.build();
}

// One command run: its options with the output path last, whether it uses garden.png instead of
// the frame list, the file it should write, and that file's expected digest.
struct CompileCase {
    std::vector<std::string> arguments;  // after "compile"; the frames follow
    bool background;                     // the one background picture instead of the frames
    std::string written;
    std::string digest;
};

// The command reads pictures of every supported kind and writes the recorded
// bytes for every output type and option.
TEST(CompiledBytes, CompileWritesTheRecordedBytes) {
    TempDir work;
    std::vector<std::string> frameFiles;
    // 24 figure frames named with two-digit numbers, so their names sort in frame order.
    for (int f = 0; f < 24; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "walker_%02d.png", f);
        writeBytes(work / name, libpngFile(figure(96, 128, f), PNG_FORMAT_RGBA));
        frameFiles.push_back(name);
    }
    writeBytes(work / "flame_rgba.png", libpngFile(noise(33, 17, 10), PNG_FORMAT_RGBA));
    writeBytes(work / "flame_rgb.png", libpngFile(noise(7, 5, 11), PNG_FORMAT_RGB));
    writeBytes(work / "flame_grey.png", libpngFile(noise(20, 9, 12), PNG_FORMAT_GA));
    writeBytes(work / "flame_palette.png", images::palettePng().bytes);
    writeBytes(work / "flame.bmp", bmp32(noise(19, 11, 13)));
    writeBytes(work / "flame.gif", images::gifWithTransparency().bytes);
    for (const char* name :
         {"flame_rgba.png", "flame_rgb.png", "flame_grey.png", "flame_palette.png", "flame.bmp", "flame.gif"}) {
        // Each picture of another kind is inserted at the middle of the growing list. Each insert
        // lands before the previous one, so positions 12..17 end up holding flame.gif, flame.bmp,
        // flame_palette.png, flame_grey.png, flame_rgb.png and flame_rgba.png, in that order.
        frameFiles.insert(frameFiles.begin() + static_cast<std::ptrdiff_t>(frameFiles.size() / 2), name);
    }
    // A 300 x 260 noise picture, used only as the background input for the BLK runs.
    Bitmap garden = noise(300, 260, 14);
    writeBytes(work / "garden.png", libpngFile(garden, PNG_FORMAT_RGBA));

    // Output paths are given without an extension, and written shows the one the command adds for
    // each type. The BLK tint row expects the same digest as the plain BLK row.
    const std::vector<CompileCase> cases = {
        {{"C16", "out/c16"}, false, "out/c16.c16", "8a05756eac6ca842a6c1b5ce934b8e6cda0127c87bf671937fd931b03908d4e2"},
        {{"C16", "-c", "555", "--keep-black", "out/c16kb"},
         false,
         "out/c16kb.c16",
         "57902c0ebc548f7b0dc945e04036c5c7443872d93876a3b7f23bbeed1a430aba"},
        {{"C16", "--transparency-dither", "--keep-black", "out/c16d"},
         false,
         "out/c16d.c16",
         "77997870e8da54ef6b576315803d37097ec5537cf56f8194ce1870a0499d43d9"},
        {{"C16", "--transparency-dither", "--transparency-jitter", "out/c16j"},
         false,
         "out/c16j.c16",
         "833923db65453ea1af361d8b99698ff604a13ba1be704abd57f8b241f74be9c0"},
        {{"C16", "--tint", "200:100:50", "out/c16t"},
         false,
         "out/c16t.c16",
         "2b3bb106b17bda579dd23efaff780e3630341a1d1ad27086496392289f4fbd14"},
        {{"C16", "-c", "555", "--swap", "30", "--rotation", "80", "--keep-black", "out/c16s"},
         false,
         "out/c16s.c16",
         "213653507540991f2516de53296f5bb0b5768ff343f8a0ce3b749906c7c28f1a"},
        {{"C16", "--transform-target", "C1", "--tint", "90:128:200", "out/c16c1"},
         false,
         "out/c16c1.c16",
         "b426dc8b6533561072ab245153a7e884ade5c3bc210ce07d7f02cab1aa865895"},
        {{"C16", "-a", "200", "out/c16a"},
         false,
         "out/c16a.c16",
         "d292c006e64d4cf336ec5953cbddc349a958028671770e31ee146ba5952cb2cb"},
        {{"S16", "out/s16"}, false, "out/s16.s16", "f5c036063be37aaa0c8ab57fb560411f10461c7f605a3012d3f430f5247bbb53"},
        {{"S16", "-c", "555", "--keep-black", "-a", "20", "out/s16kb"},
         false,
         "out/s16kb.s16",
         "011b1ce5fbd850683ea4cdb417a3aa75d235f07151240e4dd273ef34044662d9"},
        {{"S16", "--transparency-dither", "--transparency-jitter", "--swap", "10", "out/s16j"},
         false,
         "out/s16j.s16",
         "2dbfaa6ad98c6c594e1273e867626836a4e9e4ad03f72e46ca469f3a3218cc48"},
        {{"SPR", "out/spr"}, false, "out/spr.spr", "bd389e755789273e1bfbe6d7f59cad92f75e5728fadb23435c228a250d654d6e"},
        {{"SPR", "--keep-black", "--tint", "30:200:128", "out/sprkb"},
         false,
         "out/sprkb.spr",
         "58d4a2fd6e01b2fb8fd889b19c47bea800f76cb9b656bcb4b2f43b8b7844b251"},
        {{"SPR", "--transparency-dither", "out/sprd"},
         false,
         "out/sprd.spr",
         "71c5f8031f17593560b25cb89dbc0bfb9e173f0a0913f2020c828dc2dc7ca5b6"},
        {{"BLK", "out/blk"}, true, "out/blk.blk", "5eb7e9a2bf275fea7b6262da1a595aa60c656675ca1beb717ea8a6c5b1026ee1"},
        {{"BLK", "-c", "555", "--keep-black", "out/blk555"},
         true,
         "out/blk555.blk",
         "84f08f5ebb264016a81a6942ec4aaf4a65b546c2c2bc246865d1b4668b855ac7"},
        {{"BLK", "-c", "565", "--tint", "60:128:220", "out/blkt"},
         true,
         "out/blkt.blk",
         "5eb7e9a2bf275fea7b6262da1a595aa60c656675ca1beb717ea8a6c5b1026ee1"},
    };
    std::string table;
    for (const CompileCase& c : cases) {
        SCOPED_TRACE(c.written);
        // Builds the command line: "compile", the case's options, then garden.png or all 30 frame
        // files in list order.
        std::vector<std::string> arguments = {"compile"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        if (c.background) {
            arguments.push_back("garden.png");
        } else {
            arguments.insert(arguments.end(), frameFiles.begin(), frameFiles.end());
        }
        // Runs the built program in the work folder. On a non-zero status the check prints the
        // program's output.
        const ProcessResult r = runProgram(work.path(), arguments);
        EXPECT_EQ(r.exitStatus, 0) << r.out;
        const Bytes bytes = readBytes(work / c.written);
        const std::string digest = sha256(bytes);
        EXPECT_EQ(digest, c.digest) << bytes.size() << " bytes";
        // Records each produced digest for the listing printed below when a check failed.
        table += "\"" + c.written + "\", \"" + digest + "\"\n";
    }
    if (HasFailure()) std::printf("Digests written:\n%s", table.c_str());
}

}  // namespace
