// The PNG encoder's two ways through a picture: frames in one deflate call,
// and large pictures (backgrounds) in strips through a streaming deflate.

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <oneapi/tbb/task_arena.h>

#include "common/exceptions/IOException.h"
#include "platform/Bitmap.h"
#include "platform/image/ImageCodec.h"
#include "platform/image/PngEncoding.h"
#include "platform/image/PngSinks.h"
#include "support/Files.h"
#include "support/PngDecoders.h"
#include "support/RunProcess.h"

using namespace ziredoro::platform;
using namespace ziredoro::platform::image;
using ziredoro::test::CollectingSink;
using ziredoro::test::FailingSink;
using ziredoro::test::expectPngDecodesTo;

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

// Rows of noise that repeat every `period` rows: deflate finds its matches
// `period` rows back, across the ends of strips.
Bitmap repeatingNoise(int width, int height, int period) {
    const Bitmap rows = noise(width, period, 6);
    Bitmap b(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) b.set(x, y, rows.get(x, y % period));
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

namespace {

// Pictures for the strips: with every picture cut into strips (a threshold
// of 0), these cover a strip of a few pixels, strips of many rows, rows cut
// into several strips, and bitmaps whose rows must be converted. Beyond
// deflate's window (32 KiB of filtered bytes) each strip is primed with the
// window before it, which starts anywhere in a row.
struct Picture {
    std::string name;
    Bitmap bitmap;
};

std::vector<Picture> stripPictures() {
    return {
        {"1x1", noise(1, 1, 1)},
        {"width 1", shaded(1, 300)},
        {"noise 1x9000, strips primed from every byte of a pixel", noise(1, 9000, 8)},
        {"noise 513x3, rows wider than a strip", noise(513, 3, 2)},
        {"shaded 101x77", shaded(101, 77)},
        {"noise 300x200, beyond the window", noise(300, 200, 4)},
        {"noise 300x200 repeating every 3 rows", repeatingNoise(300, 200, 3)},
        {"shaded 4096x40, rows wider than a strip", shaded(4096, 40)},
        {"premultiplied 61x33", premultiplied(61, 33)},
        {"premultiplied 700x40, rows wider than a strip", premultiplied(700, 40)},
        {"transparent 33x20", Bitmap(33, 20)},
    };
}

// Every rule and level range, each with every picture in strips.
std::vector<PngEncoding> stripEncodings() {
    std::vector<PngEncoding> encodings = {
        DEFAULT_PNG_ENCODING,
        {PngRowFilter::None, 0, 0},
        {PngRowFilter::Sub, 1, 9},
        {PngRowFilter::Up, 6, 6},
        {PngRowFilter::Average, 9, 2},
        {PngRowFilter::Paeth, 12, 12},
        {PngRowFilter::Adaptive, 4, 1},
    };
    for (PngEncoding& e : encodings) e.stripsAbove = 0;
    return encodings;
}

std::string describe(const PngEncoding& e) {
    return "filter " + std::to_string(static_cast<int>(e.filter)) + ", levels " + std::to_string(e.level) + "/" +
           std::to_string(e.noisyLevel);
}

}  // namespace

TEST(PngEncoderPathsTest, StripsDecodeToTheExactPixelsWithLibpngAndStb) {
    for (const Picture& picture : stripPictures()) {
        for (const PngEncoding& encoding : stripEncodings()) {
            SCOPED_TRACE(picture.name + ", " + describe(encoding));
            expectPngDecodesTo(encodePng(picture.bitmap, encoding), picture.bitmap);
        }
    }
}

TEST(PngEncoderPathsTest, PngcheckFindsNoErrorInFilesWrittenInStrips) {
    ziredoro::test::TempDir folder;
    std::vector<std::string> files;
    for (const Picture& picture : stripPictures()) {
        for (const PngEncoding& encoding : {stripEncodings()[0], stripEncodings()[6]}) {
            const std::string path = folder / ("picture-" + std::to_string(files.size()) + ".png");
            ziredoro::test::writeBytes(path, encodePng(picture.bitmap, encoding));
            files.push_back(path);
        }
    }
    const ziredoro::test::ProcessResult result = ziredoro::test::pngcheck(files);
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    for (const std::string& file : files) EXPECT_NE(result.out.find("OK: " + file), std::string::npos) << result.out;
}

namespace {

// A picture large enough that several strips fit in a quarter of it, so as
// many run at once as there are threads.
const Bitmap& largePicture() {
    static const Bitmap picture = [] {
        Bitmap b = shaded(1536, 1536);
        const Bitmap speckles = noise(1536, 64, 11);
        for (int y = 0; y < 1536; y += 3) {
            for (int x = y % 5; x < 1536; x += 7) b.set(x, y, speckles.get(x, y % 64));
        }
        return b;
    }();
    return picture;
}

PngEncoding inStrips(PngEncoding encoding) {
    encoding.stripsAbove = 0;
    return encoding;
}

}  // namespace

// Strips run at once on as many threads as there are; what they make must
// not depend on how many there were, nor on which finished first.
TEST(PngEncoderPathsTest, StripsAreTheSameBytesOnAnyNumberOfThreadsAndThroughASink) {
    for (const PngEncoding& encoding : {inStrips(DEFAULT_PNG_ENCODING), inStrips({PngRowFilter::Adaptive, 6, 1})}) {
        SCOPED_TRACE(describe(encoding));
        tbb::task_arena one(1);
        tbb::task_arena four(4);
        tbb::task_arena three(3);
        const std::vector<std::uint8_t> alone = one.execute([&] { return encodePng(largePicture(), encoding); });
        const std::vector<std::uint8_t> together = four.execute([&] { return encodePng(largePicture(), encoding); });
        CollectingSink sink;
        three.execute([&] { encodePng(largePicture(), sink, encoding); });
        EXPECT_TRUE(alone == together) << "one thread: " << alone.size() << " bytes, four: " << together.size();
        EXPECT_TRUE(alone == sink.bytes) << "vector: " << alone.size() << " bytes, sink: " << sink.bytes.size();
        expectPngDecodesTo(together, largePicture());
    }
}

TEST(PngEncoderPathsTest, FailingWriteBetweenStripsStopsAndPassesTheSinkFailure) {
    const PngEncoding encoding = inStrips(DEFAULT_PNG_ENCODING);
    const std::size_t full = encodePng(largePicture(), encoding).size();
    tbb::task_arena four(4);
    for (std::size_t budget : {std::size_t{0}, std::size_t{40}, full / 3, full - 1}) {
        SCOPED_TRACE(budget);
        FailingSink sink(budget);
        try {
            four.execute([&] { encodePng(largePicture(), sink, encoding); });
            ADD_FAILURE() << "the failing write was not reported";
        } catch (const ziredoro::common::exceptions::IOWriteException& e) {
            EXPECT_EQ(e.message().value_or(""), "disk full");
        }
        EXPECT_LE(sink.written, budget);
    }
    // Nothing of the failed encodes is left behind: the next one succeeds.
    expectPngDecodesTo(encodePng(largePicture(), encoding), largePicture());
}

namespace {

// The filtered byte stream a PNG holds (each row's filter type byte, then
// its filtered bytes): its IDAT data joined and inflated.
std::vector<std::uint8_t> filteredStreamOf(const std::vector<std::uint8_t>& png, const Bitmap& picture) {
    const auto big32 = [&](std::size_t at) {
        return std::uint32_t{png[at]} << 24 | std::uint32_t{png[at + 1]} << 16 | std::uint32_t{png[at + 2]} << 8 |
               std::uint32_t{png[at + 3]};
    };
    std::vector<std::uint8_t> stream;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::size_t length = big32(at);
        if (std::string(png.begin() + static_cast<long>(at) + 4, png.begin() + static_cast<long>(at) + 8) == "IDAT") {
            stream.insert(stream.end(), png.begin() + static_cast<long>(at) + 8,
                          png.begin() + static_cast<long>(at + 8 + length));
        }
        at += 12 + length;
    }
    std::vector<std::uint8_t> filtered(static_cast<std::size_t>(picture.height()) *
                                       (static_cast<std::size_t>(picture.width()) * 4 + 1));
    uLongf size = filtered.size();
    EXPECT_EQ(uncompress(filtered.data(), &size, stream.data(), stream.size()), Z_OK);
    EXPECT_EQ(size, filtered.size());
    return filtered;
}

// Every strip's dictionary, by the strip's start in the filtered stream.
struct Dictionaries {
    std::mutex lock;
    std::map<std::size_t, std::vector<std::uint8_t>> byStart;
};

}  // namespace

