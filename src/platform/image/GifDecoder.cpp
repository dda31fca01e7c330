// The GIF decoder: the first image of the file on its screen. The picture is
// the screen's size; what the first image does not cover stays transparent
// black, and so do its pixels of the transparent index and of indices past
// the colour table. The image's LZW data must give every one of its pixels:
// data that ends first (a file cut short, an early end code or block
// terminator) is refused, never filled in.

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>

#include "platform/image/DecoderSupport.h"

namespace ziredoro::platform::image::detail {

namespace {

constexpr ImageFormat GIF = ImageFormat::GIF;

std::uint32_t le16(const std::uint8_t* p) { return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8); }

// The bytes of a colour table of 2^(n+1) entries, n the low 3 bits of the
// flags, when bit 7 says there is one.
std::size_t colourTableBytes(std::uint8_t flags) { return (flags & 0x80) ? 3 * (std::size_t{2} << (flags & 7)) : 0; }

// A colour table as RGBA: entries the file does not give are transparent.
using ColourTable = std::array<Rgba, 256>;
ColourTable readColourTable(const std::uint8_t* data, std::size_t bytes, int transparent) {
    ColourTable table{};
    for (std::size_t i = 0; i < bytes / 3; ++i) {
        table[i] = static_cast<int>(i) == transparent ? 0u : packRgba(data[3 * i], data[3 * i + 1], data[3 * i + 2], 255);
    }
    return table;
}

// Reads the LZW codes of an image's data sub-blocks, least significant bit
// first. Ends at the block terminator or at the end of the file.
class CodeReader {
public:
    CodeReader(std::span<const std::uint8_t> bytes, std::size_t pos) : b_(bytes), pos_(pos) {}

    // The next code of `width` bits; false when the data has ended.
    bool next(int width, int& code) {
        while (bitCount_ < width) {
            if (blockLeft_ == 0) {
                if (pos_ >= b_.size() || b_[pos_] == 0) return false;
                blockLeft_ = b_[pos_++];
            }
            if (pos_ >= b_.size()) return false;
            bits_ |= std::uint32_t{b_[pos_++]} << bitCount_;
            bitCount_ += 8;
            --blockLeft_;
        }
        code = static_cast<int>(bits_ & ((1u << width) - 1));
        bits_ >>= width;
        bitCount_ -= width;
        return true;
    }

private:
    std::span<const std::uint8_t> b_;
    std::size_t pos_;
    std::size_t blockLeft_ = 0;
    std::uint32_t bits_ = 0;
    int bitCount_ = 0;
};

// Places the image's pixels in decoding order: row by row, or in the four
// passes of an interlaced image (every 8th row from 0, every 8th from 4,
// every 4th from 2, every 2nd from 1).
class PixelPlacer {
public:
    PixelPlacer(Rgba* screen, std::uint32_t screenWidth, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                std::uint32_t height, bool interlaced)
        : screen_(screen), screenWidth_(screenWidth), x0_(x), y0_(y), width_(width), height_(height),
          interlaced_(interlaced), step_(interlaced ? 8 : 1) {
        if (width == 0) row_ = height;  // nothing to place
    }

    bool full() const { return row_ >= height_; }
    std::uint64_t placed() const { return placed_; }

