#include "dededidid/sprite/compilers/C16Compiler.h"

#include <algorithm>
#include <cassert>
#include <string>
#include <vector>

namespace ziredoro::dededidid::sprite::compilers {

using platform::Bitmap;
using platform::Rgba;

namespace {

inline std::uint8_t* put16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    return p + 2;
}

inline void patch16(ByteArray& out, std::size_t at, std::uint32_t v) { put16(out.data() + at, v); }

inline void patch32(ByteArray& out, std::size_t at, std::uint32_t v) {
    put16(out.data() + at, v);
    put16(out.data() + at + 2, v >> 16);
}

// Most bytes a row of `width` pixels can take: alternating one-pixel runs
// cost 3 bytes a pixel, a split long run one more word per 32,767 pixels,
// and the row terminator one word.
std::int64_t rowBound(std::int64_t width) { return 3 * width + 4 + 2 * (width / C16Compiler::MAX_RUN_LENGTH); }

// Encodes one row of values (0 = transparent) as runs and its terminator
// into a buffer of rowBound(width) bytes from p; returns the end of what was
// written.
std::uint8_t* encodeRow(const std::uint16_t* values, std::int32_t width, std::uint8_t* p) {
    [[maybe_unused]] const std::uint8_t* const rowEnd = p + rowBound(width);
    std::int32_t x = 0;
    while (x < width) {
        const bool colour = values[x] != 0;
        const std::int32_t limit = width - x > C16Compiler::MAX_RUN_LENGTH ? x + C16Compiler::MAX_RUN_LENGTH : width;
        std::int32_t end = x + 1;
        while (end < limit && (values[end] != 0) == colour) ++end;
        const std::uint32_t length = static_cast<std::uint32_t>(end - x);
        // The run, its values and the row terminator still fit.
        assert(rowEnd - p >= 4 + (colour ? 2 * static_cast<std::ptrdiff_t>(length) : 0));
        p = put16(p, (length << 1) | (colour ? 1u : 0u));
        if (colour) {
            for (std::int32_t i = x; i < end; ++i) p = put16(p, values[i]);
        }
        x = end;
    }
    assert(rowEnd - p >= 2);
    return put16(p, 0);
}

}  // namespace

const C16Compiler& C16Compiler::instance() {
    static const C16Compiler compiler;
    return compiler;
}

ByteArray C16Compiler::compile(std::span<const Bitmap> images, bool keepBlack,
                               std::optional<util::ColorEncoding> encoding,
                               const std::optional<util::PaletteTransform>& paletteTransform,
                               const CompilerProgress& progress, std::optional<std::int32_t> alphaCutoff) const {
    detail::checkFrameHeaders(images);
    // A frame of height 0 has no row 0 for its dataOffset and a negative count
    // of row offsets: refused.
    for (const Bitmap& image : images) {
        if (image.height() == 0) {
            throw SpriteCompileException(
                "Compiler returned invalid line offset information. Expected: -1; Found: 0");
        }
    }

    const std::int32_t total = static_cast<std::int32_t>(images.size());
    std::int64_t tableEnd = 6;
    std::int64_t bound = 0;
    for (const Bitmap& image : images) {
        tableEnd += 8 + 4 * (static_cast<std::int64_t>(image.height()) - 1);
        bound += image.height() * rowBound(image.width()) + 2;
    }
    detail::checkFileSize(tableEnd);

    const detail::PixelRule16 rule(encoding.value_or(util::ColorEncoding::DEFAULT), keepBlack, paletteTransform);

    // The table's size is known up front, so each frame's entry is filled in
    // once its rows are written, and the rows go straight into the file.
    ByteArray out;
    out.reserve(static_cast<std::size_t>(std::min(tableEnd + bound, detail::MAX_FILE_SIZE)));
    out.resize(static_cast<std::size_t>(tableEnd));
    patch32(out, 0, static_cast<std::uint32_t>(2 | rule.encoding().id()));
    patch16(out, 4, static_cast<std::uint32_t>(total));
    detail::report(progress, 0, total);

    std::vector<std::uint16_t> values;
    std::vector<std::uint8_t> rowBytes;
    std::vector<Rgba> scratch;
    std::size_t entry = 6;
    for (std::int32_t frame = 0; frame < total; ++frame) {
        const Bitmap& image = images[static_cast<std::size_t>(frame)];
        const std::int32_t width = image.width();
        const std::int32_t cutoff = detail::frameAlphaCutoff(alphaCutoff);
        values.resize(static_cast<std::size_t>(width));
        rowBytes.resize(static_cast<std::size_t>(rowBound(width)));

        patch32(out, entry, static_cast<std::uint32_t>(out.size()));
        patch16(out, entry + 4, static_cast<std::uint32_t>(width));
        patch16(out, entry + 6, static_cast<std::uint32_t>(image.height()));
        for (int y = 0; y < image.height(); ++y) {
            if (y > 0) patch32(out, entry + 8 + 4 * static_cast<std::size_t>(y - 1), static_cast<std::uint32_t>(out.size()));
            rule.convert(detail::straightRow(image, y, scratch), values.size(), cutoff, values.data());
            const std::uint8_t* begin = rowBytes.data();
            const std::uint8_t* end = encodeRow(values.data(), width, rowBytes.data());
            out.insert(out.end(), begin, end);
            detail::checkFileSize(static_cast<std::int64_t>(out.size()) + 2);
        }
        const std::uint8_t terminator[2] = {0, 0};
        out.insert(out.end(), terminator, terminator + 2);
        entry += 8 + 4 * (static_cast<std::size_t>(image.height()) - 1);
        detail::report(progress, frame + 1, total);
    }
    return out;
}

}  // namespace ziredoro::dededidid::sprite::compilers
