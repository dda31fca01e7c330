// The decoders against their references: data that ends before the picture
// is filled, GIF screens up to the pixel cap, PNG pixels and refusals against
// libpng, and memory that runs out.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "platform/image/ImageCodec.h"
#include "platform/image/ImageFixtures.h"
#include "support/Files.h"
#include "support/LibpngReference.h"
#include "support/RunProcess.h"

using namespace ziredoro::platform;
using namespace ziredoro::platform::image;
using namespace ziredoro::test::images;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The decoder's refusal of the bytes, or "decoded" when it took them.
std::string refusalOf(const Bytes& bytes, ImageFormat format) {
    try {
        decodeImage(bytes, format);
        return "decoded";
    } catch (const ImageDecodeException& e) {
        return e.message().value_or("");
    }
}

Bytes cut(const Bytes& bytes, std::size_t size) { return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(size)); }

// The figure of an interlaced GIF walker: 12 x 18 pixels, in 16 colours.
GifShape walkerGif(bool interlaced) {
    return {12, 18, 0, 0, 12, 18, interlaced, gifTable(16), 5, gifIndices(12, 18, 16)};
}

// The GIF with its LZW data ended early: the block terminator after `keep`
// bytes of data (the file is whole, only the data is short), or the end code
// right after the first codes.
Bytes gifWithDataEndingAfter(const GifShape& shape, std::size_t keep) {
    const ImageFixture whole = gifFile(shape);
    // Header and table of 16, graphic control extension, image descriptor;
    // then the LZW minimum code size byte and `keep` bytes of its data.
    const std::size_t at = 13 + 3 * 16 + 8 + 10;
    Bytes out(whole.bytes.begin(), whole.bytes.begin() + static_cast<long>(at + 1));
    out.push_back(static_cast<std::uint8_t>(keep));
    out.insert(out.end(), whole.bytes.begin() + static_cast<long>(at + 2),
               whole.bytes.begin() + static_cast<long>(at + 2 + keep));
    out.push_back(0);
    out.push_back(0x3B);
    return out;
}

// The same figure whose LZW data says "end" after the first 40 pixels.
Bytes gifWithEarlyEndCode(const GifShape& shape) {
    GifShape shortShape = shape;
    shortShape.indices.resize(40);
    const Bytes data = lzwData(shortShape.indices, 4);  // the code size of a table of 16
    const ImageFixture whole = gifFile(shape);
    const std::size_t at = 13 + 3 * 16 + 8 + 10;
    Bytes out(whole.bytes.begin(), whole.bytes.begin() + static_cast<long>(at + 1));
    out.push_back(static_cast<std::uint8_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    out.push_back(0);
    out.push_back(0x3B);
    return out;
}

// A grey PNG of 4 x 4 whose zlib stream is split over IDAT chunks of 8
// bytes, with the last `drop` chunks left out (CRCs stay right).
Bytes pngWithoutLastImageChunks(int drop) {
    PngShape shape{16, 16, 8, 0, false, {}, {}, 8};
    Bytes png = pngFile(shape);
    std::vector<std::pair<std::size_t, std::size_t>> idats;  // offset, whole chunk size
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::size_t length = std::size_t{png[at]} << 24 | std::size_t{png[at + 1]} << 16 |
                                   std::size_t{png[at + 2]} << 8 | png[at + 3];
        if (std::string(png.begin() + static_cast<long>(at) + 4, png.begin() + static_cast<long>(at) + 8) == "IDAT") {
            idats.emplace_back(at, length + 12);
        }
        at += length + 12;
    }
    const std::size_t from = idats[idats.size() - static_cast<std::size_t>(drop)].first;
    const std::size_t to = idats.back().first + idats.back().second;
    png.erase(png.begin() + static_cast<long>(from), png.begin() + static_cast<long>(to));
    return png;
}

}  // namespace

// An image whose data ends before every pixel has a value is refused with the
// image's size, whatever the format and wherever the data ends: cut files,
// data sub-blocks or end codes that come early, PNG streams that stop. The
// whole files decode to their pixels.
TEST(ImageDecoderTest, ImagesWhoseDataEndsBeforeTheyAreFilledAreRefused) {
    const ImageFixture plain = gifFile(walkerGif(false));
    const ImageFixture interlaced = gifFile(walkerGif(true));
    const ImageFixture psdRle = psdRunLength(6, 4);
    const ImageFixture psdRaw = psdWithAlpha();
    const ImageFixture bmp = bmp24();
    for (const auto& [fixture, format] : {std::pair{plain, ImageFormat::GIF}, {interlaced, ImageFormat::GIF},
                                          {psdRle, ImageFormat::PSD}, {psdRaw, ImageFormat::PSD},
                                          {bmp, ImageFormat::BMP}}) {
        const Bitmap whole = decodeImage(fixture.bytes, format);
        ASSERT_EQ(whole.width(), fixture.width);
        ASSERT_EQ(whole.height(), fixture.height);
        EXPECT_EQ(whole.data(), fixture.pixels) << imageFormatName(format);
    }

    const std::string gif = "Failed to decode GIF image: image data ends before the 12x18 image is filled";
    struct Case {
        const char* name;
        Bytes bytes;
        ImageFormat format;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"GIF cut in its data", cut(plain.bytes, plain.bytes.size() * 2 / 3), ImageFormat::GIF, gif},
        {"GIF cut after a sub-block length", cut(plain.bytes, 13 + 48 + 8 + 10 + 2), ImageFormat::GIF, gif},
        {"interlaced GIF cut in its data", cut(interlaced.bytes, interlaced.bytes.size() * 2 / 3), ImageFormat::GIF, gif},
        {"interlaced GIF cut before its last pass", cut(interlaced.bytes, interlaced.bytes.size() - 6),
         ImageFormat::GIF, gif},
        {"GIF whose data sub-blocks end early", gifWithDataEndingAfter(walkerGif(false), 20), ImageFormat::GIF, gif},
        {"GIF whose end code comes early", gifWithEarlyEndCode(walkerGif(true)), ImageFormat::GIF, gif},
        {"GIF cut in its image descriptor's colour data", cut(plain.bytes, 13 + 48 + 8 + 10), ImageFormat::GIF, gif},
        {"run-length PSD cut", cut(psdRle.bytes, psdRle.bytes.size() - 12), ImageFormat::PSD,
         "Failed to decode PSD image: image data ends before the 6x4 image is filled"},
        {"run-length PSD cut in its row table", cut(psdRle.bytes, 40), ImageFormat::PSD,
         "Failed to decode PSD image: image data ends before the 6x4 image is filled"},
        {"raw PSD cut", cut(psdRaw.bytes, psdRaw.bytes.size() - 1), ImageFormat::PSD,
         "Failed to decode PSD image: image data ends before the 2x2 image is filled"},
        {"BMP cut", cut(bmp.bytes, bmp.bytes.size() - 1), ImageFormat::BMP,
         "Failed to decode BMP image: image data ends before the 3x2 image is filled"},
        {"PNG of too few rows", greyPngWithRawRows(4, 4, Bytes(15, 0)), ImageFormat::PNG,
         "Failed to decode PNG image: image data ends before the 4x4 image is filled"},
        {"PNG without its last image chunks", pngWithoutLastImageChunks(3), ImageFormat::PNG,
         "Failed to decode PNG image: image data ends before the 16x16 image is filled"},
    };
    for (const Case& c : cases) EXPECT_EQ(refusalOf(c.bytes, c.format), c.message) << c.name;
}

