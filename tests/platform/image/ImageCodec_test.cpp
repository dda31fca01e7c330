#include "platform/image/ImageCodec.h"

#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/exceptions/IOException.h"
#include "platform/image/ImageFixtures.h"
#include "platform/image/PngEncoding.h"
#include "platform/image/PngSinks.h"
#include "support/Files.h"
#include "support/PngDecoders.h"
#include "support/RunProcess.h"

using namespace ziredoro::platform;
using namespace ziredoro::platform::image;
using ziredoro::test::CollectingSink;
using ziredoro::test::FailingSink;
using namespace ziredoro::test::images;
using ziredoro::test::expectPngDecodesTo;

namespace {

// A deterministic picture with every kind of alpha: transparent, partial, opaque.
Bitmap sampleBitmap(int width, int height) {
    Bitmap b(width, height);
    std::uint32_t seed = 12345;
    for (Rgba& p : b.pixels()) {
        seed = seed * 1103515245u + 12345u;
        p = seed;
    }
    if (b.size() >= 3) {
        b.set(0, packRgba(0, 0, 0, 0));
        b.set(1, packRgba(255, 255, 255, 255));
        b.set(2, packRgba(10, 200, 30, 1));
    }
    return b;
}

std::string messageOf(const ziredoro::Exception& e) { return e.message().value_or(""); }

// A shaded figure on a transparent surround: filtered, it is far from noise,
// so it takes the encoder's level for smooth pictures.
Bitmap shadedFigure(int width, int height) {
    Bitmap b(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int dx = 2 * x - width, dy = 2 * y - height;
            if (dx * dx + dy * dy > width * height) continue;
            b.set(x, y, packRgba(60 + x % 128, 30 + y % 160, 140, y % 7 == 0 ? 128 : 255));
        }
    }
    return b;
}

// Partial alpha in a premultiplied bitmap: written as straight alpha.
Bitmap premultipliedSample() {
    Bitmap b(5, 3, true);
    for (int i = 0; i < 15; ++i) {
        const int a = i * 17;
        b.set(i, packRgba(a * 3 / 4, a / 2, a / 5, a));
    }
    return b;
}

struct Picture {
    std::string name;
    Bitmap bitmap;
};

// The sizes and contents every encoding must carry exactly: one pixel, one
// column, odd widths, a row wider than any frame (several IDAT chunks), noise
// with every kind of alpha, nothing but transparency.
std::vector<Picture> pictures() {
    return {
        {"1x1", sampleBitmap(1, 1)},
        {"width 1", sampleBitmap(1, 37)},
        {"odd width 7x5", sampleBitmap(7, 5)},
        {"odd width 513x3", sampleBitmap(513, 3)},
        {"4096 wide noise", sampleBitmap(4096, 160)},
        {"shaded figure 101x77", shadedFigure(101, 77)},
        {"shaded figure 4096 wide", shadedFigure(4096, 40)},
        {"noise 144x150", sampleBitmap(144, 150)},
        {"transparent 33x20", Bitmap(33, 20)},
        {"premultiplied", premultipliedSample()},
    };
}

const PngEncoding ENCODINGS[] = {
    DEFAULT_PNG_ENCODING,
    {PngRowFilter::None, 0, 0},  // stored blocks, no compression
    {PngRowFilter::Sub, 1, 9},
    {PngRowFilter::Up, 6, 6},
    {PngRowFilter::Average, 9, 2},
    {PngRowFilter::Paeth, 12, 12},
    {PngRowFilter::Adaptive, 4, 1},
};

struct Chunk {
    std::string type;
    std::size_t size;
};

// The chunks of a PNG file after its signature, in order.
std::vector<Chunk> chunksOf(const std::vector<std::uint8_t>& png) {
    std::vector<Chunk> chunks;
    std::size_t at = 8;
    while (at + 12 <= png.size()) {
        const std::size_t size = std::size_t{png[at]} << 24 | std::size_t{png[at + 1]} << 16 |
                                 std::size_t{png[at + 2]} << 8 | png[at + 3];
        chunks.push_back({std::string(png.begin() + static_cast<long>(at) + 4, png.begin() + static_cast<long>(at) + 8),
                          size});
        at += 12 + size;
    }
    EXPECT_EQ(at, png.size()) << "bytes after the last chunk";
    return chunks;
}

