// The image loader over any bytes: a picture or one of the system's own
// failures, and a picture is always the size its header declares and never
// without pixels. A picture declared larger than LARGEST_FUZZED_PICTURE is
// not decoded.

#include <string>

#include "FuzzSupport.h"
#include "FuzzTargets.h"
#include "dededidid/sprite/compilers/ImageLoader.h"

namespace ziredoro::fuzz {

// The first byte chooses the extension (the decoder); the rest is the file.
int fuzzImageLoader(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const char* const EXTENSIONS[] = {"png", "bmp", "gif", "psd", "PNG", "Bmp", "gIF", "PSD"};
    const char* extension = EXTENSIONS[data[0] % std::size(EXTENSIONS)];
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    using dededidid::sprite::compilers::ImageLoader;

    std::optional<std::pair<std::int64_t, std::int64_t>> declared;
    allowingOwnFailures("declared image size", [&] { declared = ImageLoader::declaredSize(extension, bytes); });
    if (tooLargeToFuzz(declared)) return 0;
    allowingOwnFailures("image loader", [&] {
        const platform::Bitmap image = ImageLoader::load(extension, bytes);
        checkFrame("image loader", image);
        if (image.premultiplied()) fuzzFailure("image loader: a premultiplied picture");
        if (image.width() == 0 || image.height() == 0) {
            fuzzFailure("image loader: a picture of " + std::to_string(image.width()) + "x" +
                        std::to_string(image.height()) + " pixels");
        }
        if (!declared || declared->first != image.width() || declared->second != image.height()) {
            fuzzFailure("image loader: a " + std::to_string(image.width()) + "x" + std::to_string(image.height()) +
                        " picture from a header that declares " +
                        (declared ? std::to_string(declared->first) + "x" + std::to_string(declared->second)
                                  : std::string("no size")));
        }
    });
    return 0;
}

}  // namespace ziredoro::fuzz