// An image of no width or no height is refused in every format, with the
// size it declares, by the decoder and already by the reading of its header's
// size (which the compile command does before it decodes).
TEST(ImageDecoderTest, ImagesWithoutPixelsAreRefusedInEveryFormat) {
    const auto png = [](std::uint32_t width, std::uint32_t height) {
        Bytes out = pngSignatureAndHeader(width, height, 6);
        pngChunk(out, "IDAT", zlibCompress({0}));
        pngChunk(out, "IEND", {});
        return out;
    };
    struct Case {
        Bytes bytes;
        ImageFormat format;
        std::string size;
    };
    const std::vector<Case> cases = {
        {png(0, 1), ImageFormat::PNG, "0x1"},
        {png(3, 0), ImageFormat::PNG, "3x0"},
        {bmpWithPixelBytes(0, 1, 24, 4), ImageFormat::BMP, "0x1"},
        {bmpWithPixelBytes(5, 0, 24, 0), ImageFormat::BMP, "5x0"},
        {bmpWithPixelBytes(0, 70000, 24, 0), ImageFormat::BMP, "0x70000"},
        {gifScreen(0, 1, GifImage{0, 1, {}}), ImageFormat::GIF, "0x1"},
        {gifScreen(2, 0, GifImage{2, 0, {}}), ImageFormat::GIF, "2x0"},
        {psdWithDataBytes(0, 1, 3, 0, 0), ImageFormat::PSD, "0x1"},
        {psdWithDataBytes(4, 0, 3, 1, 0), ImageFormat::PSD, "4x0"},
    };
    for (const Case& c : cases) {
        const std::string message = std::string("Failed to decode ") + imageFormatName(c.format) + " image: an image of " +
                                    c.size + " pixels is empty";
        SCOPED_TRACE(message);
        EXPECT_EQ(refusalOf(c.bytes, c.format), message);
        try {
            const auto declared = declaredImageSize(c.bytes, c.format);
            ADD_FAILURE() << "declared " << (declared ? std::to_string(declared->first) + "x" + std::to_string(declared->second) : "nothing");
        } catch (const ImageDecodeException& e) {
            EXPECT_EQ(e.message().value_or(""), message);
        }
    }
}

// A GIF's picture is its screen: a first image smaller than the screen leaves
// the rest transparent, on a screen of any size up to the pixel cap. Above
// the cap, without an image, or with the image's data cut short, the reason
// is given.
TEST(ImageDecoderTest, GifScreensLargerThanTheirFirstImageDecodeUpToThePixelCap) {
    struct Case {
        std::uint16_t screenWidth, screenHeight, x, y;
    };
    for (const Case& c : {Case{2048, 2048, 0, 0}, Case{2049, 2048, 0, 0}, Case{2049, 2048, 2044, 2044},
                          Case{16384, 16384, 7, 9}}) {
        SCOPED_TRACE(std::to_string(c.screenWidth) + "x" + std::to_string(c.screenHeight));
        const GifShape shape{c.screenWidth, c.screenHeight, c.x, c.y, 5, 4, false, gifTable(4), -1, gifIndices(5, 4, 4)};
        const Bitmap b = decodeImage(gifFile(shape).bytes, ImageFormat::GIF);
        ASSERT_EQ(b.width(), c.screenWidth);
        ASSERT_EQ(b.height(), c.screenHeight);
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 5; ++x) {
                EXPECT_EQ(b.get(c.x + x, c.y + y), shape.table[shape.indices[static_cast<std::size_t>(y * 5 + x)]]);
            }
        }
        // Beside the image and in the corners it does not cover: transparent.
        for (auto [x, y] : {std::pair{0, 0}, {0, c.screenHeight - 1}, {c.screenWidth - 1, 0},
                            {c.screenWidth - 1, c.screenHeight - 1}, {c.x + 5 < c.screenWidth ? c.x + 5 : c.x - 1, c.y}}) {
            if (x >= c.x && x < c.x + 5 && y >= c.y && y < c.y + 4) continue;
            EXPECT_EQ(b.get(x, y), 0u) << x << "," << y;
        }
    }

    const GifShape aboveCap{16385, 16384, 0, 0, 5, 4, false, gifTable(4), -1, gifIndices(5, 4, 4)};
    EXPECT_THROW(decodeImage(gifFile(aboveCap).bytes, ImageFormat::GIF), BitmapTooLargeException);
    EXPECT_EQ(refusalOf(gifScreen(2049, 2048, std::nullopt), ImageFormat::GIF), "Failed to decode GIF image: no image");
    const Bytes large = gifFile({2049, 2048, 0, 0, 5, 4, false, gifTable(4), -1, gifIndices(5, 4, 4)}).bytes;
    EXPECT_EQ(refusalOf(cut(large, large.size() - 4), ImageFormat::GIF),
              "Failed to decode GIF image: image data ends before the 5x4 image is filled");
}

// LZW data need not start with a clear code (an encoder should send one
// first, but may leave it out): the code table then starts as a clear code
// starts it. Decoded without the clear code, each figure gives the same
// pixels as with it; a file whose data is all single-pixel codes, widened as
// the table grows, gives the figure it was written for.
TEST(ImageDecoderTest, GifDataWithoutALeadingClearCodeDecodes) {
    for (bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "not interlaced");
        GifShape shape = walkerGif(interlaced);
        const ImageFixture cleared = gifFile(shape);
        shape.leadingClear = false;
        const ImageFixture uncleared = gifFile(shape);
        ASSERT_NE(uncleared.bytes, cleared.bytes);
        EXPECT_EQ(decodeImage(uncleared.bytes, ImageFormat::GIF).data(), uncleared.pixels);
    }

    // 7 x 6, a table of red, green, blue and white, minimum code size 2: 42
    // codes of one pixel each, each as wide as the growing table makes it.
    const Bytes flame = {
        0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x07, 0x00, 0x06, 0x00, 0x81, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0xFF,
        0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x06, 0x00, 0x00, 0x02,
        0x1C, 0x88, 0x06, 0x42, 0x40, 0x40, 0x80, 0x00, 0x60, 0x88, 0x00, 0x86, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20,
        0x10, 0x06, 0x20, 0x10, 0x00, 0x01, 0x10, 0x00, 0x01, 0x28, 0x00, 0x00, 0x3B};
    const std::vector<Rgba> colours = {packRgba(255, 0, 0, 255), packRgba(0, 255, 0, 255), packRgba(0, 0, 255, 255),
                                       packRgba(255, 255, 255, 255)};
    const std::vector<std::vector<int>> rows = {{0, 1, 2, 3, 0, 1, 2}, {0, 2, 0, 2, 0, 2, 0}, {0, 3, 2, 1, 0, 3, 2},
                                                {0, 0, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 0, 1, 2}, {0, 2, 0, 2, 0, 2, 0}};
    std::vector<Rgba> expected;
    for (const auto& row : rows) {
        for (int index : row) expected.push_back(colours[static_cast<std::size_t>(index)]);
    }
    ASSERT_EQ(refusalOf(flame, ImageFormat::GIF), "decoded");
    const Bitmap decoded = decodeImage(flame, ImageFormat::GIF);
    ASSERT_EQ(decoded.width(), 7);
    ASSERT_EQ(decoded.height(), 6);
    EXPECT_EQ(decoded.data(), expected);
}