// The decoder's refusal of the bytes, or "decoded" when it took them.
std::string refusalOf(const std::vector<std::uint8_t>& bytes, ImageFormat format) {
    try {
        decodeImage(bytes, format);
        return "decoded";
    } catch (const ImageDecodeException& e) {
        return messageOf(e);
    }
}

}  // namespace

TEST(PngEncoderTest, EveryEncodingDecodesToTheExactPixelsWithLibpngAndOurDecoder) {
    for (const Picture& picture : pictures()) {
        for (const PngEncoding& encoding : ENCODINGS) {
            SCOPED_TRACE(picture.name + ", filter " + std::to_string(static_cast<int>(encoding.filter)) + ", levels " +
                         std::to_string(encoding.level) + "/" + std::to_string(encoding.noisyLevel));
            const std::vector<std::uint8_t> png = encodePng(picture.bitmap, encoding);
            expectPngDecodesTo(png, picture.bitmap);
        }
    }
}

TEST(PngEncoderTest, SinkAndVectorFormsWriteTheSameBytes) {
    for (const Picture& picture : pictures()) {
        SCOPED_TRACE(picture.name);
        CollectingSink sink;
        encodePng(picture.bitmap, sink);
        EXPECT_EQ(sink.bytes, encodePng(picture.bitmap));
    }
}

TEST(PngEncoderTest, WritesEightBitRgbaWithoutInterlaceInPlainChunks) {
    const std::vector<std::uint8_t> png = encodePng(sampleBitmap(300, 2));
    ASSERT_GE(png.size(), 33u);
    EXPECT_EQ(std::vector<std::uint8_t>(png.begin(), png.begin() + 8),
              (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}));
    EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
    EXPECT_EQ(png[16] << 24 | png[17] << 16 | png[18] << 8 | png[19], 300);
    EXPECT_EQ(png[20] << 24 | png[21] << 16 | png[22] << 8 | png[23], 2);
    EXPECT_EQ(png[24], 8);  // bit depth
    EXPECT_EQ(png[25], 6);  // colour type RGBA
    EXPECT_EQ(png[26], 0);  // deflate
    EXPECT_EQ(png[27], 0);  // adaptive filtering
    EXPECT_EQ(png[28], 0);  // no interlace

    // IHDR, then the zlib stream in one or more IDAT chunks, then IEND: no
    // other chunk. A large stream is cut into several.
    for (const auto& [bitmap, manyIdat] : {std::pair{sampleBitmap(300, 2), false}, {sampleBitmap(4096, 160), true}}) {
        const std::vector<Chunk> chunks = chunksOf(encodePng(bitmap));
        ASSERT_GE(chunks.size(), 3u);
        EXPECT_EQ(chunks.front().type, "IHDR");
        EXPECT_EQ(chunks.front().size, 13u);
        EXPECT_EQ(chunks.back().type, "IEND");
        EXPECT_EQ(chunks.back().size, 0u);
        for (std::size_t i = 1; i + 1 < chunks.size(); ++i) EXPECT_EQ(chunks[i].type, "IDAT");
        EXPECT_EQ(chunks.size() > 3, manyIdat);
    }
}