    void place(const ColourTable& table, std::uint8_t index) {
        if (full()) return;
        const Rgba colour = table[index];
        if (colour != 0) screen_[std::size_t{y0_ + row_} * screenWidth_ + x0_ + column_] = colour;
        ++placed_;
        if (++column_ < width_) return;
        column_ = 0;
        row_ += step_;
        while (row_ >= height_ && interlaced_ && pass_ < 3) {
            ++pass_;
            static constexpr std::uint32_t STARTS[] = {0, 4, 2, 1};
            static constexpr std::uint32_t STEPS[] = {8, 8, 4, 2};
            row_ = STARTS[pass_];
            step_ = STEPS[pass_];
        }
    }

private:
    Rgba* screen_;
    std::uint32_t screenWidth_, x0_, y0_, width_, height_;
    bool interlaced_;
    std::uint32_t step_;
    std::uint32_t row_ = 0, column_ = 0;
    int pass_ = 0;
    std::uint64_t placed_ = 0;
};

// The most pixels LZW data of `bytes` bytes can give: codes are at least
// `codeBits` wide, the k-th code after a clear gives at most k pixels, and no
// string is longer than the table of 4096 entries.
std::uint64_t lzwCapacity(std::uint64_t bytes, int codeBits) {
    constexpr std::uint64_t longest = 4096;
    const std::uint64_t codes = bytes * 8 / static_cast<std::uint64_t>(codeBits);
    if (codes <= longest) return codes * (codes + 1) / 2;
    return longest * (longest + 1) / 2 + (codes - longest) * longest;
}

// Decodes the LZW data from `pos` (the minimum code size byte) into the
// placer until the image is full, the end code comes or the data ends. An
// encoder should send a clear code first but need not: the table starts as a
// clear code starts it.
void decodeLzw(std::span<const std::uint8_t> b, std::size_t pos, const ColourTable& table, PixelPlacer& placer) {
    const int minimumSize = b[pos];
    if (minimumSize > 12) fail(GIF, "bad LZW code size " + std::to_string(minimumSize));
    const int clear = 1 << minimumSize;
    const int end = clear + 1;
    constexpr int TABLE_SIZE = 4096;
    std::array<std::int16_t, TABLE_SIZE> prefix;
    std::array<std::uint8_t, TABLE_SIZE> suffix;
    std::array<std::uint8_t, TABLE_SIZE> first;
    for (int i = 0; i < std::min(clear, TABLE_SIZE); ++i) {
        prefix[static_cast<std::size_t>(i)] = -1;
        suffix[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
        first[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    }
    std::array<std::uint8_t, TABLE_SIZE> string;
    CodeReader reader(b, pos + 1);
    int width = minimumSize + 1;
    int next = clear + 2;
    int previous = -1;
    int code = 0;
    while (!placer.full() && reader.next(width, code)) {
        if (code == clear) {
            width = minimumSize + 1;
            next = clear + 2;
            previous = -1;
            continue;
        }
        if (code == end) return;
        if (code > next || (code == next && (previous < 0 || next >= TABLE_SIZE))) fail(GIF, "illegal code in raster");
        if (previous >= 0 && next < TABLE_SIZE) {
            const auto entry = static_cast<std::size_t>(next);
            prefix[entry] = static_cast<std::int16_t>(previous);
            first[entry] = first[static_cast<std::size_t>(previous)];
            suffix[entry] = code == next ? first[static_cast<std::size_t>(previous)] : first[static_cast<std::size_t>(code)];
            ++next;
        }
        // The codes widen when the next entry needs another bit, up to 12.
        if ((next & ((1 << width) - 1)) == 0 && next < TABLE_SIZE) ++width;
        std::size_t length = 0;
        for (int c = code; c >= 0; c = prefix[static_cast<std::size_t>(c)]) string[length++] = suffix[static_cast<std::size_t>(c)];
        while (length > 0) placer.place(table, string[--length]);
        previous = code;
    }
}

}  // namespace

Bitmap decodeGif(std::span<const std::uint8_t> b) {
    const std::size_t size = b.size();
    if (size < 13) fail(GIF, "no image");
    const std::uint32_t screenWidth = le16(&b[6]);
    const std::uint32_t screenHeight = le16(&b[8]);
    const std::uint8_t screenFlags = b[10];
    const std::size_t globalTableAt = 13;
    const std::size_t globalTableBytes = colourTableBytes(screenFlags);
    int transparent = -1;
    std::size_t pos = globalTableAt + globalTableBytes;
    // Skips data sub-blocks from `at`; the position after the terminator, or
    // none when the file ends first.
    const auto skipSubBlocks = [&](std::size_t at) -> std::optional<std::size_t> {
        while (at < size) {
            const std::size_t length = b[at++];
            if (length == 0) return at;
            at += length;
        }
        return std::nullopt;
    };
    while (pos < size) {
        const std::uint8_t kind = b[pos];
        if (kind == 0x3B) break;  // the trailer: no image before it
        if (kind == 0x21) {
            // A graphic control extension names the transparent index of the
            // image that follows.
            if (size - pos >= 8 && b[pos + 1] == 0xF9 && b[pos + 2] == 4) {
                transparent = (b[pos + 3] & 0x01) ? b[pos + 6] : -1;
            }
            const auto after = skipSubBlocks(pos + 2);
            if (!after) break;
            pos = *after;
            continue;
        }
        if (kind != 0x2C) fail(GIF, "unknown code");

        if (size - pos < 10) break;  // a cut descriptor: there is no image
        const std::uint32_t x = le16(&b[pos + 1]);
        const std::uint32_t y = le16(&b[pos + 3]);
        const std::uint32_t width = le16(&b[pos + 5]);
        const std::uint32_t height = le16(&b[pos + 7]);
        const std::uint8_t flags = b[pos + 9];
        if (x + width > screenWidth || y + height > screenHeight) {
            fail(GIF, "the first image (" + sizeText(width, height) + " at " + std::to_string(x) + "," +
                          std::to_string(y) + ") lies outside the " + sizeText(screenWidth, screenHeight) + " screen");
        }
        pos += 10;
        const std::size_t localTableBytes = colourTableBytes(flags);
        const bool filled = std::uint64_t{width} * height == 0;
        if (localTableBytes == 0 && globalTableBytes == 0) fail(GIF, "missing color table");
        if (size - pos < localTableBytes) fail(GIF, "the file ends in the first image's colour table");
        if (size - pos == localTableBytes && !filled) fail(GIF, endsBeforeFilled(width, height));
        const ColourTable table = localTableBytes ? readColourTable(&b[pos], localTableBytes, transparent)
                                                  : readColourTable(&b[globalTableAt], std::min(globalTableBytes, size - globalTableAt), transparent);
        pos += localTableBytes;

        // Data that could not fill the image even at LZW's best is refused
        // before the screen is allocated.
        if (!filled) {
            std::uint64_t data = 0;
            for (std::size_t at = pos + 1; at < size && b[at] != 0; at += std::size_t{b[at]} + 1) {
                data += std::min<std::uint64_t>(b[at], size - at - 1);
            }
            if (lzwCapacity(data, std::min(b[pos] + 1, 12)) < std::uint64_t{width} * height) {
                fail(GIF, endsBeforeFilled(width, height));
            }
        }

        checkBitmapSize(screenWidth, screenHeight);
        MallocBuffer<Rgba> screen =
            allocateOrFail<Rgba>(GIF, std::size_t{screenWidth} * screenHeight, /*zeroed=*/true);
        PixelPlacer placer(screen.get(), screenWidth, x, y, width, height, (flags & 0x40) != 0);
        if (!filled) decodeLzw(b, pos, table, placer);
        if (!placer.full()) fail(GIF, endsBeforeFilled(width, height));
        return adopt(static_cast<int>(screenWidth), static_cast<int>(screenHeight), std::move(screen));
    }
    fail(GIF, "no image");
}

}  // namespace ziredoro::platform::image::detail
