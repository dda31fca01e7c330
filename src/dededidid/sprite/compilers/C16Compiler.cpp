#include "dededidid/sprite/compilers/C16Compiler.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace ziredoro::dededidid::sprite::compilers {

using platform::Bitmap;
using platform::Rgba;

namespace {

// Most 16-bit words a row of `width` pixels can take: alternating one-pixel
// runs cost one and a half words a pixel, a split long run one more word per
// 32,767 pixels, and the row terminator one word.
std::int64_t rowBoundWords(std::int64_t width) {
    return (3 * width + 1) / 2 + 2 + width / C16Compiler::MAX_RUN_LENGTH;
}

// The end of the run of values of one kind (colour: non-zero; else 0) that
// starts at `from`, at most `limit`. Looks at four values at a time.
template <bool Colour>
std::int32_t runEnd(const std::uint16_t* values, std::int32_t from, std::int32_t limit) {
    std::int32_t end = from;
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t ONES = 0x0001000100010001u;
        constexpr std::uint64_t HIGHS = 0x8000800080008000u;
        for (; end + 4 <= limit; end += 4) {
            std::uint64_t four;
            std::memcpy(&four, values + end, sizeof four);
            // Colour: the lowest value that is 0 has its high bit set here
            // (a borrow can mark only values above it); else any bit set
            // belongs to a value that is not 0.
            const std::uint64_t stop = Colour ? (four - ONES) & ~four & HIGHS : four;
            if (stop != 0) return end + std::countr_zero(stop) / 16;
        }
    }
    while (end < limit && (values[end] != 0) == Colour) ++end;
    return end;
}

// Encodes one row of values (0 = transparent) as runs and its terminator
// from `out`, which has room for rowBoundWords(width) words; returns the end
// of what was written.
std::uint16_t* encodeRow(const std::uint16_t* values, std::int32_t width, std::uint16_t* out) {
    [[maybe_unused]] const std::uint16_t* const rowEnd = out + rowBoundWords(width);
    std::int32_t x = 0;
    while (x < width) {
        const bool colour = values[x] != 0;
        const std::int32_t limit = width - x > C16Compiler::MAX_RUN_LENGTH ? x + C16Compiler::MAX_RUN_LENGTH : width;
        const std::int32_t end = colour ? runEnd<true>(values, x + 1, limit) : runEnd<false>(values, x + 1, limit);
        const std::uint32_t length = static_cast<std::uint32_t>(end - x);
        // The run, its values and the row terminator still fit.
        assert(rowEnd - out >= 2 + (colour ? static_cast<std::ptrdiff_t>(length) : 0));
        *out++ = static_cast<std::uint16_t>((length << 1) | (colour ? 1u : 0u));
        if (colour) {
            std::memcpy(out, values + x, 2 * static_cast<std::size_t>(length));
            out += length;
        }
        x = end;
    }
    assert(rowEnd - out >= 1);
    *out++ = 0;
    return out;
}

void checkSizes(std::span<const FrameSize> sizes) {
    detail::checkFrameHeaders(sizes);
    // A frame of height 0 has no row 0 for its dataOffset and a negative count
    // of row offsets: refused.
    for (const FrameSize& size : sizes) {
        if (size.height == 0) {
            throw SpriteCompileException(
                "Compiler returned invalid line offset information. Expected: -1; Found: 0");
        }
    }
    std::int64_t tableEnd = 6;
    for (const FrameSize& size : sizes) tableEnd += 8 + 4 * (static_cast<std::int64_t>(size.height) - 1);
    detail::checkFileSize(tableEnd);
}

// Moves the frame's bytes into a block of `bytes` bytes: std::bad_alloc when
// a larger one cannot be had; a smaller one that cannot be had leaves the
// larger one.
void moveToBlock(EncodedFrame& frame, std::size_t bytes, bool growing) {
    void* moved = std::realloc(frame.data.get(), bytes == 0 ? 1 : bytes);
    if (!moved) {
        if (growing) throw std::bad_alloc();
        return;
    }
    (void)frame.data.release();
    frame.data.reset(static_cast<std::uint8_t*>(moved));
}

class C16FrameWriter final : public CutoffFrameWriter {
public:
    C16FrameWriter(bool keepBlack, util::ColorEncoding encoding,
                   const std::optional<util::PaletteTransform>& paletteTransform,
                   std::optional<std::int32_t> alphaCutoff)
        : CutoffFrameWriter(alphaCutoff, checkSizes), rule_(encoding, keepBlack, paletteTransform) {}