TEST(PngEncoderTest, PngcheckFindsNoErrorInWrittenFiles) {
    ziredoro::test::TempDir folder;
    std::vector<std::string> files;
    for (const Picture& picture : pictures()) {
        for (const PngEncoding& encoding : {DEFAULT_PNG_ENCODING, ENCODINGS[1], ENCODINGS[6]}) {
            const std::string path = folder / ("picture-" + std::to_string(files.size()) + ".png");
            ziredoro::test::writeBytes(path, encodePng(picture.bitmap, encoding));
            files.push_back(path);
        }
    }
    const ziredoro::test::ProcessResult result = ziredoro::test::pngcheck(files);
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    const std::vector<std::string> lines = ziredoro::test::splitLines(result.out);
    std::size_t ok = 0;
    for (const std::string& line : lines) ok += line.rfind("OK: ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(ok, files.size()) << result.out;
}

TEST(PngEncoderTest, PremultipliedBitmapIsWrittenAsStraightAlpha) {
    Bitmap pre(2, 1, true);
    pre.set(0, packRgba(50, 25, 0, 128));  // straight (100, 50, 0, 128)
    pre.set(1, packRgba(7, 8, 9, 255));
    const Bitmap back = decodeImage(encodePng(pre), ImageFormat::PNG);
    EXPECT_EQ(back.get(0), pre.getStraight(0, 0));
    EXPECT_EQ(back.get(1), packRgba(7, 8, 9, 255));
}

TEST(PngEncoderTest, EmptyBitmapIsRefusedNamingItsSize) {
    for (auto [w, h] : {std::pair{0, 0}, std::pair{0, 3}, std::pair{4, 0}}) {
        try {
            encodePng(Bitmap(w, h));
            ADD_FAILURE() << "encoded an empty " << w << "x" << h << " bitmap";
        } catch (const ImageEncodeException& e) {
            EXPECT_EQ(messageOf(e), "Failed to encode PNG image: an image of " + std::to_string(w) + "x" +
                                        std::to_string(h) + " pixels is empty");
            EXPECT_STREQ(e.className(), "ImageEncodeException");
        }
    }
}

TEST(PngEncoderTest, LevelOutsideDeflatesRangeIsRefused) {
    for (const PngEncoding& encoding : {PngEncoding{PngRowFilter::Sub, 13, 1}, PngEncoding{PngRowFilter::Sub, 4, -1}}) {
        try {
            encodePng(Bitmap(1, 1), encoding);
            ADD_FAILURE();
        } catch (const ImageEncodeException& e) {
            const int bad = encoding.level == 13 ? 13 : -1;
            EXPECT_EQ(messageOf(e),
                      "Failed to encode PNG image: compression level " + std::to_string(bad) + " is outside 0..12");
        }
    }
}

TEST(PngEncoderTest, FailingWriteStopsAndPassesTheSinkFailure) {
    // Large enough for several IDAT chunks, so the failure can come between
    // chunks as well as inside one.
    const Bitmap source = sampleBitmap(1024, 400);
    const std::size_t full = encodePng(source).size();
    for (std::size_t budget : {std::size_t{0}, std::size_t{8}, std::size_t{40}, std::size_t{33 + 8 + (1 << 20) + 2}, full - 1}) {
        SCOPED_TRACE(budget);
        FailingSink sink(budget);
        try {
            encodePng(source, sink);
            ADD_FAILURE() << "the failing write was not reported";
        } catch (const ziredoro::common::exceptions::IOWriteException& e) {
            EXPECT_EQ(messageOf(e), "disk full");
        }
        EXPECT_LE(sink.written, budget);
    }
    // The encoder holds no state across calls: the next encode succeeds.
    EXPECT_EQ(decodeImage(encodePng(source), ImageFormat::PNG).data(), source.data());
}

TEST(ImageDecoderTest, DecodesFilesBuiltFromTheirLayouts) {
    struct Case {
        const char* name;
        ImageFixture fixture;
        ImageFormat format;
    };
    const std::vector<Case> cases = {
        {"palette PNG with tRNS", palettePng(), ImageFormat::PNG},
        {"24-bit bottom-up BMP", bmp24(), ImageFormat::BMP},
        {"32-bit top-down BMP", bmp32TopDown(), ImageFormat::BMP},
        {"GIF with transparent index", gifWithTransparency(), ImageFormat::GIF},
        {"PSD with alpha", psdWithAlpha(), ImageFormat::PSD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bitmap b = decodeImage(c.fixture.bytes, c.format);
        EXPECT_EQ(b.width(), c.fixture.width);
        EXPECT_EQ(b.height(), c.fixture.height);
        EXPECT_FALSE(b.premultiplied());
        EXPECT_EQ(b.data(), c.fixture.pixels);
    }
}

TEST(ImageDecoderTest, BytesOfAnotherFormatAreRefusedNamingTheChosenFormat) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        ImageFormat format;
        const char* message;
    };
    const std::vector<Case> cases = {
        {bmp24().bytes, ImageFormat::PNG, "Failed to decode PNG image: not a PNG file"},
        {palettePng().bytes, ImageFormat::BMP, "Failed to decode BMP image: not a BMP file"},
        {psdWithAlpha().bytes, ImageFormat::GIF, "Failed to decode GIF image: not a GIF file"},
        {gifWithTransparency().bytes, ImageFormat::PSD, "Failed to decode PSD image: not a PSD file"},
        {{}, ImageFormat::PNG, "Failed to decode PNG image: not a PNG file"},
        {{'B'}, ImageFormat::BMP, "Failed to decode BMP image: not a BMP file"},
        {{'G', 'I', 'F', '8', '8', 'a'}, ImageFormat::GIF, "Failed to decode GIF image: not a GIF file"},
    };
    for (const Case& c : cases) {
        try {
            decodeImage(c.bytes, c.format);
            ADD_FAILURE() << "decoded: " << c.message;
        } catch (const ImageDecodeException& e) {
            EXPECT_EQ(messageOf(e), c.message);
            EXPECT_STREQ(e.className(), "ImageDecodeException");
        }
    }
}