namespace {

// Our decoder and libpng (with the image data read to its end) on the same
// bytes: the same picture, or both refuse. Returns a description of the first
// difference, empty when they agree.
std::string differenceFromLibpng(const Bytes& png) {
    std::string libpngError;
    const auto reference = ziredoro::test::decodeWithLibpngToStreamEnd(png, libpngError);
    std::optional<Bitmap> ours;
    std::string ourError;
    try {
        ours = decodeImage(png, ImageFormat::PNG);
    } catch (const ziredoro::Exception& e) {
        ourError = e.message().value_or("?");
    }
    if (!reference && !ours) return "";
    if (!reference) return "libpng refused (" + libpngError + "), we decoded";
    if (!ours) return "we refused (" + ourError + "), libpng decoded";
    if (ours->width() != static_cast<int>(reference->width) || ours->height() != static_cast<int>(reference->height)) {
        return "other size";
    }
    for (std::size_t i = 0; i < ours->size(); ++i) {
        const std::uint8_t* r = &reference->rgba[4 * i];
        if (ours->get(static_cast<int>(i)) != packRgba(r[0], r[1], r[2], r[3])) return "pixel " + std::to_string(i) + " differs";
    }
    return "";
}

std::vector<std::uint8_t> rgbPalette(int entries) {
    std::vector<std::uint8_t> palette;
    for (int i = 0; i < entries; ++i) palette.insert(palette.end(), {std::uint8_t(i * 7), std::uint8_t(255 - i), std::uint8_t(i * 3)});
    return palette;
}

// Every colour type at every bit depth it allows, interlaced or not, with
// and without tRNS (values that occur in the rows, low bytes of 8-bit
// values, palettes shorter than the indices used), in one or many IDAT
// chunks, at sizes that leave Adam7 passes empty.
std::vector<std::pair<std::string, PngShape>> pngShapes() {
    std::vector<std::pair<std::string, PngShape>> shapes;
    const auto add = [&](std::string name, PngShape shape) {
        for (bool interlaced : {false, true}) {
            shape.interlaced = interlaced;
            shape.seed = static_cast<std::uint32_t>(shapes.size() + 1);
            shapes.emplace_back(name + (interlaced ? ", interlaced" : ""), shape);
        }
    };
    for (std::uint8_t depth : {1, 2, 4, 8, 16}) {
        const std::string d = std::to_string(depth) + "-bit";
        add("grey " + d, {13, 11, depth, 0, false, {}, {}});
        add("grey " + d + " with tRNS", {13, 11, depth, 0, false, {}, {0x01, 0x12}});
        if (depth <= 8) {
            add("palette " + d, {13, 11, depth, 3, false, rgbPalette(1 << depth), {}});
            add("palette " + d + " with short PLTE and tRNS", {13, 11, depth, 3, false, rgbPalette((1 << depth) / 2 + 1), {0, 128, 7}});
        }
        if (depth >= 8) {
            add("RGB " + d, {9, 10, depth, 2, false, {}, {}});
            add("RGB " + d + " with tRNS", {9, 10, depth, 2, false, {}, {0x00, 0x12, 0x00, 0x34, 0x01, 0xFF}});
            add("RGB " + d + " with suggested PLTE", {9, 10, depth, 2, false, rgbPalette(3), {}});
            add("grey-alpha " + d, {9, 10, depth, 4, false, {}, {}});
            add("RGBA " + d, {9, 10, depth, 6, false, {}, {}});
        }
    }
    add("RGBA 1x1", {1, 1, 8, 6, false, {}, {}});
    add("RGBA 96x128 in IDAT chunks of 100 bytes", {96, 128, 8, 6, false, {}, {}, 100});
    add("palette 8-bit 3x2 in IDAT chunks of 1 byte", {3, 2, 8, 3, false, rgbPalette(200), {1, 2}, 1});
    add("grey 2-bit 1x9", {1, 9, 2, 0, false, {}, {}});
    add("RGB 8-bit 9x1", {9, 1, 8, 2, false, {}, {}});
    return shapes;
}

}  // namespace

TEST(PngDecoderTest, DecodesToTheSamePixelsAsLibpng) {
    for (const auto& [name, shape] : pngShapes()) {
        const Bytes png = pngFile(shape);
        std::string error;
        ASSERT_TRUE(ziredoro::test::decodeWithLibpngRows(png, error)) << name << ": the fixture is refused: " << error;
        EXPECT_EQ(differenceFromLibpng(png), "") << name;
    }
}