    EncodedFrame encode(const Bitmap& image) const override {
        const std::int32_t cutoff = frameCutoff();
        const std::int32_t width = image.width();
        const std::int32_t height = image.height();
        EncodedFrame frame;
        frame.size = {width, height};
        // Room for a frame of one colour run a row, about what frames take;
        // more is taken only when a row might not fit, and what is left over
        // is given back at the end.
        const std::size_t rowRoom = static_cast<std::size_t>(rowBoundWords(width));
        std::size_t capacity = static_cast<std::size_t>(height) * (static_cast<std::size_t>(width) + 3) + 1;
        capacity = std::max(capacity, rowRoom + 1);
        frame.data = detail::allocateBytes(2 * capacity);
        const std::unique_ptr<std::uint16_t[]> values =
            std::make_unique_for_overwrite<std::uint16_t[]>(static_cast<std::size_t>(width));
        std::vector<Rgba> scratch;
        if (height > 1) frame.rowStarts.reserve(static_cast<std::size_t>(height) - 1);
        std::size_t used = 0;
        for (int y = 0; y < height; ++y) {
            if (capacity - used < rowRoom + 1) {
                capacity = std::max(capacity + capacity / 2, used + rowRoom + 1);
                moveToBlock(frame, 2 * capacity, true);
            }
            if (y > 0) frame.rowStarts.push_back(static_cast<std::uint32_t>(2 * used));
            rule_.convert(detail::straightRow(image, y, scratch), static_cast<std::size_t>(width), cutoff,
                          values.get());
            std::uint16_t* const words = reinterpret_cast<std::uint16_t*>(frame.data.get());
            used = static_cast<std::size_t>(encodeRow(values.get(), width, words + used) - words);
        }
        std::uint16_t* const words = reinterpret_cast<std::uint16_t*>(frame.data.get());
        words[used++] = 0;
        detail::toFileOrder(words, used);
        frame.byteCount = 2 * used;
        moveToBlock(frame, frame.byteCount, false);
        return frame;
    }


protected:
    void begin(ByteArray& file, std::span<const FrameSize> sizes, std::optional<std::int64_t> dataBytes) override {
        std::int64_t tableEnd = 6;
        std::int64_t bound = 0;
        for (const FrameSize& size : sizes) {
            tableEnd += 8 + 4 * (static_cast<std::int64_t>(size.height) - 1);
            bound += size.height * 2 * rowBoundWords(size.width) + 2;
        }
        // The table's size is known up front, so each frame's entry is filled
        // in once its rows are in place.
        file.reserve(static_cast<std::size_t>(std::min(tableEnd + dataBytes.value_or(bound), detail::MAX_FILE_SIZE)));
        file.resize(static_cast<std::size_t>(tableEnd));
        detail::putUInt32(file, 0, static_cast<std::uint32_t>(2 | rule_.encoding().id()));
        file[4] = static_cast<std::uint8_t>(sizes.size());
        file[5] = static_cast<std::uint8_t>(sizes.size() >> 8);
        entry_ = 6;
    }

    void append(ByteArray& file, std::size_t, const EncodedFrame& frame) override {
        const std::int64_t start = static_cast<std::int64_t>(file.size());
        // The file must not pass its largest size at the end of any row; the
        // first row that would is named, as a row-by-row writer finds it.
        if (start + static_cast<std::int64_t>(frame.byteCount) > detail::MAX_FILE_SIZE) {
            for (std::int32_t y = 0; y < frame.size.height; ++y) {
                const std::int64_t rowEnd = y + 1 < frame.size.height
                                                ? frame.rows()[static_cast<std::size_t>(y)]
                                                : static_cast<std::int64_t>(frame.byteCount) - 2;
                detail::checkFileSize(start + rowEnd + 2);
            }
        }
        detail::putUInt32(file, entry_, static_cast<std::uint32_t>(start));
        file[entry_ + 4] = static_cast<std::uint8_t>(frame.size.width);
        file[entry_ + 5] = static_cast<std::uint8_t>(frame.size.width >> 8);
        file[entry_ + 6] = static_cast<std::uint8_t>(frame.size.height);
        file[entry_ + 7] = static_cast<std::uint8_t>(frame.size.height >> 8);
        const std::span<const std::uint32_t> rows = frame.rows();
        for (std::size_t r = 0; r < rows.size(); ++r) {
            detail::putUInt32(file, entry_ + 8 + 4 * r, static_cast<std::uint32_t>(start + rows[r]));
        }
        const std::span<const std::uint8_t> bytes = frame.bytes();
        file.insert(file.end(), bytes.begin(), bytes.end());
        entry_ += 8 + 4 * (static_cast<std::size_t>(frame.size.height) - 1);
    }

private:
    const detail::PixelRule16 rule_;
    std::size_t entry_ = 6;
};

}  // namespace

C16Compiler::C16Compiler() : FrameSpriteCompiler(makeFrameWriter<C16FrameWriter>, checkSizes) {}

}  // namespace ziredoro::dededidid::sprite::compilers
