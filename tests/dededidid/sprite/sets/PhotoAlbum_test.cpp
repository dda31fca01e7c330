/*
 * Tests for reading a photo album from bytes: a u16 photo count followed by photos that carry date
 * text, three sizes, palette-index pixel bytes stored bottom row first, and trailing text. The
 * readAlbum helper runs readPhotoAlbum at a stream's current position and also returns where the
 * cursor stopped, so each test can check both the decoded photos and how many bytes the read
 * consumed. The cases cover pixel layout, the width quirks, size limits, progress callbacks, date
 * parsing and PNG output, equality and hashing, hex moniker decoding, and truncated or corrupted
 * input.
 */
#include <gtest/gtest.h>

#include <random>

#include "dededidid/sprite/parsers/PhotoAlbum.h"
#include "dededidid/sprite/sets/SetTestUtil.h"

using namespace ziredoro::test::sets;
using ziredoro::test::ByteBuilder;
using ziredoro::dededidid::sprite::parsers::parsePhotoAlbumInternal;
using ziredoro::dededidid::sprite::parsers::PhotoAlbum;
using ziredoro::dededidid::sprite::parsers::readPhotoAlbum;
using ziredoro::dededidid::sprite::util::ColorPalette;
using ziredoro::io::bytes::ByteStreamReaderEx;
using ziredoro::platform::Bitmap;
using ziredoro::platform::Rgba;

namespace {

// Keeps the cursor position next to the album so a test can tell whether the read stopped exactly
// at the end of the bytes or left some of them unread.
struct Read {
    PhotoAlbum album;
    std::int64_t position;  // the cursor after the album
};

// The default interval of 1 and the empty callback are used by every test except the progress
// test.
Read readAlbum(const Bytes& bytes, std::int32_t interval = 1,
               const ziredoro::dededidid::sprite::parsers::ProgressCallback& progress = {}) {
    auto stream = streamOf(bytes);
    return stream->readAtCurrentPositionReturning([&](ByteStreamReaderEx& cursor) {
        // Passes no value as the second argument, and NoPhotos expects such an album to have no
        // moniker.
        PhotoAlbum album = readPhotoAlbum(cursor, std::nullopt, interval, progress);
        return Read{std::move(album), cursor.position()};
    });
}

// Copies the pixels in the bitmap's own order, with the top row first, so EXPECT_EQ can compare a
// whole image and print it when the check fails.
std::vector<Rgba> pixels(const Bitmap& b) { return {b.pixels().begin(), b.pixels().end()}; }

const Rgba T = 0;  // a pixel never read

}  // namespace

TEST(PhotoAlbum, NoPhotos) {
    // The u16 count of zero is the entire input.
    const Read r = readAlbum(ByteBuilder().u16(0).build());
    EXPECT_TRUE(r.album.photos().empty());
    EXPECT_FALSE(r.album.moniker().has_value());
}

TEST(PhotoAlbum, OnePhotoReadsEveryPixelBottomRowFirst) {
    const Bytes bytes = albumFile({{"12:00", 3, 2, 3, {1, 2, 3, 4, 5, 6}, {}}});
    // The bytes are laid out as three pixels per row over two rows. The first stored row, 1 2 3,
    // is the bottom row, so the bitmap's top row reads 4 5 6.
    const Read r = readAlbum(bytes);
    ASSERT_EQ(r.album.photos().size(), 1u);
    const auto& photo = *r.album.photos()[0];
    EXPECT_EQ(photo.dateText(), "12:00");
    EXPECT_EQ(photo.trailingText(), "");
    ASSERT_EQ(photo.bitmap().width(), 3);
    ASSERT_EQ(photo.bitmap().height(), 2);
    EXPECT_EQ(pixels(photo.bitmap()),
              (std::vector<Rgba>{c1Opaque(4), c1Opaque(5), c1Opaque(6), c1Opaque(1), c1Opaque(2), c1Opaque(3)}));
    // A position equal to the input size shows that the single photo's trailing text consumed the
    // rest of the file.
    EXPECT_EQ(r.position, static_cast<std::int64_t>(bytes.size()));
}