namespace {

// Rewrites the CRC of the chunk that holds byte `at`, so that a changed byte
// reaches the decoder's reading of the chunk rather than its CRC check.
void fixCrcAround(Bytes& png, std::size_t at) {
    for (std::size_t chunk = 8; chunk + 12 <= png.size();) {
        const std::size_t length = std::size_t{png[chunk]} << 24 | std::size_t{png[chunk + 1]} << 16 |
                                   std::size_t{png[chunk + 2]} << 8 | png[chunk + 3];
        if (length > png.size() - chunk - 12) return;
        if (at < chunk + 12 + length) {
            if (at < chunk + 4 || at >= chunk + 8 + length) return;  // the length or the CRC itself
            const uLong crc = crc32(0L, png.data() + chunk + 4, static_cast<uInt>(length + 4));
            for (int i = 0; i < 4; ++i) png[chunk + 8 + length + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
            return;
        }
        chunk += 12 + length;
    }
}

}  // namespace

namespace {

// Bits of a deflate stream as an inflater reads them: put() sends a value's
// low bits first (header fields, extra bits), code() a Huffman code's bits
// from its top down. zlibStream() packs them behind a zlib header (a 32 KiB
// window) and ends them with the Adler-32 of what they decode to.
struct DeflateBits {
    std::vector<int> bits;
    void put(std::uint32_t value, int count) {
        for (int i = 0; i < count; ++i) bits.push_back((value >> i) & 1);
    }
    void code(std::uint32_t value, int length) {
        for (int i = length - 1; i >= 0; --i) bits.push_back((value >> i) & 1);
    }
    void align() {
        while (bits.size() % 8 != 0) bits.push_back(0);
    }
    // The head of a block with codes of its own (the last block unless
    // `last` is false): it declares `lengthCodes` literal/length and `distanceCodes` distance code lengths,
    // sent with a code length code of 2 bits for each of `twoBitSymbols` (in
    // ascending order their codes are 00 01 10 11) and none for the others.
    void ownCodesBlock(int lengthCodes, int distanceCodes, const std::array<int, 4>& twoBitSymbols, bool last = true) {
        put(last ? 1 : 0, 1), put(2, 2);
        put(static_cast<std::uint32_t>(lengthCodes - 257), 5), put(static_cast<std::uint32_t>(distanceCodes - 1), 5);
        put(14, 4);  // 18 code length codes, in their order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1
        for (int symbol : {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1}) {
            put(std::ranges::find(twoBitSymbols, symbol) != twoBitSymbols.end() ? 2 : 0, 3);
        }
    }
    Bytes zlibStream(const Bytes& output) const {
        Bytes out = {0x78, 0x01};
        for (std::size_t i = 0; i < bits.size(); i += 8) {
            std::uint8_t byte = 0;
            for (std::size_t b = 0; b < 8 && i + b < bits.size(); ++b) {
                byte |= static_cast<std::uint8_t>(bits[i + b] << b);
            }
            out.push_back(byte);
        }
        const uLong adler = adler32(1L, output.data(), static_cast<uInt>(output.size()));
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(adler >> shift));
        return out;
    }
};

// A zlib stream written block by block, symbol by symbol, with the Adler-32
// of what the symbols give: stored blocks, blocks of fixed codes, and blocks
// with codes of their own (literals 0..225 of 8 bits, 226..285 of 9;
// distances 0 and 1 of 4 bits, the rest of 5). A coded block is started,
// filled with literals and copies, and ended; finish() ends the last one.
class DeflateWriter {
public:
    void fixedBlock(bool last) {
        bits_.put(last ? 1 : 0, 1), bits_.put(1, 2);
        ownCodes_ = false;
        open_ = true;
    }
    void ownCodesBlock(bool last) {
        bits_.ownCodesBlock(286, 30, {4, 5, 8, 9}, last);  // code lengths 4 -> 00, 5 -> 01, 8 -> 10, 9 -> 11
        for (int s = 0; s < 286; ++s) bits_.code(s < 226 ? 2 : 3, 2);
        for (int d = 0; d < 30; ++d) bits_.code(d < 2 ? 0 : 1, 2);
        ownCodes_ = true;
        open_ = true;
    }
    void storedBlock(const Bytes& bytes, bool last) {
        bits_.put(last ? 1 : 0, 1), bits_.put(0, 2);
        bits_.align();
        const auto length = static_cast<std::uint32_t>(bytes.size());
        bits_.put(length, 16), bits_.put(~length & 0xFFFF, 16);
        for (std::uint8_t byte : bytes) bits_.put(byte, 8);
        output_.insert(output_.end(), bytes.begin(), bytes.end());
    }
    void endBlock() {
        symbol(256);
        open_ = false;
    }

    void literal(int value) {
        symbol(value);
        output_.push_back(static_cast<std::uint8_t>(value));
    }
    // A length symbol (257..287) and a distance symbol (0..31) with zero
    // extra bits; `length` and `distance` are what a lenient inflater takes
    // them for.
    void copy(int lengthSymbol, int extraLengthBits, std::size_t length, int distanceSymbol, int extraDistanceBits,
              std::size_t distance) {
        symbol(lengthSymbol);
        bits_.put(0, extraLengthBits);
        distanceCode(distanceSymbol);
        bits_.put(0, extraDistanceBits);
        repeat(length, distance);
    }
    // A copy of `length` bytes (3 to 258) from `distance` back (1 to 32768),
    // coded with the format's own codes and extra bits.
    void copyFrom(std::size_t length, std::size_t distance) {
        static constexpr std::array<std::size_t, 29> LENGTH_BASE = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,
                                                                     15, 17, 19, 23, 27, 31, 35, 43,  51,  59,
                                                                     67, 83, 99, 115, 131, 163, 195, 227, 258};
        static constexpr std::array<std::size_t, 30> DISTANCE_BASE = {
            1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025, 1537, 2049, 3073,
            4097, 6145, 8193, 12289, 16385, 24577};
        std::size_t l = LENGTH_BASE.size() - 1;
        while (LENGTH_BASE[l] > length) --l;
        symbol(257 + static_cast<int>(l));
        const int lengthExtra = l < 8 || l == 28 ? 0 : static_cast<int>(l / 4 - 1);
        bits_.put(static_cast<std::uint32_t>(length - LENGTH_BASE[l]), lengthExtra);
        std::size_t d = DISTANCE_BASE.size() - 1;
        while (DISTANCE_BASE[d] > distance) --d;
        distanceCode(static_cast<int>(d));
        bits_.put(static_cast<std::uint32_t>(distance - DISTANCE_BASE[d]), d < 4 ? 0 : static_cast<int>(d / 2 - 1));
        repeat(length, distance);
    }
    // The zlib stream, a coded block still open ended.
    Bytes finish() {
        if (open_) endBlock();
        return bits_.zlibStream(output_);
    }
    const Bytes& output() const { return output_; }
    std::size_t size() const { return output_.size(); }

private:
    void symbol(int s) {
        const auto v = static_cast<std::uint32_t>(s);
        if (ownCodes_) {
            if (s < 226) bits_.code(v, 8);
            else bits_.code(452 + v - 226, 9);
        } else if (s < 144) {
            bits_.code(0x30 + v, 8);
        } else if (s < 256) {
            bits_.code(0x190 + v - 144, 9);
        } else if (s < 280) {
            bits_.code(v - 256, 7);
        } else {
            bits_.code(0xC0 + v - 280, 8);
        }
    }
    void distanceCode(int d) {
        const auto v = static_cast<std::uint32_t>(d);
        if (!ownCodes_) bits_.code(v, 5);
        else if (d < 2) bits_.code(v, 4);
        else bits_.code(4 + v - 2, 5);
    }
    void repeat(std::size_t length, std::size_t distance) {
        for (std::size_t i = 0; i < length; ++i) output_.push_back(output_[output_.size() - distance]);
    }
    DeflateBits bits_;
    Bytes output_;
    bool ownCodes_ = false;
    bool open_ = false;
};

// `stream` with its zlib header declaring a window of 2^windowBits bytes (the
// check bits made right again); the deflate data is left as it is.
Bytes declaringWindow(Bytes stream, int windowBits) {
    stream[0] = static_cast<std::uint8_t>(((windowBits - 8) << 4) | 8);
    stream[1] &= 0xE0;
    stream[1] = static_cast<std::uint8_t>(stream[1] + (31 - (stream[0] * 256 + stream[1]) % 31) % 31);
    return stream;
}

// One row of 8-bit grey holding the stream's bytes (the first is the row's
// filter byte), under a header that declares a window of 2^windowBits.
Bytes greyRowPng(DeflateWriter& stream, int windowBits = 15) {
    const auto width = static_cast<std::uint32_t>(stream.size() - 1);
    Bytes out = pngSignatureAndHeader(width, 1, 0);
    pngChunk(out, "IDAT", declaringWindow(stream.finish(), windowBits));
    pngChunk(out, "IEND", {});
    return out;
}

}  // namespace

