#include "dededidid/sprite/parsers/PhotoAlbum.h"

#include <algorithm>
#include <cstdio>
#include <functional>

#include "common/util/PathUtil.h"
#include "common/util/Time.h"
#include "common/util/Utf16.h"
#include "dededidid/common/util/DededididDate.h"
#include "dededidid/sprite/parsers/ReaderSupport.h"
#include "platform/image/ImageCodec.h"

namespace ziredoro::dededidid::sprite::parsers {

using io::bytes::ByteStreamReader;
using io::bytes::ByteStreamReaderEx;
using platform::Bitmap;

namespace {

// Photos are small: any side of this size or more is refused.
constexpr std::int64_t MAX_SIDE_EXCLUSIVE = 501;

std::int32_t identityHash(const void* p) {
    const auto h = static_cast<std::uint64_t>(std::hash<const void*>{}(p));
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(h ^ (h >> 32)));
}

std::string hex(std::uint32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%x", value);
    return buffer;
}

// The hash of a text as its UTF-16 units would give it: h = 31 * h + unit.
std::uint32_t textHash(const std::string& text) {
    std::uint32_t h = 0;
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        i += ::ziredoro::common::util::decodeUtf8(text, i, cp);
        if (cp > 0xFFFF) {
            const char32_t v = cp - 0x10000;
            h = 31u * h + static_cast<std::uint32_t>(0xD800 + (v >> 10));
            h = 31u * h + static_cast<std::uint32_t>(0xDC00 + (v & 0x3FF));
        } else {
            h = 31u * h + static_cast<std::uint32_t>(cp);
        }
    }
    return h;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A two-character base-16 number: two digits, or a sign and one digit.
std::int32_t parseHexPair(char a, char b) {
    const int low = hexDigit(b);
    if (low < 0) throw NumberFormatException();
    if (a == '+') return low;
    if (a == '-') return -low;
    const int high = hexDigit(a);
    if (high < 0) throw NumberFormatException();
    return high * 16 + low;
}

void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// A size field: read as unsigned, so a value of 2^31 or more can never pass
// as a negative dimension.
std::int64_t readSize(ByteStreamReaderEx& cursor, std::int32_t index, const char* field) {
    const std::int64_t value = cursor.uInt32();
    if (value >= MAX_SIDE_EXCLUSIVE) {
        throw SpriteParserException("Photo[" + std::to_string(index) + "] " + field + " is too great at " +
                                    std::to_string(value));
    }
    return value;
}

struct PhotoHeader {
    std::string dateText;
    std::int32_t storedWidth;
    std::int32_t photoHeight;
    std::int32_t trueWidth;
};

PhotoHeader readPhotoHeader(ByteStreamReaderEx& cursor, std::int32_t index) {
    PhotoHeader header;
    header.dateText = cursor.sfcString();
    header.storedWidth = static_cast<std::int32_t>(readSize(cursor, index, "width"));
    header.photoHeight = static_cast<std::int32_t>(readSize(cursor, index, "height"));
    header.trueWidth = static_cast<std::int32_t>(readSize(cursor, index, "true width"));
    return header;
}

// Pixel bytes stored in row r. Albums of several photos do not store the last
// two bytes of each photo's top row.
std::int32_t storedInRow(const PhotoHeader& h, bool isMulti, std::int32_t r) {
    if (isMulti && r == h.photoHeight - 1) return h.storedWidth >= 2 ? h.storedWidth - 2 : 0;
    return h.storedWidth;
}

std::int64_t storedBytes(const PhotoHeader& h, bool isMulti) {
    if (h.photoHeight <= 0) return 0;
    return std::int64_t{h.storedWidth} * (h.photoHeight - 1) + storedInRow(h, isMulti, h.photoHeight - 1);
}

// The optional text after a photo's pixels, and in a multi-photo album the
// separator byte after it.
std::string readPhotoTrailer(ByteStreamReaderEx& cursor, bool isMulti) {
    std::string trailingText;
    if (cursor.position() + 1 <= cursor.size() && cursor.peakUInt8() == 0) trailingText = cursor.sfcString();
    if (isMulti && cursor.position() + 1 <= cursor.size() && cursor.peakUInt8() == 0) cursor.skip(1);
    return trailingText;
}

// Walks every photo's header and checks that its pixel rows are present and
// that all bitmaps together stay within the per-file pixel budget, before
// any bitmap is made. A photo may be wider than its stored rows (the extra
// columns stay transparent), so a few header bytes can stand for a large
// bitmap: without this walk a small album could take gigabytes. The cursor
// is put back where it was; a failure is the one reading would raise.
void checkPhotos(ByteStreamReaderEx& cursor, std::int32_t photoCount, bool isMulti) {
    const std::int64_t start = cursor.position();
    std::int64_t albumPixels = 0;
    for (std::int32_t i = 0; i < photoCount; ++i) {
        const PhotoHeader header = readPhotoHeader(cursor, i);
        albumPixels = addFramePixels(albumPixels, header.trueWidth, header.photoHeight);
        checkFilePixels(albumPixels);
        const std::int64_t bytes = storedBytes(header, isMulti);
        requireBytes(cursor, bytes);
        cursor.setPosition(cursor.position() + bytes);
        readPhotoTrailer(cursor, isMulti);
    }
    cursor.setPosition(start);
}

AlbumPhotoPtr readPhoto(ByteStreamReaderEx& cursor, std::int32_t index, bool isMulti, const FramePalette& colors) {
    PhotoHeader header = readPhotoHeader(cursor, index);
    // Columns at and beyond the stored width were never in the file: they
    // are transparent. Columns beyond the true width are read and dropped.
    // The bitmap starts unset, so each row is written to its end.
    Bitmap bitmap = Bitmap::unset(header.trueWidth, header.photoHeight, false);
    const util::Rgba* const table = colors.flat();
    for (std::int32_t r = 0; r < header.photoHeight; ++r) {
        const std::int32_t stored = storedInRow(header, isMulti, r);
        const std::uint8_t* const in = readBytes(cursor, stored).data();
        const std::int32_t y = header.photoHeight - 1 - r;
        const std::int32_t n = header.trueWidth < stored ? header.trueWidth : stored;
        util::Rgba* const out =
            bitmap.pixels().data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(header.trueWidth);
        if (table) {
            for (std::int32_t x = 0; x < n; ++x) out[x] = table[in[x]];
        } else {
            for (std::int32_t x = 0; x < n; ++x) out[x] = colors.colorOf(in[x]);
        }
        std::fill(out + n, out + header.trueWidth, util::Rgba{0});
    }
    std::string trailingText = readPhotoTrailer(cursor, isMulti);
    return std::make_shared<const AlbumPhoto>(std::move(bitmap), std::move(header.dateText), std::move(trailingText));
}

}  // namespace

