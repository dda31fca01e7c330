#include "dededidid/sprite/compilers/SprCompiler.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "dededidid/common/structs/GameVariant.h"

#include "dededidid/sprite/util/ColorMath.h"
#include "dededidid/sprite/util/NearestColor.h"

namespace ziredoro::dededidid::sprite::compilers {

using namespace ::ziredoro::dededidid::sprite::util;
using namespace ::ziredoro::dededidid::sprite::util::colormath;

namespace {

// Remembers recent nearest-colour answers of one file's palette: images hold
// long stretches of few colours, and each search scans 235 palette entries.
// Shared by the threads that encode the file's frames. A slot is one 32-bit
// word, the colour in bits 8-31 and its index in bits 0-7, read and written
// whole: a thread finds an answer or none, never half of one, and two
// threads that store at once both store a right answer. A colour of 0 never
// reaches the search (pure black is settled first), so 0 marks an empty slot.
class NearestIndexCache {
public:
    NearestIndexCache() : slots_(new std::atomic<std::uint32_t>[SIZE]()) {}

    template <class Search>
    std::uint8_t get(std::uint32_t rgb, Search&& search) {
        std::atomic<std::uint32_t>& slot = slots_[(rgb * 0x9E3779B1u) >> (32 - BITS)];
        const std::uint32_t entry = slot.load(std::memory_order_relaxed);
        if (entry != 0 && entry >> 8 == rgb) return static_cast<std::uint8_t>(entry);
        const std::uint8_t index = static_cast<std::uint8_t>(search());
        slot.store(rgb << 8 | index, std::memory_order_relaxed);
        return index;
    }

private:
    static constexpr int BITS = 14;
    static constexpr std::size_t SIZE = std::size_t{1} << BITS;
    std::unique_ptr<std::atomic<std::uint32_t>[]> slots_;
};

// The frame count alone; one palette index a pixel.
constexpr detail::PlainFramesLayout LAYOUT{2, 1};

void checkSizes(std::span<const FrameSize> sizes) { LAYOUT.check(sizes); }

class SprFrameWriter final : public CutoffFrameWriter {
public:
    // The encoding plays no part: SPR stores palette indices.
    SprFrameWriter(bool keepBlack, ColorEncoding /*encoding*/, const std::optional<PaletteTransform>& paletteTransform,
                   std::optional<std::int32_t> alphaCutoff)
        : CutoffFrameWriter(alphaCutoff, checkSizes),
          keepBlack_(keepBlack),
          blackIndex_(keepBlack ? static_cast<std::uint8_t>(c1SolidBlackIndex()) : 0) {
        using ::ziredoro::dededidid::common::structs::GameVariant;
        palette_ = keepBlack ? ColorPalette::C1OpaqueBlack() : ColorPalette::C1TransparentBlack();
        if (paletteTransform) {
            const PaletteTransform c1(GameVariant::C1, paletteTransform->red(), paletteTransform->green(),
                                      paletteTransform->blue(), paletteTransform->swap(),
                                      paletteTransform->rotation());
            palette_ = palette_->transform(c1, ColorEncoding::X_565, std::nullopt);
        }
    }

    EncodedFrame encode(const platform::Bitmap& image) const override {
        const std::int32_t cutoff = frameCutoff();
        EncodedFrame frame;
        frame.size = {image.width(), image.height()};
        frame.byteCount = image.size();
        frame.data = detail::allocateBytes(frame.byteCount);
        const ColorPalette& palette = *palette_;
        const std::size_t width = static_cast<std::size_t>(image.width());
        std::vector<Rgba> scratch;
        std::uint8_t* row = frame.data.get();
        for (int y = 0; y < image.height(); ++y, row += width) {
            const Rgba* pixels = detail::straightRow(image, y, scratch);
            for (std::size_t x = 0; x < width; ++x) {
                const Rgba c = pixels[x];
                const std::int32_t a = static_cast<std::int32_t>(c >> 24);
                if (a < cutoff) {
                    row[x] = 0;
                } else if (isPureBlack(c)) {
                    row[x] = blackIndex_;
                } else {
                    // Partial opacity darkens the colour, but never below 2
                    // in any channel (and not at all when one is already).
                    const std::int32_t r = red(c), g = green(c), b = blue(c);
                    const std::int32_t d = std::max(0, std::min({255 - a, r - 2, g - 2, b - 2}));
                    const std::uint32_t key = static_cast<std::uint32_t>(r - d) |
                                              (static_cast<std::uint32_t>(g - d) << 8) |
                                              (static_cast<std::uint32_t>(b - d) << 16);
                    row[x] = cache_.get(key,
                                        [&] { return nearestColorIndex(palette, r - d, g - d, b - d, keepBlack_); });
                }
            }
        }
        return frame;
    }

protected:
    void begin(ByteArray& file, std::span<const FrameSize> sizes, std::optional<std::int64_t>) override {
        file.reserve(static_cast<std::size_t>(LAYOUT.fileSize(sizes)));
        LAYOUT.appendCountAndTable(file, sizes);
    }

    void append(ByteArray& file, std::size_t, const EncodedFrame& frame) override {
        const std::span<const std::uint8_t> bytes = frame.bytes();
        file.insert(file.end(), bytes.begin(), bytes.end());
    }

private:
    const bool keepBlack_;
    const std::uint8_t blackIndex_;
    ColorPalettePtr palette_;
    mutable NearestIndexCache cache_;
};

}  // namespace

SprCompiler::SprCompiler() : FrameSpriteCompiler(makeFrameWriter<SprFrameWriter>, checkSizes) {}

}  // namespace ziredoro::dededidid::sprite::compilers