// A zlib stream of one block with its own codes that declares all 288
// literal/length codes (the format allows 286; zlib refuses more, some
// inflaters take them): literals of 9 bits, end of block and the unused
// codes of 6 bits, two distance codes of 1 bit. It holds a filter byte and
// `pixels` grey pixels.
Bytes streamDeclaring288LengthCodes(int pixels) {
    DeflateBits bits;
    const auto code = [&bits](std::uint32_t value, int length) { bits.code(value, length); };
    bits.ownCodesBlock(288, 30, {0, 1, 6, 9});  // code lengths 0 -> 00, 1 -> 01, 6 -> 10, 9 -> 11
    for (int i = 0; i < 256; ++i) code(3, 2);  // literals: 9 bits
    for (int i = 0; i < 32; ++i) code(2, 2);   // 256..287: 6 bits
    code(1, 2), code(1, 2);                    // distances 0 and 1: 1 bit
    for (int i = 0; i < 28; ++i) code(0, 2);
    // Codes 256..287 are 000000..011111; literals 0..255 are 256 + value (9 bits).
    Bytes output;
    const auto literal = [&](int value) {
        code(256 + static_cast<std::uint32_t>(value), 9);
        output.push_back(static_cast<std::uint8_t>(value));
    };
    literal(0);
    for (int i = 0; i < pixels; ++i) literal(i * 37 % 256);
    code(0, 6);  // end of block
    return bits.zlibStream(output);
}

// Deflate streams that use the length codes 286 and 287 or the distance
// codes 30 and 31 (outside the format; zlib refuses them, some inflaters read
// them as a copy of 258 bytes or from 32769 bytes back) are refused as libpng
// refuses them, and the same picture with the format's own codes decodes.
TEST(PngDecoderTest, DeflateCodesOutsideTheFormatAreRefusedAsLibpngRefusesThem) {
    const auto withLongCopy = [](int lengthSymbol) {
        DeflateWriter w;
        w.fixedBlock(true);
        w.literal(0);
        w.literal(7);
        w.copy(lengthSymbol, 0, 258, 0, 0, 1);
        return greyRowPng(w);
    };
    const auto withFarCopy = [](int distanceSymbol, int extraBits) {
        DeflateWriter w;
        w.fixedBlock(true);
        w.literal(0);
        w.literal(9);
        for (int i = 0; i < 127; ++i) w.copy(285, 0, 258, 0, 0, 1);
        w.literal(5);
        w.copy(257, 0, 3, distanceSymbol, extraBits, distanceSymbol == 29 ? 24577 : 32769);
        return greyRowPng(w);
    };
    Bytes tooManyCodes = pngSignatureAndHeader(40, 1, 0);
    pngChunk(tooManyCodes, "IDAT", streamDeclaring288LengthCodes(40));
    pngChunk(tooManyCodes, "IEND", {});
    EXPECT_EQ(differenceFromLibpng(tooManyCodes), "") << "288 length codes declared";
    EXPECT_NE(refusalOf(tooManyCodes, ImageFormat::PNG), "decoded") << "288 length codes declared";
    for (const auto& [name, png, decodes] :
         {std::tuple{"length code 285", withLongCopy(285), true}, {"length code 286", withLongCopy(286), false},
          {"length code 287", withLongCopy(287), false}, {"distance code 29", withFarCopy(29, 13), true},
          {"distance code 30", withFarCopy(30, 14), false}, {"distance code 31", withFarCopy(31, 14), false}}) {
        EXPECT_EQ(differenceFromLibpng(png), "") << name;
        EXPECT_EQ(refusalOf(png, ImageFormat::PNG) == "decoded", decodes) << name << ": " << refusalOf(png, ImageFormat::PNG);
    }
}

// A zlib stream of one block with its own codes whose distance code is a
// single code of 1 bit, which leaves the string "1" unused (zlib takes such
// a code; some inflaters read the unused string as the one distance): a
// filter byte, the grey pixels 5 and 7, then a copy of three from 1 back,
// its distance sent as "0" or, when `unusedString`, as "1".
Bytes streamWithOneDistanceCode(bool unusedString) {
    DeflateBits bits;
    const auto code = [&bits](std::uint32_t value, int length) { bits.code(value, length); };
    bits.ownCodesBlock(258, 1, {0, 1, 8, 9});  // code lengths 0 -> 00, 1 -> 01, 8 -> 10, 9 -> 11
    // Literals 0..253 of 8 bits (their own values), 254..257 of 9 bits (508
    // upwards: end of block 510, the copy of three 511); the distance 1 of 1 bit.
    for (int i = 0; i < 254; ++i) code(2, 2);
    for (int i = 0; i < 4; ++i) code(3, 2);
    code(1, 2);
    for (std::uint32_t literal : {0u, 5u, 7u}) code(literal, 8);
    code(511, 9);
    code(unusedString ? 1 : 0, 1);
    code(510, 9);
    const Bytes output = {0, 5, 7, 7, 7, 7};
    return bits.zlibStream(output);
}

// The incomplete codes zlib takes (one code of 1 bit) decode; a stream that
// sends the string such a code leaves unused is refused as libpng refuses it.
TEST(PngDecoderTest, AnUnusedStringOfAnIncompleteCodeIsRefusedAsLibpngRefusesIt) {
    for (bool unusedString : {false, true}) {
        SCOPED_TRACE(unusedString ? "the unused string sent" : "the code's own string");
        Bytes png = pngSignatureAndHeader(5, 1, 0);
        pngChunk(png, "IDAT", streamWithOneDistanceCode(unusedString));
        pngChunk(png, "IEND", {});
        EXPECT_EQ(differenceFromLibpng(png), "");
        if (unusedString) {
            EXPECT_EQ(refusalOf(png, ImageFormat::PNG), "Failed to decode PNG image: damaged image data (invalid distance code)");
        } else {
            EXPECT_EQ(decodeImage(png, ImageFormat::PNG).data(),
                      (std::vector<Rgba>{packRgba(5, 5, 5, 255), packRgba(7, 7, 7, 255), packRgba(7, 7, 7, 255),
                                         packRgba(7, 7, 7, 255), packRgba(7, 7, 7, 255)}));
        }
    }
}

// Damaged files: every cut, and every byte changed (with the chunk's CRC
// left wrong and made right), of small files of several kinds. Our decoder
// and libpng give the same pixels or both refuse.
// One test a file: each runs libpng and the decoder some thousand times.
class PngAgreementTest : public ::testing::TestWithParam<int> {};

