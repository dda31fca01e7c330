#include "dededidid/sprite/compilers/S16Compiler.h"

#include <string>
#include <vector>

#include "io/bytes/ByteStreamWriter.h"

namespace ziredoro::dededidid::sprite::compilers {

using io::bytes::ByteStreamWriter;
using io::bytes::ByteStreamWriterEx;
using platform::Bitmap;
using platform::Rgba;

namespace {
constexpr const char* CANCELLED = "S16 compilation cancelled during compile phase";
}

const S16Compiler& S16Compiler::instance() {
    static const S16Compiler compiler;
    return compiler;
}

ByteArray S16Compiler::compile(std::span<const Bitmap> images, bool keepBlack,
                               std::optional<util::ColorEncoding> encoding,
                               const std::optional<util::PaletteTransform>& paletteTransform,
                               const CompilerProgress& progress, std::optional<std::int32_t> alphaCutoff) const {
    detail::checkFrameHeaders(images);
    const std::int64_t frameCount = static_cast<std::int64_t>(images.size());
    const std::int64_t tableEnd = 6 + 8 * frameCount;
    std::int64_t fileSize = tableEnd;
    for (const Bitmap& image : images) fileSize += 2 * static_cast<std::int64_t>(image.size());
    detail::checkFileSize(fileSize);

    const detail::PixelRule16 rule(encoding.value_or(util::ColorEncoding::DEFAULT), keepBlack, paletteTransform);
    const std::int32_t total = static_cast<std::int32_t>(frameCount);

    return ByteStreamWriter::writeBytes(static_cast<std::int32_t>(fileSize), [&](ByteStreamWriterEx& out) {
        out.writeUInt32(rule.encoding().id());
        out.writeUInt16(total);
        std::int64_t dataOffset = tableEnd;
        for (const Bitmap& image : images) {
            out.writeUInt32(static_cast<std::int32_t>(dataOffset));
            out.writeUInt16(image.width());
            out.writeUInt16(image.height());
            dataOffset += 2 * static_cast<std::int64_t>(image.size());
        }
        const std::int64_t tableSize = out.size();
        if (!detail::report(progress, 0, total)) throw SpriteCompilerCancelledException(CANCELLED);

        std::vector<std::uint16_t> values;
        std::vector<Rgba> scratch;
        for (std::int32_t frame = 0; frame < total; ++frame) {
            const Bitmap& image = images[static_cast<std::size_t>(frame)];
            const std::int32_t cutoff = detail::frameAlphaCutoff(alphaCutoff);
            const std::int64_t frameStart = out.size();
            values.resize(static_cast<std::size_t>(image.width()));
            for (int y = 0; y < image.height(); ++y) {
                rule.convert(detail::straightRow(image, y, scratch), values.size(), cutoff, values.data());
                out.writeUInt16Each(values);
            }
            const std::int64_t expected = 2 * static_cast<std::int64_t>(image.size());
            const std::int64_t written = out.size() - frameStart;
            if (written != expected) {
                throw SpriteCompileException("Bytes written is incorrect. Expected: " + std::to_string(expected) +
                                             "; Actual: " + std::to_string(written));
            }
            if (!detail::report(progress, frame + 1, total)) throw SpriteCompilerCancelledException(CANCELLED);
        }
        if (out.size() != dataOffset) {
            throw SpriteCompileException("Bytes written is inconsistent with calculated offsets; Expected: " +
                                         std::to_string(dataOffset) +
                                         "; Written: " + std::to_string(out.size() - tableSize));
        }
    });
}

}  // namespace ziredoro::dededidid::sprite::compilers