TEST(PhotoAlbum, SeveralPhotosLeaveTheLastTwoTopPixelsUnread) {
    // The first photo stores 4 of its 6 bytes, then the empty trailing text
    // and the separator. The second stores 1 byte of its single row of 3.
    const Bytes bytes = albumFile({{"a", 3, 2, 3, {1, 2, 3, 4}, {0, 0}}, {"b", 3, 1, 3, {7}, {}}});
    // The first photo is 3 by 2. The bottom row takes bytes 1 2 3 and the top row gets only byte
    // 4, leaving 6 − 4 = 2 pixels unread. A single-photo album stores all six bytes, as the test
    // above shows.
    const Read r = readAlbum(bytes);
    ASSERT_EQ(r.album.photos().size(), 2u);
    EXPECT_EQ(pixels(r.album.photos()[0]->bitmap()),
              (std::vector<Rgba>{c1Opaque(4), T, T, c1Opaque(1), c1Opaque(2), c1Opaque(3)}));
    EXPECT_EQ(r.album.photos()[1]->dateText(), "b");
    EXPECT_EQ(pixels(r.album.photos()[1]->bitmap()), (std::vector<Rgba>{c1Opaque(7), T, T}));
    EXPECT_EQ(r.position, static_cast<std::int64_t>(bytes.size()));

    // A stored width below 2 leaves the whole top row unread.
    const Read narrow = readAlbum(albumFile({{"a", 1, 2, 1, {9}, {}}, {"b", 1, 1, 1, {}, {}}}));
    // The bitmap lists the top row first, so the unread top pixel comes before the 9 that the
    // bottom row read. The second photo stores no bytes at all, since its only row is a top row of
    // width 1.
    EXPECT_EQ(pixels(narrow.album.photos()[0]->bitmap()), (std::vector<Rgba>{T, c1Opaque(9)}));
}

TEST(PhotoAlbum, TrailingTextAndSeparator) {
    // One photo: a 0 byte is the trailing text; a second 0 is not consumed.
    const Bytes single = albumFile({{"a", 1, 1, 1, {5}, {0, 0}}});
    // The position is one byte short of the file, because reading stopped at the first 0.
    EXPECT_EQ(readAlbum(single).position, static_cast<std::int64_t>(single.size()) - 1);

    // A non-zero byte after the pixels begins the next photo's date text.
    const Bytes joined = albumFile({{"a", 3, 1, 3, {5}, {}}, {"xy", 3, 1, 3, {6}, {}}});
    const Read r = readAlbum(joined);
    ASSERT_EQ(r.album.photos().size(), 2u);
    EXPECT_EQ(r.album.photos()[1]->dateText(), "xy");
    EXPECT_EQ(r.position, static_cast<std::int64_t>(joined.size()));
}