TEST(ImageDecoderTest, DamagedDataFailsWithTheDecodersReason) {
    const std::vector<std::uint8_t> png = palettePng().bytes;
    // Offsets in the palette PNG: signature 8, IHDR 25, PLTE 21, tRNS 15, IDAT.
    const std::size_t idatAt = 8 + 25 + 21 + 15;
    auto withoutIend = png;
    withoutIend.resize(png.size() - 12);
    auto unknownCritical = png;
    std::copy_n("ABCD", 4, unknownCritical.begin() + 8 + 25 + 21 + 4);  // rename tRNS
    auto badZlib = png;
    badZlib[idatAt + 8] = 0xFF;  // first byte of the zlib stream
    auto badZlibGoodCrc = badZlib;  // the same with the chunk's CRC made right
    {
        const std::size_t length = std::size_t{png[idatAt]} << 24 | std::size_t{png[idatAt + 1]} << 16 |
                                   std::size_t{png[idatAt + 2]} << 8 | png[idatAt + 3];
        const uLong crc = crc32(0L, badZlibGoodCrc.data() + idatAt + 4, static_cast<uInt>(length + 4));
        for (std::size_t i = 0; i < 4; ++i) badZlibGoodCrc[idatAt + 8 + length + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    }
    auto rleBmp = bmp24().bytes;
    rleBmp[30] = 1;  // BI_RLE8

    struct Case {
        std::vector<std::uint8_t> bytes;
        ImageFormat format;
        std::string message;
    };
    const std::vector<Case> cases = {
        {std::vector<std::uint8_t>(png.begin(), png.begin() + 60), ImageFormat::PNG,
         "Failed to decode PNG image: truncated file"},
        {withoutIend, ImageFormat::PNG, "Failed to decode PNG image: truncated file"},
        {unknownCritical, ImageFormat::PNG, "Failed to decode PNG image: unknown critical chunk 'ABCD'"},
        {badZlib, ImageFormat::PNG, "Failed to decode PNG image: CRC error in chunk 'IDAT'"},
        {badZlibGoodCrc, ImageFormat::PNG, "Failed to decode PNG image: damaged image data (incorrect header check)"},
        {rleBmp, ImageFormat::BMP, "Failed to decode BMP image: BMP RLE"},
    };
    for (const Case& c : cases) EXPECT_EQ(refusalOf(c.bytes, c.format), c.message);

    // Every cut of every fixture either decodes or is refused cleanly; the
    // sanitizers watch the decoders on all of them.
    const std::vector<std::pair<ImageFixture, ImageFormat>> fixtures = {
        {palettePng(), ImageFormat::PNG}, {bmp24(), ImageFormat::BMP},         {bmp32TopDown(), ImageFormat::BMP},
        {gifWithTransparency(), ImageFormat::GIF}, {psdWithAlpha(), ImageFormat::PSD},
        {{encodePng(sampleBitmap(20, 10)), 20, 10, {}}, ImageFormat::PNG},
    };
    for (const auto& [fixture, format] : fixtures) {
        for (std::size_t cut = 0; cut < fixture.bytes.size(); ++cut) {
            const std::vector<std::uint8_t> bytes(fixture.bytes.begin(), fixture.bytes.begin() + static_cast<long>(cut));
            try {
                const Bitmap b = decodeImage(bytes, format);
                EXPECT_EQ(b.size(), static_cast<std::size_t>(b.width()) * static_cast<std::size_t>(b.height()));
            } catch (const ImageDecodeException&) {
            }
        }
    }
}

TEST(ImageDecoderTest, HeaderSizesBeyondThePixelCapAreRefusedBeforeDecoding) {
    try {
        decodeImage(pngHeaderOnly(20000, 20000), ImageFormat::PNG);
        ADD_FAILURE();
    } catch (const BitmapTooLargeException& e) {
        EXPECT_NE(messageOf(e).find("20000x20000"), std::string::npos) << messageOf(e);
    }

    // GIF sizes are 16-bit; 65535 x 65535 is far above the cap.
    std::vector<std::uint8_t> gif = gifWithTransparency().bytes;
    gif[6] = gif[7] = gif[8] = gif[9] = 0xFF;
    EXPECT_THROW(decodeImage(gif, ImageFormat::GIF), BitmapTooLargeException);

    // A top-down BMP whose height is the most negative 32-bit value has no
    // magnitude: refused as damaged.
    std::vector<std::uint8_t> bmp = bmp24().bytes;
    bmp[22] = bmp[23] = bmp[24] = 0x00;
    bmp[25] = 0x80;
    try {
        decodeImage(bmp, ImageFormat::BMP);
        ADD_FAILURE();
    } catch (const ImageDecodeException& e) {
        EXPECT_EQ(messageOf(e), "Failed to decode BMP image: bad BMP");
    }
}

// Data that cannot fill the size its header declares is refused with the
// reason before the decoder makes a picture of that size (a decoder that
// filled the missing rows with zeros would report success). Each file is the
// smallest that shows it; the last rows are the boundary that still decodes.
TEST(ImageDecoderTest, DataThatCannotFillTheDeclaredSizeIsRefused) {
    const std::vector<std::uint8_t> fourRows(4 * 5, 0);  // 4 x 4 grey: a filter byte and 4 pixels per row
    auto oddCompressionBmp = bmpWithPixelBytes(11, 12648451, 1, 0);
    oddCompressionBmp[33] = 0xF7;  // a compression the decoder reads as negative, so as stored rows
    auto oddDepthBmp = bmpWithPixelBytes(16384, 16384, 2, 0);
    // Headers cut short: the decoders read zeros for the missing fields.
    auto cutBmp = bmpWithPixelBytes(67, 2687226, 1, 0);
    cutBmp.resize(30);
    auto cutPsd = psdWithDataBytes(65536, 4096, 3, 0, 0);
    cutPsd.resize(20);
    auto unknownBlockGif = gifScreen(16384, 16384, std::nullopt);
    unknownBlockGif.back() = '8';  // no block starts so: refused before the screen is made
    struct Case {
        std::vector<std::uint8_t> bytes;
        ImageFormat format;
        std::string message;
    };
    const std::vector<Case> cases = {
        {bmpWithPixelBytes(16384, 16384, 24, 0), ImageFormat::BMP,
         "Failed to decode BMP image: image data ends before the 16384x16384 image is filled"},
        {bmpWithPixelBytes(4, 4, 24, 0), ImageFormat::BMP,
         "Failed to decode BMP image: image data ends before the 4x4 image is filled"},
        {bmpWithPixelBytes(4, -4, 32, 63), ImageFormat::BMP,
         "Failed to decode BMP image: image data ends before the 4x4 image is filled"},
        {oddCompressionBmp, ImageFormat::BMP,
         "Failed to decode BMP image: image data ends before the 11x12648451 image is filled"},
        {oddDepthBmp, ImageFormat::BMP, "Failed to decode BMP image: bad bpp"},
        {cutBmp, ImageFormat::BMP,
         "Failed to decode BMP image: image data ends before the 67x2687226 image is filled"},
        {cutPsd, ImageFormat::PSD, "Failed to decode PSD image: truncated file"},
        {psdWithDataBytes(16384, 16384, 0, 0, 0), ImageFormat::PSD, "Failed to decode PSD image: wrong channel count"},
        {gifScreen(16384, 16384, GifImage{16384, 16384, {}}), ImageFormat::GIF,
         "Failed to decode GIF image: image data ends before the 16384x16384 image is filled"},
        {gifScreen(4, 4, GifImage{4, 4, {0x4C, 0x01}}), ImageFormat::GIF,
         "Failed to decode GIF image: image data ends before the 4x4 image is filled"},
        {gifScreen(4, 4, std::nullopt), ImageFormat::GIF, "Failed to decode GIF image: no image"},
        {unknownBlockGif, ImageFormat::GIF, "Failed to decode GIF image: unknown code"},
        {std::vector<std::uint8_t>(unknownBlockGif.begin(), unknownBlockGif.begin() + 11), ImageFormat::GIF,
         "Failed to decode GIF image: no image"},
        {psdWithDataBytes(16384, 16384, 3, 0, 0), ImageFormat::PSD,
         "Failed to decode PSD image: image data ends before the 16384x16384 image is filled"},
        {psdWithDataBytes(2, 2, 4, 0, 15), ImageFormat::PSD,
         "Failed to decode PSD image: image data ends before the 2x2 image is filled"},
        {psdWithDataBytes(16384, 16384, 3, 1, 16384 * 3 * 2 + 10), ImageFormat::PSD,
         "Failed to decode PSD image: image data ends before the 16384x16384 image is filled"},
        {pngHeaderOnly(16384, 16384), ImageFormat::PNG, "Failed to decode PNG image: no image data"},
        {greyPngWithRawRows(16384, 16384, std::vector<std::uint8_t>(100, 0)), ImageFormat::PNG,
         "Failed to decode PNG image: image data ends before the 16384x16384 image is filled"},
        {greyPngWithRawRows(4, 4, std::vector<std::uint8_t>(fourRows.begin(), fourRows.end() - 5)),
         ImageFormat::PNG, "Failed to decode PNG image: image data ends before the 4x4 image is filled"},
    };
    for (const Case& c : cases) EXPECT_EQ(refusalOf(c.bytes, c.format), c.message);

    // The independent decoder sees the short PNG the same way.
    const auto shortPng = greyPngWithRawRows(4, 4, std::vector<std::uint8_t>(fourRows.begin(), fourRows.end() - 5));
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, shortPng.data(), shortPng.size()));
    image.format = PNG_FORMAT_GRAY;
    std::vector<std::uint8_t> grey(PNG_IMAGE_SIZE(image));
    EXPECT_FALSE(png_image_finish_read(&image, nullptr, grey.data(), 0, nullptr));
    png_image_free(&image);

    // Exactly enough data decodes.
    EXPECT_EQ(decodeImage(bmpWithPixelBytes(4, 4, 24, 48), ImageFormat::BMP).size(), 16u);
    EXPECT_EQ(decodeImage(bmpWithPixelBytes(4, -4, 32, 64), ImageFormat::BMP).size(), 16u);
    EXPECT_EQ(decodeImage(psdWithDataBytes(2, 2, 4, 0, 16), ImageFormat::PSD).size(), 4u);
    EXPECT_EQ(decodeImage(greyPngWithRawRows(4, 4, fourRows), ImageFormat::PNG).size(), 16u);

    // A first image smaller than a small screen is a valid GIF: the screen
    // it leaves uncovered stays transparent.
    const ImageFixture partial = gifWithTransparency();
    std::vector<std::uint8_t> smallScreen = partial.bytes;
    smallScreen[6] = smallScreen[8] = 4;  // a 4 x 4 screen under the 3 x 2 image
    const Bitmap decoded = decodeImage(smallScreen, ImageFormat::GIF);
    ASSERT_EQ(decoded.width(), 4);
    ASSERT_EQ(decoded.height(), 4);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            const Rgba expected = x < 3 && y < 2 ? partial.pixels[static_cast<std::size_t>(y * 3 + x)] : 0u;
            EXPECT_EQ(decoded.get(x, y), expected) << x << "," << y;
        }
    }
}

// PSD colours with partial alpha are stored matted against white; decoding
// takes the white back out, and a colour darker than its matte allows (only
// a damaged file has one) comes out clamped, never as an out-of-range value.
TEST(ImageDecoderTest, PsdColoursWithPartialAlphaAreUnmattedAndClamped) {
    struct Case {
        std::uint8_t red, green, blue, alpha;
        Rgba expected;
    };
    const std::vector<Case> cases = {
        {200, 255, 128, 128, packRgba(145, 255, 1, 128)},
        {0, 10, 255, 10, packRgba(0, 0, 255, 10)},
        {7, 8, 9, 255, packRgba(7, 8, 9, 255)},
        {7, 8, 9, 0, packRgba(7, 8, 9, 0)},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> psd = psdWithDataBytes(1, 1, 4, 0, 0);
        psd.insert(psd.end(), {c.red, c.green, c.blue, c.alpha});
        EXPECT_EQ(decodeImage(psd, ImageFormat::PSD).get(0), c.expected) << int(c.alpha);
    }
}