TEST_P(PngAgreementTest, AgreesWithLibpngOnEveryCutAndEveryChangedByte) {
    const std::pair<std::string, Bytes> files[] = {
        {"palette with tRNS", palettePng().bytes},
        {"grey 2-bit interlaced", pngFile({5, 6, 2, 0, true, {}, {0x00, 0x02}, 1 << 20, 3})},
        {"RGBA 8-bit in three IDAT chunks", pngFile({4, 3, 8, 6, false, {}, {}, 20, 4})},
        {"RGB 16-bit with tRNS", pngFile({3, 2, 16, 2, false, {}, {0x00, 0x12, 0x00, 0x34, 0x01, 0xFF}, 1 << 20, 5})},
    };
    const auto& [name, original] = files[GetParam()];
    for (std::size_t size = 0; size < original.size(); ++size) {
        EXPECT_EQ(differenceFromLibpng(cut(original, size)), "") << name << ", cut to " << size;
    }
    for (std::size_t at = 8; at < original.size(); ++at) {
        for (std::uint8_t change : {0x01, 0x80, 0xFF}) {
            Bytes damaged = original;
            damaged[at] ^= change;
            EXPECT_EQ(differenceFromLibpng(damaged), "") << name << ", byte " << at << " ^ " << int(change);
            fixCrcAround(damaged, at);
            EXPECT_EQ(differenceFromLibpng(damaged), "") << name << ", byte " << at << " ^ " << int(change) << ", CRC made right";
        }
    }
}

static std::string agreementFileName(const ::testing::TestParamInfo<int>& info) {
    static const char* const names[] = {"PaletteWithTrns", "Grey2BitInterlaced", "Rgba8BitInThreeIdats",
                                        "Rgb16BitWithTrns"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Files, PngAgreementTest, ::testing::Values(0, 1, 2, 3), agreementFileName);

namespace {

// The rows of a 1 x 2 RGBA picture (a filter byte, then one pixel per row)
// and the pixels they give.
const Bytes TWO_PIXEL_ROWS = {0, 10, 20, 30, 40, 0, 50, 60, 70, 80};
const std::vector<Rgba> TWO_PIXELS = {packRgba(10, 20, 30, 40), packRgba(50, 60, 70, 80)};

// `raw` as a zlib stream with a window of 2^windowBits bytes: 15 is the
// window that lets the decoder try its whole-stream inflater first, a
// smaller one sends it to zlib's streaming inflate alone. Level 9; zlib's
// usual memory and strategy unless others are given.
Bytes zlibStream(const Bytes& raw, int windowBits, int memLevel = 8, int strategy = Z_DEFAULT_STRATEGY) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, windowBits, memLevel, strategy), Z_OK);
    Bytes out(deflateBound(&z, static_cast<uLong>(raw.size())));
    z.next_in = const_cast<Bytef*>(raw.data());
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// `raw` as one stored block, so that a changed byte still inflates (to other
// pixels): the header for a window of 2^windowBits bytes, the block, the
// Adler-32 of `raw`.
Bytes storedStream(const Bytes& raw, int windowBits) {
    const auto cmf = static_cast<std::uint8_t>(((windowBits - 8) << 4) | 8);
    const auto flg = static_cast<std::uint8_t>((31 - (cmf * 256) % 31) % 31);
    const auto length = static_cast<std::uint16_t>(raw.size());
    Bytes out = {cmf, flg, 0x01, static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                 static_cast<std::uint8_t>(~length), static_cast<std::uint8_t>(~length >> 8)};
    out.insert(out.end(), raw.begin(), raw.end());
    const uLong adler = adler32(1L, raw.data(), static_cast<uInt>(raw.size()));
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(adler >> shift));
    return out;
}

// A PNG of `header` whose zlib stream is split into IDAT chunks at the
// offsets `cuts`, followed by the chunks `after` and IEND.
Bytes pngOfStream(Bytes header, const Bytes& stream, std::vector<std::size_t> cuts,
                  const std::vector<std::pair<std::string, Bytes>>& after = {}) {
    cuts.push_back(stream.size());
    std::size_t from = 0;
    for (std::size_t to : cuts) {
        pngChunk(header, "IDAT", Bytes(stream.begin() + static_cast<long>(from), stream.begin() + static_cast<long>(to)));
        from = to;
    }
    for (const auto& [type, data] : after) pngChunk(header, type, data);
    pngChunk(header, "IEND", {});
    return header;
}

Bytes withLastByteChanged(Bytes stream) {
    stream.back() ^= 0x01;
    return stream;
}

// One row of 8-bit grey: 300 pixels of their own, then three copied from
// `distance` back, under a header that declares a window of 2^windowBits.
Bytes greyRowCopyingFrom(std::size_t distance, int windowBits) {
    DeflateWriter w;
    w.fixedBlock(true);
    w.literal(0);  // the filter byte
    for (int i = 0; i < 300; ++i) w.literal(i * 7 % 251);
    w.copyFrom(3, distance);
    return greyRowPng(w, windowBits);
}

}  // namespace

