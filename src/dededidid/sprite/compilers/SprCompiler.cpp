#include "dededidid/sprite/compilers/SprCompiler.h"

#include <algorithm>
#include <vector>

#include "io/bytes/ByteStreamWriter.h"
#include "dededidid/common/structs/GameVariant.h"

#include "dededidid/sprite/util/ColorMath.h"
#include "dededidid/sprite/util/NearestColor.h"

namespace ziredoro::dededidid::sprite::compilers {

using namespace ::ziredoro::dededidid::sprite::util;
using namespace ::ziredoro::dededidid::sprite::util::colormath;

SprCompiler& SprCompiler::instance() {
    static SprCompiler compiler;
    return compiler;
}

// --- SPR writer ---------------------------------------------------------------

namespace {

// Remembers recent nearest-colour answers: images hold long stretches of
// few colours, and each search scans 235 palette entries.
class NearestIndexCache {
public:
    NearestIndexCache() : keys_(SIZE, EMPTY), indices_(SIZE, 0) {}

    template <class Search>
    std::uint8_t get(std::uint32_t rgb, Search&& search) {
        const std::size_t slot = (rgb * 0x9E3779B1u) >> (32 - BITS);
        if (keys_[slot] != rgb) {
            indices_[slot] = static_cast<std::uint8_t>(search());
            keys_[slot] = rgb;
        }
        return indices_[slot];
    }

private:
    static constexpr int BITS = 14;
    static constexpr std::size_t SIZE = std::size_t{1} << BITS;
    static constexpr std::uint32_t EMPTY = 0xFFFFFFFFu;  // no colour has bits 24-31 set
    std::vector<std::uint32_t> keys_;
    std::vector<std::uint8_t> indices_;
};

}  // namespace

ByteArray SprCompiler::compile(std::span<const platform::Bitmap> images, bool keepBlack,
                               std::optional<ColorEncoding> /*encoding*/,
                               const std::optional<PaletteTransform>& paletteTransform,
                               const CompilerProgress& progress, std::optional<std::int32_t> alphaCutoff) const {
    using ::ziredoro::dededidid::common::structs::GameVariant;
    using io::bytes::ByteStreamWriter;
    using io::bytes::ByteStreamWriterEx;

    detail::checkFrameHeaders(images);
    const std::int64_t tableEnd = 2 + 8 * static_cast<std::int64_t>(images.size());
    std::int64_t fileSize = tableEnd;
    for (const platform::Bitmap& image : images) fileSize += static_cast<std::int64_t>(image.size());
    detail::checkFileSize(fileSize);

    ColorPalettePtr palette = keepBlack ? ColorPalette::C1OpaqueBlack() : ColorPalette::C1TransparentBlack();
    if (paletteTransform) {
        const PaletteTransform c1(GameVariant::C1, paletteTransform->red(), paletteTransform->green(),
                                  paletteTransform->blue(), paletteTransform->swap(), paletteTransform->rotation());
        palette = palette->transform(c1, ColorEncoding::X_565, std::nullopt);
    }
    const std::uint8_t k = keepBlack ? static_cast<std::uint8_t>(c1SolidBlackIndex()) : 0;
    const std::int32_t total = static_cast<std::int32_t>(images.size());

    return ByteStreamWriter::writeBytes(static_cast<std::int32_t>(fileSize), [&](ByteStreamWriterEx& out) {
        out.writeUInt16(total);
        std::int64_t dataOffset = tableEnd;
        for (const platform::Bitmap& image : images) {
            out.writeUInt32(static_cast<std::int32_t>(dataOffset));
            out.writeUInt16(image.width());
            out.writeUInt16(image.height());
            dataOffset += static_cast<std::int64_t>(image.size());
        }
        detail::report(progress, 0, total);

        NearestIndexCache cache;
        std::vector<std::uint8_t> row;
        std::vector<Rgba> scratch;
        for (std::int32_t frame = 0; frame < total; ++frame) {
            const platform::Bitmap& image = images[static_cast<std::size_t>(frame)];
            const std::int32_t cutoff = detail::frameAlphaCutoff(alphaCutoff);
            row.resize(static_cast<std::size_t>(image.width()));
            for (int y = 0; y < image.height(); ++y) {
                const Rgba* pixels = detail::straightRow(image, y, scratch);
                for (std::size_t x = 0; x < row.size(); ++x) {
                    const Rgba c = pixels[x];
                    const std::int32_t a = static_cast<std::int32_t>(c >> 24);
                    if (a < cutoff) {
                        row[x] = 0;
                    } else if (isPureBlack(c)) {
                        row[x] = k;
                    } else {
                        // Partial opacity darkens the colour, but never below 2
                        // in any channel (and not at all when one is already).
                        const std::int32_t r = red(c), g = green(c), b = blue(c);
                        const std::int32_t d = std::max(0, std::min({255 - a, r - 2, g - 2, b - 2}));
                        const std::uint32_t key = static_cast<std::uint32_t>(r - d) |
                                                  (static_cast<std::uint32_t>(g - d) << 8) |
                                                  (static_cast<std::uint32_t>(b - d) << 16);
                        row[x] = cache.get(key, [&] { return nearestColorIndex(*palette, r - d, g - d, b - d, keepBlack); });
                    }
                }
                out.write(row);
            }
            detail::report(progress, frame + 1, total);
        }
        // Every write above moves the byte writer's mark to its end, so the
        // result is exactly the header and the pixels.
    });
}

}  // namespace ziredoro::dededidid::sprite::compilers
