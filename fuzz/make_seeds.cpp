// Writes the seed corpus of every fuzz target into <folder>/<target>/: small
// valid inputs of each kind, made with the tests' byte builders (from the file
// layouts) and with the project's own writers. Run by scripts/fuzz-seeds.sh;
// the seeds are checked in under fuzz/corpus/.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "dededidid/sprite/compilers/BlkCompiler.h"
#include "dededidid/sprite/compilers/C16Compiler.h"
#include "dededidid/sprite/compilers/S16Compiler.h"
#include "dededidid/sprite/compilers/SprCompiler.h"
#include "platform/image/ImageCodec.h"
#include "platform/image/ImageFixtures.h"
#include "support/SpriteFiles.h"

namespace {

namespace fs = std::filesystem;
namespace compilers = ziredoro::dededidid::sprite::compilers;
namespace sprites = ziredoro::test::sprites;
namespace images = ziredoro::test::images;
using ziredoro::dededidid::sprite::util::ColorEncoding;
using ziredoro::platform::Bitmap;
using ziredoro::platform::packRgba;
using Bytes = std::vector<std::uint8_t>;

// Folder given on the command line; main sets it before the first seed call, and every seed is
// written beneath it.
fs::path outputRoot;

// Writes one seed file at <outputRoot>/<target>/<name>, making the target's folder first; the file
// is opened for output in binary mode, which truncates it, so running the program again replaces
// each seed of the same name.
void seed(const std::string& target, const std::string& name, const Bytes& bytes) {
    const fs::path folder = outputRoot / target;
    fs::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Puts one selector byte before the file, for targets that read their first byte as a choice and
// the rest as input; withSelector(3, {a, b}) gives {3, a, b}.
Bytes withSelector(std::uint8_t selector, const Bytes& bytes) {
    Bytes out{selector};
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

// The string's characters as bytes, with no terminating NUL.
Bytes text(const std::string& value) { return Bytes(value.begin(), value.end()); }

// Two small frames with every kind of pixel: transparent, black, colours,
// partial alpha.
std::vector<Bitmap> sampleFrames() {
    // Six colours for the six pixels of the 3 by 2 frame, set in index order: a zero pixel, opaque
    // black, three opaque colours and one with alpha 120.
    Bitmap a(3, 2);
    const std::vector<ziredoro::platform::Rgba> colours = {
        0, packRgba(0, 0, 0, 255), packRgba(248, 0, 0, 255), packRgba(0, 252, 0, 255), packRgba(16, 160, 200, 255),
        packRgba(100, 100, 100, 120)};
    for (std::size_t i = 0; i < colours.size(); ++i) a.set(static_cast<int>(i), colours[i]);
    // The 2 by 3 frame is opaque white except for one zero pixel at (1, 1).
    Bitmap b(2, 3);
    b.fill(packRgba(255, 255, 255, 255));
    b.set(1, 1, 0);
    return {a, b};
}

// A frame of width times height values, value i being i times step kept to the mask; raw(3, 2, 37,
// 0xFF) gives 0, 37, 74, 111, 148, 185, and a width of 0 gives a frame with no values.
sprites::RawFrame raw(std::int32_t width, std::int32_t height, std::uint32_t step, std::uint32_t mask) {
    sprites::RawFrame frame{width, height, {}};
    for (std::int32_t i = 0; i < width * height; ++i) frame.values.push_back((static_cast<std::uint32_t>(i) * step) & mask);
    return frame;
}

}  // namespace

int main(int argc, char** argv) {
    // Exits with status 2 unless exactly one folder is given.
    if (argc != 2) {
        std::cerr << "usage: make_fuzz_seeds <corpus folder>\n";
        return 2;
    }
    outputRoot = argv[1];
    // The same two frames feed every writer below, so the written seeds share their pixels.
    const std::vector<Bitmap> frames = sampleFrames();

    // Sprites from their layouts and from the writers.
    const Bytes spr = sprites::sprFile({raw(3, 2, 37, 0xFF), raw(1, 4, 91, 0xFF), raw(0, 2, 1, 0xFF)});
    // The first argument is 0 for the seed named 555 and 1 for the ones named 565; the mask 0xFFFF
    // keeps each value within 16 bits.
    const Bytes s16Raw555 = sprites::s16File(0, {raw(3, 2, 0x1234, 0xFFFF), {2, 1, {0x8000, 0x7FFF}}});
    const Bytes s16Raw565 = sprites::s16File(1, {raw(2, 2, 0x0F0F, 0xFFFF)});
    const Bytes c16Raw = sprites::c16File(3, {sprites::c16Runs({3, 2, {0, 0xF800, 0x07E0, 0x001F, 0, 0}}),
                                              sprites::c16ColourRows(raw(2, 2, 0x3333, 0xFFFF))}, 2);
    // Masking with 0x7FFF keeps each value within 15 bits for this seed named 555.
    const Bytes c16Raw555 = sprites::c16File(2, {sprites::c16Runs(raw(4, 3, 0x0421, 0x7FFF))});
    // The callback ignores its first argument; the pixel at x 1, y 1 is (977 + 131) & 0xFFFF =
    // 1108.
    const Bytes blk = sprites::blkFile(1, 1, 1, [](std::uint32_t, std::uint32_t x, std::uint32_t y) {
        return (x * 977u + y * 131u) & 0xFFFFu;
    });
    // Writer output gives each reader files in exactly the shape the project itself produces,
    // beside the hand-laid ones above.
    const Bytes sprWritten = compilers::SprCompiler::instance().compileSpriteFromLoadedImages(frames);
    const Bytes s16Written = compilers::S16Compiler::instance().compileSpriteFromLoadedImages(frames, false, ColorEncoding::X_555);
    const Bytes c16Written = compilers::C16Compiler::instance().compileSpriteFromLoadedImages(frames, true, ColorEncoding::X_565);
    Bitmap background(100, 5);
    background.fill(packRgba(40, 80, 120, 255));
    // One cell, and the trim has something to cut.
    const Bytes blkWritten =
        compilers::BLKCompiler::instance().compileSpriteFromLoadedImages(std::vector<Bitmap>{background}, false, ColorEncoding::X_555);

    seed("spr", "layout", spr);
    seed("spr", "written", sprWritten);
    seed("s16", "layout-555", s16Raw555);
    seed("s16", "layout-565", s16Raw565);
    seed("s16", "written", s16Written);
    seed("c16", "layout-565", c16Raw);
    seed("c16", "layout-555", c16Raw555);
    seed("c16", "written", c16Written);
    seed("blk", "layout", blk);
    seed("blk", "written", blkWritten);

    const Bytes set = sprites::setFile({{{3, 2, 2, {1, 2, 3, 4, 5, 6}}, {1, 1, 1, {9}}}, {{2, 2, 2, {7, 8, 9, 10}}}});
    seed("spr_set", "layout-1", set);
    {
        // Two more seeds for the set reader: one record on its own, and a short form written field
        // by field with the byte builder.
        ziredoro::test::ByteBuilder single;
        sprites::spriteRecord(single, {{2, 1, 1, {3, 4}}});
        seed("spr_set", "layout-3", single.build());
        ziredoro::test::ByteBuilder shortForm;
        shortForm.u16(1).zeros(4).u16(2).u16(2).bytes({1, 2, 3, 4});
        seed("spr_set", "layout-4", shortForm.build());
    }
    // The first photo's text reads as a time and date and the second's does not, so the album
    // reader sees both kinds.
    seed("photo_album", "two-photos", sprites::albumFile({{"14:32 Monday, 5 March, 2001", 2, 2, 2, {1, 2}, {0, 0}},
                                                          {"not a date", 2, 1, 2, {}, {}}}));
    seed("photo_album", "one-photo", sprites::albumFile({{"12:00", 3, 2, 3, {1, 2, 3, 4, 5, 6}, {}}}));

    // Reader selection: the selector byte's low part is the type (SPR,
    // SPR_SET, S16, C16, BLK, PHOTO_ALBUM), and names an extension.
    seed("reader_selection", "spr", withSelector(0, spr));
    // The amounts added to the type index are multiples of six, and vary the rest of the selector,
    // which names the extension.
    seed("reader_selection", "spr-set", withSelector(1 + 6, set));
    seed("reader_selection", "s16", withSelector(2 + 24, s16Raw565));
    seed("reader_selection", "c16", withSelector(3 + 12 + 48, c16Raw));
    seed("reader_selection", "blk", withSelector(4 + 72, blk));
    seed("reader_selection", "album", withSelector(5 + 96, sprites::albumFile({{"a", 1, 1, 1, {5}, {}}})));

    // World maps: a whole C1 map of tiny tiles, a C2 map short of tiles.
    {
        std::vector<sprites::RawFrame> c1Tiles;
        // 464 tiles of 2 by 1, the first value cycling through 1 to 250 so none is zero, the
        // second always 7.
        for (int i = 0; i < 464; ++i) c1Tiles.push_back({2, 1, {static_cast<std::uint32_t>(1 + i % 250), 7}});
        seed("world_map", "c1", withSelector(0, sprites::sprFile(c1Tiles)));
        std::vector<sprites::RawFrame> c2Tiles;
        // 900 tiles of 1 by 1 whose single values run from 1 to 900.
        for (int i = 0; i < 900; ++i) c2Tiles.push_back({1, 1, {static_cast<std::uint32_t>(i + 1)}});
        seed("world_map", "c2-short", withSelector(1, sprites::s16File(1, c2Tiles)));
        // The same C1 tiles under selector 22, that is 2 in the low two bits and 5 above them.
        seed("world_map", "c1-stopped", withSelector(2 | (5 << 2), sprites::sprFile(c1Tiles)));
    }

    // Images: the selector is the extension (png, bmp, gif, psd).
    seed("image_loader", "palette-png", withSelector(0, images::palettePng().bytes));
    seed("image_loader", "written-png", withSelector(0, ziredoro::platform::image::encodePng(frames[0])));
    seed("image_loader", "bmp24", withSelector(1, images::bmp24().bytes));
    seed("image_loader", "bmp32-top-down", withSelector(1, images::bmp32TopDown().bytes));
    seed("image_loader", "gif", withSelector(2, images::gifWithTransparency().bytes));
    seed("image_loader", "psd", withSelector(3, images::psdWithAlpha().bytes));
    seed("image_loader", "psd-rle", withSelector(3, images::psdWithDataBytes(2, 2, 3, 1, 2 * 3 * 2 + 24)));
    seed("image_loader", "gif-interlaced", withSelector(2, images::gifFile({12, 18, 0, 0, 12, 18, true, images::gifTable(16), 5, images::gifIndices(12, 18, 16)}).bytes));
    seed("image_loader", "gif-small-image-on-a-larger-screen", withSelector(2, images::gifFile({40, 30, 3, 4, 5, 4, false, images::gifTable(4), -1, images::gifIndices(5, 4, 4)}).bytes));
    seed("image_loader", "psd-run-length", withSelector(3, images::psdRunLength(6, 4).bytes));

    // The PNG decoder against libpng: every colour type and bit depth, both
    // interlace methods, tRNS, several IDAT chunks; our own encoder's files.
    seed("png_reference", "palette-png", images::palettePng().bytes);
    seed("png_reference", "written-png", ziredoro::platform::image::encodePng(frames[0]));
    // Numbers the shape seeds png-0 to png-15, one per shape in list order.
    int pngSeed = 0;
    for (const images::PngShape& shape : std::vector<images::PngShape>{
             {7, 5, 1, 0, false, {}, {0x00, 0x01}}, {7, 5, 2, 0, true, {}, {}}, {7, 5, 4, 0, false, {}, {0x00, 0x0A}},
             {7, 5, 8, 0, true, {}, {0x01, 0x12}}, {4, 3, 16, 0, false, {}, {0x12, 0x34}},
             {7, 5, 1, 3, false, {1, 2, 3, 200, 100, 50}, {0}}, {7, 5, 2, 3, true, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {}},
             {7, 5, 4, 3, false, {9, 9, 9, 1, 1, 1}, {128}}, {6, 4, 8, 3, true, {1, 2, 3, 4, 5, 6}, {7, 0}},
             {5, 4, 8, 2, false, {}, {0, 0x12, 0, 0x34, 0, 0xFF}}, {5, 4, 16, 2, true, {}, {}},
             {5, 4, 8, 2, false, {10, 20, 30}, {}}, {5, 4, 8, 4, true, {}, {}}, {4, 3, 16, 4, false, {}, {}},
             {5, 4, 8, 6, false, {}, {}, 16}, {4, 3, 16, 6, true, {}, {}}}) {
        seed("png_reference", "png-" + std::to_string(pngSeed++), images::pngFile(shape));
    }

    // The zlib stream's check sum in an IDAT chunk of its own, and split over
    // two chunks: the decoder must read the stream to its end to check it.
    {
        // The header below is made with 3, 2 and 6; each row here is one filter byte and 12 bytes,
        // which is 3 pixels of 4 bytes.
        Bytes rows;
        for (int y = 0; y < 2; ++y) {
            rows.push_back(static_cast<std::uint8_t>(y));  // filters None, then Sub
            // Bytes wrap at 256: for i 7 and y 0, 259 is stored as 3.
            for (int i = 0; i < 12; ++i) rows.push_back(static_cast<std::uint8_t>(i * 37 + y));
        }
        const Bytes stream = images::zlibCompress(rows);
        const auto split = [&](std::size_t sumBytesApart) {
            Bytes png = images::pngSignatureAndHeader(3, 2, 6);
            // The last sumBytesApart bytes of the stream go into the second IDAT chunk; since a
            // zlib stream ends with a four-byte Adler-32 sum, split(4) puts the whole sum alone
            // and split(2) cuts it in half.
            const auto at = static_cast<long>(stream.size() - sumBytesApart);
            images::pngChunk(png, "IDAT", Bytes(stream.begin(), stream.begin() + at));
            images::pngChunk(png, "IDAT", Bytes(stream.begin() + at, stream.end()));
            images::pngChunk(png, "IEND", {});
            return png;
        };
        seed("png_reference", "sum-in-an-idat-of-its-own", split(4));
        seed("png_reference", "sum-split-over-two-idat", split(2));
        // The same file reaches the image loader under selector 0, png.
        seed("image_loader", "png-sum-in-an-idat-of-its-own", withSelector(0, split(4)));
    }

    // Round trips: the selector is the reader (SPR, S16, C16, BLK) plus 4 for keep-black.
    seed("round_trip", "spr", withSelector(0, spr));
    seed("round_trip", "s16-555", withSelector(1, s16Raw555));
    seed("round_trip", "s16-565-keep-black", withSelector(1 + 4, s16Written));
    seed("round_trip", "c16-565", withSelector(2, c16Raw));
    seed("round_trip", "c16-555-keep-black", withSelector(2 + 4, c16Raw555));
    seed("round_trip", "blk", withSelector(3, blk));

    // Command lines covering the three commands with their options, help requests, and a lone path
    // with no command.
    const std::vector<std::vector<std::string>> commandLines = {
        {"parse", "a.spr", "b.c16", "-o", "out", "--progress"},
        {"parse", "--tint", "10:20:30", "--swap", "2", "--transform-target", "C2", "x.s16"},
        {"compile", "S16", "out/walk", "a.png", "b.bmp", "-c", "555", "--keep-black", "-a", "90", "--expect", "2"},
        {"compile", "BLK", "back", "bg.png", "-f", "--transparency-dither", "--transparency-jitter"},
        {"convert-sprite", "C16", "a.s16", "-o", "dir", "-e", "-q", "-x"},
        {"--help"},
        {"compile", "--help"},
        {"/tmp"},
    };
    for (std::size_t i = 0; i < commandLines.size(); ++i) {
        // The words, separated by NUL bytes.
        Bytes line;
        for (const std::string& word : commandLines[i]) {
            // A NUL goes only between words, so splitting on NUL gives back exactly the words;
            // {"--help"} becomes its six bytes alone.
            if (!line.empty()) line.push_back(0);
            line.insert(line.end(), word.begin(), word.end());
        }
        seed("arg_parser", "line-" + std::to_string(i), line);
    }

    // The first line is the pattern and the rest name files, as fuzzGlob reads them; the names mix
    // letter cases and depths against the pattern.
    seed("glob", "recursive", text("**/*.{spr,s16}\na.spr\nsub/b.S16\nsub/deep/c.c16\nsub/deep/d.spr"));
    seed("glob", "layered", text("*/[a-c]?.c16\nx/a1.c16\ny/b22.c16\ny/c3.C16\nz.c16"));
    seed("glob", "braces", text("{a,{b,c},d}/x?.spr\nb,d/x1.spr\nc,d/x\xC3\xA9.spr\na/xy.spr"));
    seed("glob", "folder", text("sub/*\nsub/a\nsub/b/c\nother"));
    // One name per line, mixing numbered names, absolute, relative, Windows-style, home-relative
    // and quoted paths, and one ending in a slash.
    seed("path_sort", "names",
         text("frame10.png\nframe2.png\n/a/b/x9.spr\nx10.spr\nx5y.spr\n007.c16\n7.c16\nC:\\a\\b.spr\n~/x\n../a/./b\n"
              "\"/quoted path/\"\n/a/b/"));
    return 0;
}