// A zlib stream's header declares its window, 2^(CINFO + 8) bytes, and no
// copy may reach further back than that. One that does is refused as libpng
// refuses it, wherever the copy stands: libpng, which inflates a row at a
// time, misses a copy that reaches back into the row it is reading, and the
// reference holds such a file refused too. A window that holds every copy
// decodes, however small; the window reaches exactly as far back as it says.
TEST(PngDecoderTest, CopiesFromBeyondTheDeclaredWindowAreRefused) {
    const std::string tooFar = "Failed to decode PNG image: damaged image data (invalid distance too far back)";
    // Three equal rows of 257 grey-alpha pixels, 515 bytes with the filter
    // byte: every row after the first is copied from 515 bytes back.
    Bytes rows;
    for (int y = 0; y < 3; ++y) {
        rows.push_back(0);
        for (int x = 0; x < 257; ++x) rows.insert(rows.end(), {0x28, 0xC8});
    }
    const Bytes z = zlibStream(rows, 15);
    const Bytes header = pngSignatureAndHeader(257, 3, 4);
    std::vector<std::size_t> everySeventh;
    for (std::size_t at = 7; at < z.size(); at += 7) everySeventh.push_back(at);
    struct Case {
        std::string name;
        Bytes png;
        std::string outcome;  // "decoded", or the refusal
    };
    const std::vector<Case> cases = {
        {"rows copied from 515 back, window of 256", pngOfStream(header, declaringWindow(z, 8), {}), tooFar},
        {"the same in IDAT chunks of 7 bytes", pngOfStream(header, declaringWindow(z, 8), everySeventh), tooFar},
        {"rows copied from 515 back, window of 512", pngOfStream(header, declaringWindow(z, 9), {}), tooFar},
        {"rows copied from 515 back, window of 1024", pngOfStream(header, declaringWindow(z, 10), {}), "decoded"},
        {"rows copied from 515 back, window of 32768", pngOfStream(header, z, {}), "decoded"},
        {"copy from 256 back within a row, window of 256", greyRowCopyingFrom(256, 8), "decoded"},
        {"copy from 257 back within a row, window of 256", greyRowCopyingFrom(257, 8), tooFar},
        {"copy from 300 back within a row, window of 512", greyRowCopyingFrom(300, 9), "decoded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusalOf(c.png, ImageFormat::PNG), c.outcome);
        EXPECT_EQ(differenceFromLibpng(c.png), "");
    }
    // libpng's own refusal of the rows, which it reads one at a time.
    std::string error;
    EXPECT_FALSE(ziredoro::test::decodeWithLibpngRows(cases[0].png, error));
    EXPECT_EQ(error, "IDAT: invalid distance too far back");
}

namespace {

// zlib's verdict on a stream when it inflates with the window the header
// declares, one output byte per call: what it holds then is that window
// alone, so it measures every copy against the window.
bool zlibTakesOneByteAtATime(const Bytes& stream) {
    z_stream z{};
    if (inflateInit2(&z, 0) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    std::uint8_t byte = 0;
    int ret = Z_OK;
    while (ret == Z_OK) {
        z.next_out = &byte;
        z.avail_out = 1;
        ret = inflate(&z, Z_NO_FLUSH);
    }
    inflateEnd(&z);
    return ret == Z_STREAM_END;
}

enum class Block { Stored, Fixed, OwnCodes };

// How far back the copy that ends the last coded block reaches.
enum class Reach { Within, ToTheWindow, PastTheWindow };

// Blocks of `kinds` in their order, each of up to half the window and a
// little more, half the stored ones of 0 to 4 bytes: random bytes in a
// stored block, random literals and copies from within the window and the
// data so far in a coded one. The last coded block ends with a copy from
// exactly the window's size back or one byte further when `reach` says so,
// the data made long enough for it. The first byte is a filter byte of 0.
void writeBlocks(DeflateWriter& w, std::uint32_t seed, const std::vector<Block>& kinds, std::size_t window,
                 Reach reach) {
    std::mt19937 random(seed);
    const auto upTo = [&random](std::size_t n) { return 1 + random() % n; };
    std::size_t lastCoded = kinds.size();
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        if (kinds[i] != Block::Stored) lastCoded = i;
    }
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const bool last = i + 1 == kinds.size();
        const std::size_t start = w.size();
        std::size_t size = upTo(window / 2 + 64);
        if (kinds[i] == Block::Stored) {
            if (random() % 2 == 0) size = (start == 0 ? 1 : 0) + random() % 5;
            Bytes bytes(size);
            for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
            if (start == 0) bytes[0] = 0;
            w.storedBlock(bytes, last);
            continue;
        }
        kinds[i] == Block::Fixed ? w.fixedBlock(last) : w.ownCodesBlock(last);
        if (start == 0) w.literal(0);
        const bool farCopy = i == lastCoded && reach != Reach::Within;
        const std::size_t farthest = window + (reach == Reach::PastTheWindow ? 1 : 0);
        while (w.size() - start < size || (farCopy && w.size() < farthest)) {
            if (w.size() < 3 || random() % 2 == 0) {
                w.literal(static_cast<int>(random() % 256));
            } else {
                w.copyFrom(3 + random() % 256, upTo(std::min(w.size(), window)));
            }
        }
        if (farCopy) w.copyFrom(3 + random() % 256, farthest);
        w.endBlock();
    }
}

// A picture of 64 x 64 RGBA whose rows are random or of one colour, half
// each, compressed by zlib at level 9 with the least memory and filtered-data
// strategy under a window of 2^windowBits: small blocks, stored ones among
// the coded.
Bytes zlibSmallBlockStream(std::uint32_t seed, int windowBits, Bytes& rows) {
    std::mt19937 random(seed);
    rows.clear();
    for (int y = 0; y < 64; ++y) {
        rows.push_back(0);
        const bool noise = random() % 2 == 0;
        const std::uint32_t colour = random();
        for (int x = 0; x < 64 * 4; ++x) {
            rows.push_back(static_cast<std::uint8_t>(noise ? random() : colour >> (8 * (x % 4))));
        }
    }
    return zlibStream(rows, windowBits, 1, Z_FILTERED);
}

}  // namespace

// The decoder takes exactly the streams zlib takes when it inflates one byte
// per call, measuring every copy against the window the header declares, and
// gives their bytes; libpng's reference agrees. The streams: three blocks,
// stored, of fixed codes or of codes of their own, in every order, under
// every window, each ending with a copy from within the window, from its
// size back or from one byte further (the largest window has no further);
// and zlib's own streams of many small blocks, stored ones among them.
// A block after a stored one is read from where the stored bytes end, long
// or short (bytes that a reader of many bits at once has already loaded).
TEST(PngDecoderTest, TakesTheStreamsZlibTakesWhenItMeasuresEveryCopyAgainstTheWindow) {
    const std::string tooFar = "Failed to decode PNG image: damaged image data (invalid distance too far back)";
    struct Case {
        std::string name;
        Bytes stream;
        Bytes rows;
        std::uint32_t width;
        std::uint32_t height;
        std::uint8_t colourType;
        bool zlibTakes;  // as made
    };
    std::vector<Case> cases;
    const std::array<Block, 3> blocks = {Block::Stored, Block::Fixed, Block::OwnCodes};
    const std::array<const char*, 3> blockNames = {"stored", "fixed", "own codes"};
    const std::array<const char*, 3> reachNames = {"within", "to the window", "past the window"};
    std::uint32_t seed = 1;
    for (std::size_t order = 0; order < 27; ++order) {
        const std::vector<std::size_t> picks = {order / 9, order / 3 % 3, order % 3};
        std::vector<Block> kinds;
        std::string name;
        for (std::size_t pick : picks) {
            kinds.push_back(blocks[pick]);
            name += std::string(name.empty() ? "" : ", ") + blockNames[pick];
        }
        const bool coded = std::ranges::any_of(kinds, [](Block b) { return b != Block::Stored; });
        for (int windowBits = 8; windowBits <= 15; ++windowBits) {
            for (const Reach reach : {Reach::Within, Reach::ToTheWindow, Reach::PastTheWindow}) {
                if (reach != Reach::Within && !coded) continue;
                if (reach == Reach::PastTheWindow && windowBits == 15) continue;
                DeflateWriter w;
                writeBlocks(w, seed++, kinds, std::size_t{1} << windowBits, reach);
                const Bytes stream = declaringWindow(w.finish(), windowBits);
                cases.push_back({name + ", window 2^" + std::to_string(windowBits) + ", last copy " +
                                     reachNames[static_cast<std::size_t>(reach)],
                                 stream, w.output(), static_cast<std::uint32_t>(w.size() - 1), 1, 0,
                                 reach != Reach::PastTheWindow});
            }
        }
    }
    for (int windowBits = 9; windowBits <= 15; ++windowBits) {
        for (int picture = 0; picture < 8; ++picture) {
            Bytes rows;
            const Bytes stream = zlibSmallBlockStream(seed++, windowBits, rows);
            cases.push_back({"zlib's small blocks, window 2^" + std::to_string(windowBits) + ", picture " +
                                 std::to_string(picture),
                             stream, rows, 64, 64, 6, true});
        }
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool zlibTakes = zlibTakesOneByteAtATime(c.stream);
        ASSERT_EQ(zlibTakes, c.zlibTakes) << "the stream is not what it was made to be";
        const Bytes png = pngOfStream(pngSignatureAndHeader(c.width, c.height, c.colourType), c.stream, {});
        const std::string outcome = refusalOf(png, ImageFormat::PNG);
        EXPECT_EQ(outcome, zlibTakes ? "decoded" : tooFar);
        EXPECT_EQ(differenceFromLibpng(png), "");
        if (outcome != "decoded") continue;
        // Unfiltered rows (every filter byte 0) of grey or RGBA pixels.
        std::vector<Rgba> pixels;
        const std::size_t channels = c.colourType == 0 ? 1 : 4;
        for (std::size_t y = 0; y < c.height; ++y) {
            const std::uint8_t* p = &c.rows[y * (c.width * channels + 1) + 1];
            for (std::size_t x = 0; x < c.width; ++x, p += channels) {
                pixels.push_back(channels == 1 ? packRgba(p[0], p[0], p[0], 255) : packRgba(p[0], p[1], p[2], p[3]));
            }
        }
        EXPECT_EQ(decodeImage(png, ImageFormat::PNG).data(), pixels);
    }
}

