#include "dededidid/sprite/parsers/C16SpriteFile.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "dededidid/sprite/parsers/S16SpriteFile.h"

namespace ziredoro::dededidid::sprite::parsers {

using io::bytes::ByteStreamReader;
using io::bytes::ByteStreamReaderEx;
using platform::Bitmap;

C16SpriteFile::C16SpriteFile(std::shared_ptr<ByteStreamReader> stream, bool keepBlack,
                             std::optional<util::PaletteTransform> paletteTransform, std::int32_t progressInterval,
                             ProgressCallback progress)
    : StreamSpriteFile(util::SpriteType::C16, std::move(paletteTransform), progressInterval, std::move(progress),
                       std::move(stream), true),
      keepBlack_(keepBlack) {}

std::vector<SpriteFrameAsync> C16SpriteFile::initFrames() {
    const std::shared_ptr<ByteStreamReader> bytes = bytesBuffer();
    if (!bytes) throw SpriteParserException("Cannot init frames as byte buffer is already closed");
    return initC16Frames(bytes, keepBlack_, paletteTransform());
}

std::optional<std::int32_t> C16SpriteFile::countFromHeader(ByteStreamReader& bytes) {
    // The header is read from the cursor's position, and a probe whose read
    // fails leaves the cursor where that read stopped: put it back, so a
    // short file fails the same way whether or not its count was asked first.
    const std::optional<std::int64_t> before = bytes.position();
    const std::optional<std::int32_t> count = StreamSpriteFile::countFromHeader(bytes);
    if (!count && before && !bytes.closed()) {
        try {
            bytes.readAtCurrentPosition([&](ByteStreamReaderEx& cursor) { cursor.setPosition(*before); });
        } catch (const ::ziredoro::Exception&) {
            // Closed meanwhile: nothing is read from it any more.
        }
    }
    return count;
}

bool C16SpriteFile::close() {
    std::shared_ptr<ByteStreamReader> bytes = bytesBuffer();
    if (!hasCachedCount() && bytes) {
        // Keep the count answerable after the bytes are gone; a failure here
        // only means it stays unknown. The cursor is not put back here.
        try {
            const std::optional<std::int32_t> count = StreamSpriteFile::countFromHeader(*bytes);
            if (count) cacheCount(*count);
        } catch (const ::ziredoro::Exception&) {
        }
    }
    if (!bytes) return true;
    const bool answer = bytes->close();
    dropStream();
    return answer;
}

namespace {

struct C16TableEntry {
    std::int64_t dataOffset;
    std::int32_t width;
    std::int32_t height;
};

struct C16Header {
    std::vector<C16TableEntry> entries;
    FramePalettePtr palette;
};

}  // namespace

std::vector<SpriteFrameAsync> initC16Frames(const std::shared_ptr<ByteStreamReader>& stream, bool keepBlack,
                                            const std::optional<util::PaletteTransform>& paletteTransform) {
    if (stream->closed()) throw SpriteParserException("Failed to initC16 frames. File stream already closed");
    C16Header header = stream->readAtCurrentPositionReturning([&](ByteStreamReaderEx& cursor) {
        const std::int64_t flags = cursor.uInt32();
        const std::int64_t total = cursor.size();
        const util::ColorEncoding encoding =
            (flags & 1) != 0 ? util::ColorEncoding::X_565 : util::ColorEncoding::X_555;
        if ((flags & 2) == 0) {
            throw ::ziredoro::Exception("C16 parse exception. This file is probably a S16 masquerading as a C16!");
        }
        if (flags >= 4) {
            throw ::ziredoro::Exception("C16 file encoding not recognised. ('" + std::to_string(flags) + "')");
        }
        const std::int32_t frameCount = cursor.uInt16();
        C16Header out;
        out.palette = sharedFramePalette16(encoding, keepBlack, paletteTransform);
        out.entries.reserve(static_cast<std::size_t>(frameCount));
        for (std::int32_t i = 0; i < frameCount; ++i) {
            const std::int64_t dataOffset = cursor.uInt32();
            if (dataOffset > total) {
                throw ::ziredoro::Exception("Offset for data out of range. Max: " + std::to_string(total) +
                                            "; Offset: " + std::to_string(dataOffset));
            }
            const std::int32_t width = cursor.uInt16();
            const std::int32_t height = cursor.uInt16();
            if (height > 1) {
                // The line offsets: rows are decoded one after another, so
                // they are passed over (failing as their reads would).
                const std::int64_t skip = std::int64_t{4} * (height - 1);
                requireBytes(cursor, skip);
                cursor.offset(static_cast<std::int32_t>(skip));
            }
            out.entries.push_back({dataOffset, width, height});
        }
        return out;
    });

    const std::int64_t size = stream->size();
    std::vector<SpriteFrameAsync> frames;
    frames.reserve(header.entries.size());
    for (std::size_t i = 0; i < header.entries.size(); ++i) {
        const C16TableEntry& e = header.entries[i];
        const std::int64_t end = i + 1 < header.entries.size() ? header.entries[i + 1].dataOffset : size - 1;
        frames.emplace_back(e.width, e.height,
                            getC16ParserFunction(stream, e.dataOffset, end, e.width, e.height, header.palette,
                                                 static_cast<std::int32_t>(i)));
    }
    return frames;
}

namespace {

// A cursor over bytes another cursor holds, positioned at 0: reads exactly as
// a cursor over a copy of those bytes would. It does not keep the bytes
// alive; it must not outlive the block that lent them.
class RangeCursor final : public ByteStreamReaderEx {
public:
    explicit RangeCursor(std::span<const std::uint8_t> bytes)
        : ByteStreamReaderEx(nullptr, bytes.data(), static_cast<std::int64_t>(bytes.size())) {}
};

}  // namespace

FrameDecoder getC16ParserFunction(std::shared_ptr<ByteStreamReader> stream, std::int64_t dataOffset,
                                  std::int64_t end, std::int32_t width, std::int32_t height, FramePalettePtr palette,
                                  std::int32_t frameIndex) {
    return [stream = std::move(stream), dataOffset, end, width, height, palette = std::move(palette),
            frameIndex]() -> Bitmap {
        if (stream->position() == dataOffset) {
            return stream->readAtCurrentPositionReturning([&](ByteStreamReaderEx& cursor) {
                const std::int64_t limit = cursor.size() - 1;
                if (end > limit) {
                    throw ::ziredoro::Exception("Not enough bytes for next C16 image. Position " +
                                                std::to_string(end) + " > limit " + std::to_string(limit));
                }
                return decodeC16Frame(cursor, width, height, *palette, frameIndex);
            });
        }
        // The frame's own range, read as if it were a file of its own, so a
        // damaged frame cannot read into the next one. A cursor over a view of
        // the range, not a copy of it: copying would cost the whole rest of
        // the file for every frame, and a table of many frames with far-apart
        // offsets would make that quadratic.
        return stream->lockedBlock([&](ByteStreamReaderEx& cursor) {
            // Fails as a copy of the range would (nothing is copied).
            cursor.checkCopyRange(dataOffset, end);
            if (end > INT32_MAX) {
                // Past what a cursor position can reach: only a copy reads it.
                const std::shared_ptr<ByteStreamReaderEx> copy = cursor.copyOfRange(dataOffset, end);
                return decodeC16Frame(*copy, width, height, *palette, frameIndex);
            }
            const std::int64_t saved = cursor.position();
            cursor.setPosition(dataOffset);
            const std::span<const std::uint8_t> range = cursor.readSpan(static_cast<std::int32_t>(end - dataOffset));
            cursor.setPosition(saved);
            // The view lives in this block, while the stream's bytes do.
            RangeCursor view(range);
            return decodeC16Frame(view, width, height, *palette, frameIndex);
        });
    };
}

namespace {

[[noreturn]] void failReadAt(ByteStreamReaderEx& cursor, std::int64_t at) {
    cursor.setPosition(at);
    failReadingOn(cursor);
}

}  // namespace

Bitmap decodeC16Frame(ByteStreamReaderEx& cursor, std::int32_t width, std::int32_t height,
                      const FramePalette& palette, std::int32_t frameIndex) {
    const std::int64_t start = cursor.position();
    const std::int64_t size = cursor.size();
    // A cursor position never passes INT32_MAX, so neither does the view: what
    // lies beyond fails to read as it would byte by byte.
    const std::int64_t reachable = std::min<std::int64_t>(size, INT32_MAX);
    const std::int64_t available = (start >= 0 && start <= reachable) ? reachable - start : 0;
    std::span<const std::uint8_t> data;
    if (height > 0 && available > 0) {
        data = cursor.readSpan(static_cast<std::int32_t>(available));
        cursor.setPosition(start);
    }
    const std::uint8_t* const in = data.data();

    // Pass 1: walk the runs without touching pixels, so a damaged frame fails
    // exactly where reading it would, before any bitmap is allocated.
    std::int64_t offset = 0;
    for (std::int32_t y = 0; y < height; ++y) {
        std::int64_t x = 0;
        while (x < width) {
            if (available - offset < 2) failReadAt(cursor, start + offset);
            const std::uint32_t word = le16(in + offset);
            offset += 2;
            const std::int64_t n = word >> 1;
            if (x + n > width) {
                cursor.setPosition(start + offset);
                throw SpriteParserException("RunLength (" + std::to_string(n) + ") + X(" + std::to_string(x) +
                                            ") is greater than width(" + std::to_string(width) + ") sprite '" +
                                            std::to_string(frameIndex) + "'");
            }
            if ((word & 1) != 0) {
                if (available - offset < 2 * n) failReadAt(cursor, start + offset);
                offset += 2 * n;
            }
            x += n;
        }
        if (available - offset < 2) failReadAt(cursor, start + offset);
        offset += 2;  // row terminator, value ignored
    }

    // Pass 2: the runs are known to be sound; decode them.
    Bitmap bitmap = Bitmap::unset(width, height, false);
    const util::Rgba transparent = palette.zeroColor();
    const util::Rgba* const table = palette.flat();
    const std::optional<util::ColorEncoding>& plain = palette.plainEncoding();
    util::Rgba* row = bitmap.pixels().data();
    std::int64_t at = 0;
    for (std::int32_t y = 0; y < height; ++y, row += width) {
        std::int32_t x = 0;
        while (x < width) {
            const std::uint32_t word = le16(in + at);
            at += 2;
            const auto n = static_cast<std::int32_t>(word >> 1);
            if ((word & 1) != 0) {
                const std::uint8_t* p = in + at;
                if (plain) {
                    util::decodeLittleEndian16(*plain, p, static_cast<std::size_t>(n), transparent, row + x);
                } else if (table) {
                    for (std::int32_t k = 0; k < n; ++k, p += 2) row[x + k] = table[le16(p)];
                } else {
                    for (std::int32_t k = 0; k < n; ++k, p += 2) row[x + k] = palette.colorOf(le16(p));
                }
                at += std::int64_t{2} * n;
            } else if (transparent == 0 && n >= 32) {
                // The bitmap starts unset: a transparent run is written too;
                // a long one by the library's fastest clear, a short one in
                // place (a call would cost more than the run).
                std::memset(row + x, 0, sizeof(util::Rgba) * static_cast<std::size_t>(n));
            } else {
                for (std::int32_t k = 0; k < n; ++k) row[x + k] = transparent;
            }
            x += n;
        }
        at += 2;
    }
    cursor.setPosition(start + offset);
    return bitmap;
}

}  // namespace ziredoro::dededidid::sprite::parsers