// --- AlbumPhoto -----------------------------------------------------------------

AlbumPhoto::AlbumPhoto(Bitmap bitmap, std::string dateText, std::string trailingText)
    : bitmap_(std::move(bitmap)), dateText_(std::move(dateText)), trailingText_(std::move(trailingText)) {}

std::optional<double> AlbumPhoto::unixTime() const {
    std::call_once(unixOnce_, [this] {
        const auto date = ::ziredoro::dededidid::common::util::dededididDateToComponents(dateText_);
        unixTime_ = date ? std::optional<double>(::ziredoro::common::util::toUnixTime(*date)) : std::nullopt;
    });
    return unixTime_;
}

const std::vector<std::uint8_t>& AlbumPhoto::pngBytes() const {
    std::call_once(pngOnce_, [this] { pngBytes_ = platform::image::encodePng(bitmap_); });
    return pngBytes_;
}

std::string AlbumPhoto::toString() const {
    return "AlbumPhoto@" + hex(static_cast<std::uint32_t>(hashCode()));
}

std::int32_t AlbumPhoto::hashCode() const { return identityHash(this); }

// --- PhotoAlbum -----------------------------------------------------------------

PhotoAlbum::PhotoAlbum(std::vector<AlbumPhotoPtr> photos, std::optional<std::string> moniker)
    : photos_(std::move(photos)), moniker_(std::move(moniker)) {}