// The image data's zlib stream is read to its end, wherever the chunks split
// it, and its Adler-32 is checked: a sum that does not match, or a stream
// whose last bytes are missing, refuses the file even when the sum stands in
// a later chunk than the rows (libpng stops soon after the last row there
// and only warns). Bytes after the stream's end, in its last chunk or in
// IDAT chunks of their own, are no fault, as for libpng. Each case with a
// window that lets the whole-stream inflater try first and with a smaller
// one that zlib's streaming inflate reads alone; the reference agrees on
// every case.
TEST(PngDecoderTest, TheImageDataStreamIsReadToItsEndAndItsSumChecked) {
    const std::string damaged = "Failed to decode PNG image: damaged image data (incorrect data check)";
    const std::string unended = "Failed to decode PNG image: image data ends before its compressed stream does";
    const Bytes header = pngSignatureAndHeader(1, 2, 6);
    const Bytes text = {'a', 0, 'b'};
    for (int windowBits : {15, 9}) {
        const Bytes z = zlibStream(TWO_PIXEL_ROWS, windowBits);
        const Bytes wrong = withLastByteChanged(z);
        const std::size_t n = z.size();
        Bytes trailing = z;
        trailing.insert(trailing.end(), {0, 0, 7});
        Bytes stored = storedStream(TWO_PIXEL_ROWS, windowBits);
        const std::size_t s = stored.size();
        stored[s - 5] ^= 0x10;  // the last pixel's alpha: the rows still inflate
        struct Case {
            std::string name;
            Bytes png;
            std::string outcome;  // "decoded", or the refusal
        };
        const std::vector<Case> cases = {
            {"sum in the rows' chunk", pngOfStream(header, z, {}), "decoded"},
            {"sum in a chunk of its own", pngOfStream(header, z, {n - 4}), "decoded"},
            {"sum split over two chunks", pngOfStream(header, z, {n - 2}), "decoded"},
            {"sum in four chunks of one byte", pngOfStream(header, z, {n - 4, n - 3, n - 2, n - 1}), "decoded"},
            {"wrong sum in the rows' chunk", pngOfStream(header, wrong, {}), damaged},
            {"wrong sum in a chunk of its own", pngOfStream(header, wrong, {n - 4}), damaged},
            {"wrong sum split over two chunks", pngOfStream(header, wrong, {n - 2}), damaged},
            {"wrong sum in four chunks of one byte", pngOfStream(header, wrong, {n - 4, n - 3, n - 2, n - 1}), damaged},
            {"changed pixel byte in a stored block, sum in a chunk of its own", pngOfStream(header, stored, {s - 4}),
             damaged},
            {"sum's last two bytes missing, the rest in a chunk of its own",
             pngOfStream(header, Bytes(z.begin(), z.end() - 2), {n - 4}), unended},
            {"sum after another chunk", pngOfStream(header, Bytes(z.begin(), z.end() - 4), {}, {{"tEXt", text}, {"IDAT", Bytes(z.end() - 4, z.end())}}),
             unended},
            {"bytes after the stream's end in its chunk", pngOfStream(header, trailing, {}), "decoded"},
            {"bytes after the stream's end in a chunk of their own", pngOfStream(header, trailing, {n}), "decoded"},
            {"IDAT after the stream's end", pngOfStream(header, z, {n - 4}, {{"IDAT", {1, 2, 3}}}), "decoded"},
            {"IDAT after another chunk", pngOfStream(header, z, {}, {{"tEXt", text}, {"IDAT", {1, 2, 3}}}), "decoded"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name + ", window of 2^" + std::to_string(windowBits) + " bytes");
            EXPECT_EQ(refusalOf(c.png, ImageFormat::PNG), c.outcome);
            EXPECT_EQ(differenceFromLibpng(c.png), "");
            if (c.outcome == "decoded") {
                EXPECT_EQ(decodeImage(c.png, ImageFormat::PNG).data(), TWO_PIXELS);
            }
        }
    }

    // In one chunk too: 8-bit grey rows of 1636 pixels in one stored block
    // whose data ends exactly 8 KiB into the chunk, so that the sum is read
    // after the last row. One pixel byte changed: refused; unchanged: decoded.
    Bytes rows;
    for (int y = 0; y < 5; ++y) {
        rows.push_back(0);  // no filter
        rows.insert(rows.end(), 1636, static_cast<std::uint8_t>(0x41 + y));
    }
    Bytes big = storedStream(rows, 15);
    ASSERT_EQ(big.size(), 8192u + 4u);
    const Bytes whole = pngOfStream(pngSignatureAndHeader(1636, 5, 0), big, {});
    EXPECT_EQ(refusalOf(whole, ImageFormat::PNG), "decoded");
    big[8191] ^= 0x01;
    const Bytes changed = pngOfStream(pngSignatureAndHeader(1636, 5, 0), big, {});
    EXPECT_EQ(refusalOf(changed, ImageFormat::PNG), damaged);
    EXPECT_EQ(differenceFromLibpng(changed), "");
}

// Memory that runs out while a picture decodes is named as such. The
// sanitizer's allocator is told to fail every allocation above 32 MiB, and a
// 4096 x 4096 picture needs 64 MiB.
TEST(ImageDecoderTest, RunningOutOfMemoryIsReported) {
#if !defined(RODODIRU_ADDRESS_SANITIZER)
    GTEST_SKIP() << "needs the sanitizer's allocator (the test build)";
#else
    ziredoro::test::TempDir folder;
    ziredoro::test::writeBytes(folder / "garden.png", encodePng(Bitmap(4096, 4096)));
    const ziredoro::test::ProcessResult r = ziredoro::test::runProgram(
        folder.path(), {"compile", "C16", "garden.c16", "garden.png"}, "",
        {{"ASAN_OPTIONS", "allocator_may_return_null=1:max_allocation_size_mb=32:detect_leaks=0"}});
    EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("with error: Failed to decode PNG image: out of memory"), std::string::npos) << r.out << r.err;
#endif
}
