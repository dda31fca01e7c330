// The PNG encoder's two ways through a picture: frames in one deflate call,
// and large pictures (backgrounds) in strips through a streaming deflate.

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/image/ImageCodec.h"
#include "platform/image/PngEncoding.h"
#include "support/PngDecoders.h"

using namespace ziredoro::platform;
using namespace ziredoro::platform::image;

namespace {

// Every kind of alpha and colour in no order: noisy to the encoder.
Bitmap noise(int width, int height, std::uint32_t seed) {
    Bitmap b(width, height);
    for (Rgba& p : b.pixels()) {
        seed = seed * 1103515245u + 12345u;
        p = seed ^ (seed >> 13);
    }
    return b;
}

// A shaded figure with half-transparent stripes on a transparent surround:
// smooth to the encoder.
Bitmap shaded(int width, int height) {
    Bitmap b(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int dx = 2 * x - width, dy = 2 * y - height;
            if (dx * dx + dy * dy > width * height) continue;
            b.set(x, y, packRgba(40 + x % 160, 20 + y % 200, 90 + (x + y) % 64, y % 9 == 0 ? 100 : 255));
        }
    }
    return b;
}

// Partial alpha stored premultiplied: the encoder converts every row.
Bitmap premultiplied(int width, int height) {
    Bitmap b(width, height, true);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int a = (x * 37 + y * 11) % 256;
            b.set(x, y, packRgba(a * ((x + 3) % 5) / 4, a * (y % 3) / 2, a / 3, a));
        }
    }
    return b;
}

std::uint32_t crcOf(const std::vector<std::uint8_t>& bytes) {
    return static_cast<std::uint32_t>(crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
}

}  // namespace

// Frames keep the bytes they were written with before large pictures got
// their own way: the sizes and CRC-32s below were recorded from that encoder.
TEST(PngEncoderPathsTest, FramesAreWrittenByteForByteAsRecorded) {
    struct Case {
        std::string name;
        std::function<Bitmap()> picture;
        PngEncoding encoding;
        std::size_t size;
        std::uint32_t crc;
    };
    const std::vector<Case> cases = {
        {"noise 96x128, default", [] { return noise(96, 128, 5); }, DEFAULT_PNG_ENCODING, 49348, 370998393u},
        {"shaded 96x128, default", [] { return shaded(96, 128); }, DEFAULT_PNG_ENCODING, 1612, 2531774991u},
        {"shaded 144x150, default", [] { return shaded(144, 150); }, DEFAULT_PNG_ENCODING, 2589, 3801115777u},
        {"premultiplied 61x33, default", [] { return premultiplied(61, 33); }, DEFAULT_PNG_ENCODING, 2267,
         2647575683u},
        {"width 1, default", [] { return shaded(1, 300); }, DEFAULT_PNG_ENCODING, 150, 2649452598u},
        {"noise 1024x400, several chunks", [] { return noise(1024, 400, 9); }, DEFAULT_PNG_ENCODING, 1639005,
         2310877965u},
        {"shaded 800x600, default", [] { return shaded(800, 600); }, DEFAULT_PNG_ENCODING, 31483, 2536835349u},
        // Just below the size from which pictures are compressed in strips.
        {"shaded 2896x2896, default", [] { return shaded(2896, 2896); }, DEFAULT_PNG_ENCODING, 425321, 1803829677u},
        {"shaded 96x128, stored", [] { return shaded(96, 128); }, {PngRowFilter::None, 0, 0}, 49348, 2008993261u},
        {"shaded 96x128, up 6", [] { return shaded(96, 128); }, {PngRowFilter::Up, 6, 6}, 1841, 4001369452u},
        {"noise 64x64, average 9/2", [] { return noise(64, 64, 3); }, {PngRowFilter::Average, 9, 2}, 16516, 1665253701u},
        {"shaded 96x128, paeth 12", [] { return shaded(96, 128); }, {PngRowFilter::Paeth, 12, 12}, 1384, 2063378656u},
        {"shaded 96x128, adaptive", [] { return shaded(96, 128); }, {PngRowFilter::Adaptive, 4, 1}, 1497, 3265888429u},
        {"premultiplied 61x33, adaptive", [] { return premultiplied(61, 33); }, {PngRowFilter::Adaptive, 4, 1}, 2151,
         3878096938u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> png = encodePng(c.picture(), c.encoding);
        EXPECT_EQ(png.size(), c.size);
        EXPECT_EQ(crcOf(png), c.crc);
    }
}
