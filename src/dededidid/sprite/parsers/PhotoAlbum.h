#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/exceptions/Exception.h"
#include "dededidid/sprite/parsers/SpriteFile.h"
#include "dededidid/sprite/util/ColorPalette.h"
#include "io/bytes/ByteStreamReader.h"
#include "platform/Bitmap.h"

// Photo albums: a read-only series of small 8-bit photos in the C1 colours,
// each with a date text. Integers are unsigned little-endian.
//
//   u16 photoCount, then per photo:
//     SFC string dateText
//     u32 storedWidth, u32 photoHeight, u32 trueWidth   (each below 501)
//     pixel rows, bottom row first, storedWidth bytes each; in an album of
//       two or more photos the last two bytes of the last (top) row are not
//       stored and those two pixels stay transparent
//     optional trailing SFC string: only when the next byte is 0 (empty text)
//     optional separator (albums of two or more photos): one 0 byte
//
// Columns from trueWidth on are read and dropped. A trueWidth above
// storedWidth leaves the columns from storedWidth on transparent (no byte of
// the file holds them). Every pixel read is opaque (index 0 is opaque black).
namespace ziredoro::dededidid::sprite::parsers {

// A text that is not a number of the expected base. No message.
ZIREDORO_EXCEPTION(NumberFormatException, ::ziredoro::Exception);

// One photo. Compared and hashed by identity; shared as AlbumPhotoPtr.
class AlbumPhoto {
public:
    AlbumPhoto(platform::Bitmap bitmap, std::string dateText, std::string trailingText);
    AlbumPhoto(const AlbumPhoto&) = delete;
    AlbumPhoto& operator=(const AlbumPhoto&) = delete;

    // trueWidth x photoHeight, not premultiplied; pixels never read are 0.
    const platform::Bitmap& bitmap() const { return bitmap_; }
    const std::string& dateText() const { return dateText_; }
    // The text read after the pixels; always empty.
    const std::string& trailingText() const { return trailingText_; }

    // Seconds since 1970 (local standard time) of the date text; absent when
    // the text does not parse. Computed once, on first use, from any thread;
    // a failure of the conversion is raised and the next call tries again.
    std::optional<double> unixTime() const;
    // The bitmap as PNG; computed once, on first use, from any thread. A
    // bitmap PNG cannot hold (a side of 0) fails with ImageEncodeException.
    const std::vector<std::uint8_t>& pngBytes() const;

    // "AlbumPhoto@<identity in hex>".
    std::string toString() const;
    std::int32_t hashCode() const;

private:
    platform::Bitmap bitmap_;
    std::string dateText_;
    std::string trailingText_;

    mutable std::once_flag unixOnce_;
    mutable std::optional<double> unixTime_;
    mutable std::once_flag pngOnce_;
    mutable std::vector<std::uint8_t> pngBytes_;
};
using AlbumPhotoPtr = std::shared_ptr<const AlbumPhoto>;

// An album: its photos in file order and an optional moniker token.
class PhotoAlbum {
public:
    PhotoAlbum(std::vector<AlbumPhotoPtr> photos, std::optional<std::string> moniker);

    const std::vector<AlbumPhotoPtr>& photos() const { return photos_; }
    const std::optional<std::string>& moniker() const { return moniker_; }

    // Same photo objects in the same order and the same moniker.
    bool operator==(const PhotoAlbum& other) const;
    // (31-based hash over the photos' identity hashes, starting at 1) * 31 +
    // the moniker's text hash (0 when absent), wrapping 32-bit.
    std::int32_t hashCode() const;
    // "PhotoAlbum(photos=[AlbumPhoto@..., ...], moniker=null)".
    std::string toString() const;

    // An 8-character text of four hexadecimal pairs to the four characters of
    // those codes in reverse order ("41424344" gives "DCBA"); no result for an
    // absent text or one not 8 characters (UTF-16 units) long. A pair that is
    // not a base-16 number (a sign and one digit counts, as "+F") throws
    // NumberFormatException; a negative code wraps to 16 bits.
    static std::optional<std::string> dededididHexMonikerToToken(const std::optional<std::string>& text);

private:
    std::vector<AlbumPhotoPtr> photos_;
    std::optional<std::string> moniker_;
};

// The palette album pixels decode through: ColorPalette::C1OpaqueBlack().
const util::ColorPalettePtr& palette();

// Reads an album from the cursor's position (the cursor ends after the last
// photo it consumed). fileName, when given, yields the moniker. Progress
// receives (0, photoCount) after the count and (i, photoCount) after photo i
// when i is a multiple of progressInterval (below 1 counts as 1); answers are
// not looked at. albumPalette absent means palette().
// Failures:
//   SpriteParserException "Photo[<i>] width is too great at <value>" (also
//     "height", "true width"): a size of 501 or more, read as unsigned
//   SpriteParserException "Sprite frames too large in total: <n> pixels;
//     Max: 268435456": the photos together hold more than MAX_FILE_PIXELS
//     (checked for the whole album before any bitmap is made)
//   NotEnoughBytesException: data ending inside a count, text, size or row.
PhotoAlbum readPhotoAlbum(io::bytes::ByteStreamReaderEx& cursor, const std::optional<std::string>& fileName,
                          std::int32_t progressInterval, const ProgressCallback& progress,
                          const util::ColorPalettePtr& albumPalette = nullptr);

// readPhotoAlbum() inside one block of the stream, from its current position,
// without a file name. Always an album or a failure; the stream stays open.
std::optional<PhotoAlbum> parsePhotoAlbumInternal(const std::shared_ptr<io::bytes::ByteStreamReader>& stream,
                                                  std::int32_t progressInterval = 1,
                                                  const ProgressCallback& progress = {},
                                                  const util::ColorPalettePtr& albumPalette = nullptr);

}  // namespace ziredoro::dededidid::sprite::parsers