// A strip's deflate is primed with the filtered bytes before it, and those
// must be the very bytes the picture filtered whole has there: zlib may leave
// the start of a dictionary unused, so a wrong byte there would change no
// output, only the matches a later picture finds. The window before a strip
// starts anywhere in a row, also inside its first pixel, where the bytes
// have no left neighbour and the next ones find theirs before the window.
TEST(PngEncoderPathsTest, EachStripIsPrimedWithTheBytesThePictureFilteredWholeHasBeforeIt) {
    struct Case {
        std::string name;
        Bitmap picture;
        std::vector<PngEncoding> encodings;  // all in strips
    };
    const std::vector<Case> cases = {
        {"noise 30x344", noise(30, 344, 12), stripEncodings()},
        {"shaded 49x225", shaded(49, 225), stripEncodings()},
        {"premultiplied 33x323", premultiplied(33, 323), stripEncodings()},
        // 33 x 16 cells of a background: a picture users meet, large enough
        // to take the strips with the default encoding.
        {"shaded 4224x2048", shaded(4224, 2048), {DEFAULT_PNG_ENCODING}},
    };
    // Strips whose window starts in a row's first pixel, by the byte it
    // starts at: all three must be met.
    std::set<std::size_t> firstPixelStarts;
    for (const Case& c : cases) {
        const std::size_t rowBytes = static_cast<std::size_t>(c.picture.width()) * 4 + 1;
        for (const PngEncoding& encoding : c.encodings) {
            SCOPED_TRACE(c.name + ", " + describe(encoding));
            PngEncoding whole = encoding;
            whole.stripsAbove = SIZE_MAX;
            const std::vector<std::uint8_t> filtered = filteredStreamOf(encodePng(c.picture, whole), c.picture);

            Dictionaries seen;
            setStripDictionaryObserverForTesting([&](std::size_t start, std::span<const std::uint8_t> dictionary) {
                const std::lock_guard<std::mutex> hold(seen.lock);
                seen.byStart[start].assign(dictionary.begin(), dictionary.end());
            });
            tbb::task_arena four(4);
            const std::vector<std::uint8_t> png = four.execute([&] { return encodePng(c.picture, encoding); });
            setStripDictionaryObserverForTesting({});

            ASSERT_GT(seen.byStart.size(), 2u) << "the picture was not cut into strips";
            EXPECT_TRUE(filteredStreamOf(png, c.picture) == filtered) << "the strips filtered other bytes";
            for (const auto& [start, dictionary] : seen.byStart) {
                ASSERT_LE(dictionary.size(), start);
                EXPECT_EQ(dictionary.size(), std::min<std::size_t>(start, 32768)) << "strip at " << start;
                const std::size_t from = start - dictionary.size();
                const std::size_t inRow = from % rowBytes;
                if (inRow >= 2 && inRow <= 4 && c.picture.width() > 1) firstPixelStarts.insert(inRow - 1);
                EXPECT_TRUE(std::equal(dictionary.begin(), dictionary.end(), filtered.begin() + static_cast<long>(from)))
                    << "the dictionary of the strip at " << start << " (from byte " << inRow << " of row "
                    << from / rowBytes << ") is not the filtered picture's";
            }
        }
    }
    EXPECT_EQ(firstPixelStarts, (std::set<std::size_t>{1, 2, 3}));
}