// The fields are date, stored width, height, true width, pixel bytes and trailing bytes. The
// bitmap takes the true width, while rows are read at the stored width.
TEST(PhotoAlbum, StoredWidthDifferentFromTrueWidth) {
    // Wider rows: the fourth byte of each row is dropped.
    const Read wide = readAlbum(albumFile({{"a", 4, 2, 3, {1, 2, 3, 99, 4, 5, 6, 99}, {}}}));
    EXPECT_EQ(pixels(wide.album.photos()[0]->bitmap()),
              (std::vector<Rgba>{c1Opaque(4), c1Opaque(5), c1Opaque(6), c1Opaque(1), c1Opaque(2), c1Opaque(3)}));
    // Equal widths, and a picture of no columns at all.
    const Read equal = readAlbum(albumFile({{"a", 2, 1, 2, {1, 2}, {}}}));
    EXPECT_EQ(pixels(equal.album.photos()[0]->bitmap()), (std::vector<Rgba>{c1Opaque(1), c1Opaque(2)}));
    // A true width of 0 gives a 0 by 3 bitmap, even though six stored bytes follow.
    const Read none = readAlbum(albumFile({{"a", 2, 3, 0, {1, 2, 3, 4, 5, 6}, {}}}));
    EXPECT_EQ(none.album.photos()[0]->bitmap().width(), 0);
    EXPECT_EQ(none.album.photos()[0]->bitmap().height(), 3);

    // Narrower rows: the columns from the stored width on stay transparent.
    const Read narrow = readAlbum(albumFile({{"a", 2, 1, 4, {1, 2}, {}}}));
    // A true width of 4 with a stored width of 2 fills only columns 0 and 1.
    EXPECT_EQ(pixels(narrow.album.photos()[0]->bitmap()), (std::vector<Rgba>{c1Opaque(1), c1Opaque(2), 0u, 0u}));
    // Photo "b" has a stored width of 0 and so reads no bytes. Its 1 by 500 bitmap keeps all 500
    // pixels at zero.
    const Read empty = readAlbum(albumFile({{"a", 1, 1, 1, {}, {}}, {"b", 0, 500, 1, {}, {}}}));
    const auto& tall = empty.album.photos()[1]->bitmap();
    EXPECT_EQ(tall.width(), 1);
    EXPECT_EQ(tall.height(), 500);
    EXPECT_EQ(pixels(tall), std::vector<Rgba>(500, 0u));
}

// Index 0 is mapped through the palette rather than left as zero.
TEST(PhotoAlbum, IndexZeroIsOpaqueBlack) {
    const Read r = readAlbum(albumFile({{"a", 1, 1, 1, {0}, {}}}));
    EXPECT_EQ(r.album.photos()[0]->bitmap().get(0, 0), ColorPalette::OPAQUE_BLACK);
}

TEST(PhotoAlbum, SizeLimits) {
    // 500 is accepted in each dimension, and anything from 501 up is refused.
    EXPECT_NO_THROW(readAlbum(albumFile({{"a", 500, 1, 500, Bytes(500, 3), {}}})));
    EXPECT_NO_THROW(readAlbum(albumFile({{"a", 1, 500, 1, Bytes(500, 3), {}}})));

    struct Case {
        std::uint32_t width, height, trueWidth;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {501, 1, 1, "SpriteParserException: Photo[0] width is too great at 501"},
        {1, 501, 1, "SpriteParserException: Photo[0] height is too great at 501"},
        {1, 1, 501, "SpriteParserException: Photo[0] true width is too great at 501"},
        {501, 501, 501, "SpriteParserException: Photo[0] width is too great at 501"},  // width first
        // Sizes are unsigned: no value turns into a negative dimension.
        {0x80000000u, 1, 1, "SpriteParserException: Photo[0] width is too great at 2147483648"},
        {1, 0xFFFFFFFFu, 1, "SpriteParserException: Photo[0] height is too great at 4294967295"},
        {1, 1, 0x80000001u, "SpriteParserException: Photo[0] true width is too great at 2147483649"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failure);
        // failureOf renders a thrown exception as its class name, a colon and a space, then the
        // message.
        EXPECT_EQ(failureOf([&] { readAlbum(albumFile({{"a", c.width, c.height, c.trueWidth, {1}, {}}})); }),
                  c.failure);
    }
    // The failing photo is named.
    EXPECT_EQ(failureOf([] { readAlbum(albumFile({{"a", 1, 1, 1, {}, {}}, {"b", 600, 1, 1, {}, {}}})); }),
              "SpriteParserException: Photo[1] width is too great at 600");
}

