// The PNG decoder against libpng, the reference decoder: the same bytes to
// both give the same picture, or both refuse them. Where libpng only warns
// (the zlib stream going wrong after the last row) or misses a copy from
// beyond the window the zlib header declares (one that reaches back no
// further than into the row it reads), the reference reads the stream to its
// end and measures every copy as the program does. A picture declared larger
// than LARGEST_FUZZED_PICTURE is decoded by neither; above the program's
// pixel cap ours must still refuse it cleanly (libpng would allocate it
// before it found out whether the data fills it).

#include <optional>
#include <string>

#include "FuzzSupport.h"
#include "FuzzTargets.h"
#include "platform/image/ImageCodec.h"
#include "support/LibpngReference.h"

namespace ziredoro::fuzz {

int fuzzPngAgainstLibpng(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    std::optional<std::pair<std::int64_t, std::int64_t>> declared;
    allowingOwnFailures("declared PNG size", [&] {
        declared = platform::image::declaredImageSize(bytes, platform::image::ImageFormat::PNG);
    });
    if (tooLargeToFuzz(declared)) return 0;
    std::optional<platform::Bitmap> ours;
    allowingOwnFailures("PNG decoder", [&] { ours = platform::image::decodeImage(bytes, platform::image::ImageFormat::PNG); });
    if (ours) checkFrame("PNG decoder", *ours);

    std::string error;
    const auto reference = test::decodeWithLibpngToStreamEnd(bytes, error, LARGEST_FUZZED_PICTURE);
    if (!reference && error == "above the pixel limit") return 0;
    if (!reference && ours) fuzzFailure("PNG decoder: decoded a file libpng refuses (" + error + ")");
    if (reference && !ours) fuzzFailure("PNG decoder: refused a file libpng decodes");
    if (!reference) return 0;
    if (ours->width() != static_cast<int>(reference->width) || ours->height() != static_cast<int>(reference->height)) {
        fuzzFailure("PNG decoder: another size than libpng's");
    }
    for (std::size_t i = 0; i < ours->size(); ++i) {
        const std::uint8_t* p = &reference->rgba[4 * i];
        if (ours->get(static_cast<int>(i)) != platform::packRgba(p[0], p[1], p[2], p[3])) {
            fuzzFailure("PNG decoder: pixel " + std::to_string(i) + " differs from libpng's");
        }
    }
    return 0;
}

}  // namespace ziredoro::fuzz