bool PhotoAlbum::operator==(const PhotoAlbum& other) const {
    if (this == &other) return true;
    return photos_ == other.photos_ && moniker_ == other.moniker_;  // photos by identity
}

std::int32_t PhotoAlbum::hashCode() const {
    std::uint32_t h = 1;
    for (const AlbumPhotoPtr& photo : photos_) {
        h = 31u * h + (photo ? static_cast<std::uint32_t>(photo->hashCode()) : 0u);
    }
    return static_cast<std::int32_t>(h * 31u + (moniker_ ? textHash(*moniker_) : 0u));
}

std::string PhotoAlbum::toString() const {
    std::string text = "PhotoAlbum(photos=[";
    for (std::size_t i = 0; i < photos_.size(); ++i) {
        if (i > 0) text += ", ";
        text += photos_[i] ? photos_[i]->toString() : "null";
    }
    return text + "], moniker=" + moniker_.value_or("null") + ")";
}

std::optional<std::string> PhotoAlbum::dededididHexMonikerToToken(const std::optional<std::string>& text) {
    if (!text || ::ziredoro::common::util::utf16Length(*text) != 8) return std::nullopt;
    // Eight units that are not eight ASCII characters hold a character no
    // base-16 pair can contain.
    if (text->size() != 8) throw NumberFormatException();
    std::string token;
    for (int pair = 3; pair >= 0; --pair) {
        const std::int32_t code = parseHexPair((*text)[2 * pair], (*text)[2 * pair + 1]);
        appendUtf8(token, static_cast<std::uint32_t>(code) & 0xFFFFu);
    }
    return token;
}

// --- reader -----------------------------------------------------------------------

const util::ColorPalettePtr& palette() { return util::ColorPalette::C1OpaqueBlack(); }

PhotoAlbum readPhotoAlbum(ByteStreamReaderEx& cursor, const std::optional<std::string>& fileName,
                          std::int32_t progressInterval, const ProgressCallback& progress,
                          const util::ColorPalettePtr& albumPalette) {
    std::optional<std::string> moniker;
    if (fileName) {
        moniker = PhotoAlbum::dededididHexMonikerToToken(
            ::ziredoro::common::util::PathUtil::host().getFileNameWithoutExtension(*fileName));
    }
    const std::int32_t photoCount = cursor.uInt16();
    if (progress) progress(0, photoCount);
    const bool isMulti = photoCount >= 2;
    const std::int32_t interval = progressInterval < 1 ? 1 : progressInterval;
    const FramePalette colors(albumPalette ? albumPalette : palette(), 256);

    checkPhotos(cursor, photoCount, isMulti);
    std::vector<AlbumPhotoPtr> photos;
    photos.reserve(static_cast<std::size_t>(photoCount));
    for (std::int32_t i = 0; i < photoCount; ++i) {
        photos.push_back(readPhoto(cursor, i, isMulti, colors));
        if (i % interval == 0 && progress) progress(i, photoCount);
    }
    return PhotoAlbum(std::move(photos), std::move(moniker));
}

std::optional<PhotoAlbum> parsePhotoAlbumInternal(const std::shared_ptr<ByteStreamReader>& stream,
                                                  std::int32_t progressInterval, const ProgressCallback& progress,
                                                  const util::ColorPalettePtr& albumPalette) {
    if (!stream) throw SpriteParserException("Cannot read photo album without a byte stream");
    return stream->readAtCurrentPositionReturning([&](ByteStreamReaderEx& cursor) {
        return readPhotoAlbum(cursor, std::nullopt, progressInterval, progress, albumPalette);
    });
}

}  // namespace ziredoro::dededidid::sprite::parsers