TEST(PhotoAlbum, ProgressAfterTheCountAndEveryIntervalPhoto) {
    const Bytes bytes = albumFile({{"a", 1, 1, 1, {}, {}}, {"b", 1, 1, 1, {}, {}}, {"c", 1, 1, 1, {}, {}}});
    struct Case {
        std::int32_t interval;
        std::vector<std::pair<int, int>> calls;
    };
    // The first call comes with index 0 after the count is read. Later calls come for each photo
    // index divisible by the interval: with an interval of 2 over three photos, those are indexes
    // 0 and 2.
    const std::vector<Case> cases = {
        {1, {{0, 3}, {0, 3}, {1, 3}, {2, 3}}},
        {2, {{0, 3}, {0, 3}, {2, 3}}},
        {0, {{0, 3}, {0, 3}, {1, 3}, {2, 3}}},  // below 1 counts as 1
        {-5, {{0, 3}, {0, 3}, {1, 3}, {2, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval);
        std::vector<std::pair<int, int>> calls;
        readAlbum(bytes, c.interval, [&](int i, int n) -> std::optional<bool> {
            calls.emplace_back(i, n);
            return false;  // answers are not looked at
        });
        EXPECT_EQ(calls, c.calls);
    }
    // Interval 0 with the default empty callback must not throw.
    EXPECT_NO_THROW(readAlbum(bytes, 0));  // no division by zero without a callback either
}

TEST(PhotoAlbum, ParseFromTheStreamsPositionLeavesItOpen) {
    auto stream = streamOf(ByteBuilder().u8(0xEE).bytes(albumFile({{"a", 1, 1, 1, {5}, {}}})).build());
    // Skips the 0xEE byte, so the album starts at the stream's current position rather than at
    // offset 0.
    stream->readAtCurrentPosition([](ByteStreamReaderEx& cursor) { cursor.skip(1); });
    // Returns an optional album and does not close the stream it read from.
    const auto album = parsePhotoAlbumInternal(stream);
    ASSERT_TRUE(album.has_value());
    ASSERT_EQ(album->photos().size(), 1u);
    EXPECT_EQ(album->photos()[0]->bitmap().get(0, 0), c1Opaque(5));
    EXPECT_FALSE(stream->closed());
}

TEST(PhotoAlbum, DatesAndPng) {
    // The first photo's date text has a form that unixTime parses. "not a date" gives an empty
    // optional instead of a failure.
    const Read r = readAlbum(albumFile({{"14:32 Monday, 5 March, 2001", 2, 2, 2, {1, 2}, {0, 0}},
                                        {"not a date", 2, 1, 2, {}, {}}}));
    const auto& dated = *r.album.photos()[0];
    ASSERT_TRUE(dated.unixTime().has_value());
    // 2001-03-05 is 11386 days after 1970-01-01; the zone moves it by at most 14 hours.
    EXPECT_NEAR(*dated.unixTime(), 11386.0 * 86400 + 14 * 3600 + 32 * 60, 14 * 3600);
    EXPECT_FALSE(r.album.photos()[1]->unixTime().has_value());

    const auto& png = dated.pngBytes();
    ASSERT_GT(png.size(), 8u);
    // These are the eight bytes of the standard PNG file signature.
    EXPECT_EQ(Bytes(png.begin(), png.begin() + 8), (Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}));
    EXPECT_EQ(&dated.pngBytes(), &png);  // computed once
}

TEST(PhotoAlbum, EqualityIsByPhotoIdentity) {
    const Bytes bytes = albumFile({{"a", 1, 1, 1, {5}, {}}});
    const PhotoAlbum first = readAlbum(bytes).album;
    const PhotoAlbum second = readAlbum(bytes).album;
    // Two reads of the same bytes produce distinct photo objects, so the albums compare unequal
    // even though their contents match.
    EXPECT_FALSE(first == second);
    EXPECT_TRUE(first == first);
    // An album rebuilt from the same photo pointers compares equal.
    EXPECT_EQ(first, PhotoAlbum(first.photos(), std::nullopt));

    const PhotoAlbum emptyA({}, std::nullopt);
    const PhotoAlbum emptyB({}, std::nullopt);
    EXPECT_EQ(emptyA, emptyB);
    EXPECT_EQ(emptyA.hashCode(), 31);
    EXPECT_EQ(emptyA.toString(), "PhotoAlbum(photos=[], moniker=null)");
    EXPECT_FALSE(emptyA == PhotoAlbum({}, std::string("DCBA")));
    // The moniker "A" adds 65, its character code, to the 31 of an empty album without a moniker.
    EXPECT_EQ(PhotoAlbum({}, std::string("A")).hashCode(), 31 + 65);
    EXPECT_EQ(first.toString(), "PhotoAlbum(photos=[" + first.photos()[0]->toString() + "], moniker=null)");
    EXPECT_EQ(first.photos()[0]->toString().rfind("AlbumPhoto@", 0), 0u);
}

TEST(PhotoAlbum, HexMonikerToToken) {
    struct Case {
        std::optional<std::string> text;
        std::optional<std::string> token;
    };
    // Only eight hexadecimal characters give a token. The four decoded bytes come out in reverse
    // order, so 41 42 43 44 becomes "DCBA". Lowercase digits are accepted, and any other length
    // gives an empty optional.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt},
        {"4142434", std::nullopt},
        {"414243444", std::nullopt},
        {"", std::nullopt},
        {"41424344", "DCBA"},
        {"6162636a", "jcba"},
        {"2B30", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.value_or("<none>"));
        EXPECT_EQ(PhotoAlbum::dededididHexMonikerToToken(c.text), c.token);
    }
    // A string of the right length with a non-hex character throws rather than returning empty.
    EXPECT_EQ(failureOf([] { PhotoAlbum::dededididHexMonikerToToken(std::string("4142434G")); }),
              "NumberFormatException: ");
    // Eight characters, one of them not ASCII: not a base-16 pair either.
    EXPECT_EQ(failureOf([] { PhotoAlbum::dededididHexMonikerToToken(std::string("414243\xC3\xA9" "4")); }),
              "NumberFormatException: ");
}

