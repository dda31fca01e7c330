/*
 * Writes S16 sprites through the shared frame-writer steps. encode() turns each frame into 16-bit
 * values with PixelRule16. begin() writes the flags, the count and the offset table, and keeps
 * LAYOUT's predicted file size. append() copies each frame's bytes after checking their length.
 * end() compares the finished file's size with the kept prediction.
 */
#include "dededidid/sprite/compilers/S16Compiler.h"

#include <string>
#include <vector>

namespace ziredoro::dededidid::sprite::compilers {

using platform::Bitmap;
using platform::Rgba;

namespace {

constexpr const char* CANCELLED = "S16 compilation cancelled during compile phase";

// The flags, then the frame count; two bytes a pixel.
constexpr detail::PlainFramesLayout LAYOUT{6, 2};

void checkSizes(std::span<const FrameSize> sizes) { LAYOUT.check(sizes); }

class S16FrameWriter final : public CutoffFrameWriter {
public:
    S16FrameWriter(bool keepBlack, util::ColorEncoding encoding,
                   const std::optional<util::PaletteTransform>& paletteTransform,
                   std::optional<std::int32_t> alphaCutoff)
        : CutoffFrameWriter(alphaCutoff, checkSizes), rule_(encoding, keepBlack, paletteTransform) {}

    // Example: a 3 x 2 frame gives 6 values and 12 bytes. The values are swapped to file byte
    // order only after every pixel is converted.
    EncodedFrame encode(const Bitmap& image) const override {
        const std::int32_t cutoff = frameCutoff();
        const std::size_t width = static_cast<std::size_t>(image.width());
        const std::size_t count = image.size();
        EncodedFrame frame;
        frame.size = {image.width(), image.height()};
        frame.byteCount = 2 * count;
        frame.data = detail::allocateBytes(frame.byteCount);
        auto* values = reinterpret_cast<std::uint16_t*>(frame.data.get());
        // A straight bitmap is converted in one pass over its whole pixel buffer. Premultiplied
        // ones go row by row, through straightRow and its scratch buffer.
        if (!image.premultiplied()) {
            rule_.convert(image.data().data(), count, cutoff, values);
        } else {
            std::vector<Rgba> scratch;
            for (int y = 0; y < image.height(); ++y) {
                rule_.convert(detail::straightRow(image, y, scratch), width, cutoff,
                              values + static_cast<std::size_t>(y) * width);
            }
        }
        detail::toFileOrder(values, count);
        return frame;
    }

protected:
    void begin(ByteArray& file, std::span<const FrameSize> sizes, std::optional<std::int64_t>) override {
        const std::int64_t fileSize = LAYOUT.fileSize(sizes);
        file.reserve(static_cast<std::size_t>(fileSize));
        detail::appendUInt32(file, static_cast<std::uint32_t>(rule_.encoding().id()));
        LAYOUT.appendCountAndTable(file, sizes);
        tableSize_ = static_cast<std::int64_t>(file.size());
        fileSize_ = fileSize;
    }

    // A frame whose byte count differs from LAYOUT.frameBytes throws before anything is inserted,
    // so the file never takes a partial frame.
    void append(ByteArray& file, std::size_t, const EncodedFrame& frame) override {
        const std::int64_t expected = LAYOUT.frameBytes(frame.size);
        const std::int64_t written = static_cast<std::int64_t>(frame.byteCount);
        if (written != expected) {
            throw SpriteCompileException("Bytes written is incorrect. Expected: " + std::to_string(expected) +
                                         "; Actual: " + std::to_string(written));
        }
        const std::span<const std::uint8_t> bytes = frame.bytes();
        file.insert(file.end(), bytes.begin(), bytes.end());
    }

    void end(const ByteArray& file) override {
        const std::int64_t size = static_cast<std::int64_t>(file.size());
        // Example: frames of 2 x 2 and 1 x 3 predict 6 + 16 + 8 + 6 = 36 bytes. Note that the
        // message's "Written" figure is the file size minus the table, while "Expected" is the
        // whole file.
        if (size != fileSize_) {
            throw SpriteCompileException("Bytes written is inconsistent with calculated offsets; Expected: " +
                                         std::to_string(fileSize_) +
                                         "; Written: " + std::to_string(size - tableSize_));
        }
    }

    const char* cancelledMessage() const override { return CANCELLED; }

private:
    const detail::PixelRule16 rule_;
    std::int64_t tableSize_ = 0;
    std::int64_t fileSize_ = 0;
};

}  // namespace

S16Compiler::S16Compiler() : FrameSpriteCompiler(makeFrameWriter<S16FrameWriter>, checkSizes) {}

}  // namespace ziredoro::dededidid::sprite::compilers