// Every cut of an album fails as the byte stream does; corrupted copies end
// in an album or in one of the documented failures, never in a crash.
TEST(PhotoAlbum, TruncatedAndCorruptedAlbums) {
    const Bytes full = albumFile({{"14:32 Monday, 5 March, 2001", 3, 2, 3, {1, 2, 3, 4}, {0, 0}},
                                  {"x", 2, 2, 2, {5, 6}, {}}});
    EXPECT_NO_THROW(readAlbum(full));
    // Every proper prefix of the album, including the empty one, must end in
    // NotEnoughBytesException.
    for (std::size_t length = 0; length < full.size(); ++length) {
        SCOPED_TRACE(length);
        const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(length));
        const std::string failure = failureOf([&] { readAlbum(cut); });
        EXPECT_EQ(failure.rfind("NotEnoughBytesException: ", 0), 0u) << failure;
    }

    // The fixed seed makes the 500 corrupted copies the same on every run.
    std::mt19937 random(77u);
    int refused = 0;
    for (int round = 0; round < 500; ++round) {
        Bytes copy = full;
        // Each copy overwrites 1 to 4 random positions with random bytes, so a position may be hit
        // twice or keep its old value.
        const int flips = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < flips; ++i) copy[random() % copy.size()] = static_cast<std::uint8_t>(random());
        try {
            const Read r = readAlbum(copy);
            for (const auto& photo : r.album.photos()) {
                EXPECT_LE(photo->bitmap().width(), 500);
                EXPECT_LE(photo->bitmap().height(), 500);
            }
        } catch (const ziredoro::Exception& e) {
            const std::string name = e.className();
            EXPECT_TRUE(name == "NotEnoughBytesException" || name == "SpriteParserException") << name;
            ++refused;
        }
    }
    // At least one refusal shows that the catch branch's class check actually ran.
    EXPECT_GT(refused, 0);
}
