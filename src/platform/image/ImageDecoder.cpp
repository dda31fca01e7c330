// Decoding by format: PNG (PngDecoder.cpp) and GIF (GifDecoder.cpp) by our
// own decoders, BMP through stb_image, PSD by our own code below (stb's PSD
// decoder converts colours it un-mattes without a range check, an undefined
// conversion for damaged files). This is the only source file that compiles
// the stb_image implementation; it is built with BMP only, in-memory input
// only and a per-side dimension cap.

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/exceptions/OutOfMemory.h"
#include "platform/image/DecoderSupport.h"
#include "platform/image/ImageCodec.h"

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_MAX_DIMENSIONS (1 << 24)
// Decoded pictures are handed to Bitmap::adoptPixels, which frees with free().
#define STBI_MALLOC(size) std::malloc(size)
#define STBI_REALLOC(pointer, size) std::realloc(pointer, size)
#define STBI_FREE(pointer) std::free(pointer)
#include <stb_image.h>

namespace ziredoro::platform::image {

namespace {

std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           std::uint32_t{b[at + 3]};
}
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16) |
           (std::uint32_t{b[at + 3]} << 24);
}
std::uint32_t le16(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8);
}
std::int64_t signed32(std::uint32_t v) {
    return v >= 0x80000000u ? static_cast<std::int64_t>(v) - (std::int64_t{1} << 32) : static_cast<std::int64_t>(v);
}

bool startsWith(std::span<const std::uint8_t> bytes, std::string_view magic) {
    return bytes.size() >= magic.size() && std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

bool hasSignature(std::span<const std::uint8_t> bytes, ImageFormat format) {
    switch (format) {
        case ImageFormat::PNG: return startsWith(bytes, std::string_view("\x89PNG\r\n\x1a\n", 8));
        case ImageFormat::BMP: return startsWith(bytes, "BM");
        case ImageFormat::GIF: return startsWith(bytes, "GIF87a") || startsWith(bytes, "GIF89a");
        case ImageFormat::PSD: return startsWith(bytes, "8BPS");
    }
    return false;
}

using detail::endsBeforeFilled;
using detail::fail;
using detail::failForMemory;
using detail::sizeText;

// The picture size the header declares, read before stb allocates anything so
// that the pixel cap is enforced on every format. Empty when the header is
// too short or of a kind the decoder refuses on its own.
// The first bytes of a file as the decoders read them: past the end of the
// data they read zeros, so a cut header still declares a size.
using HeaderBytes = std::array<std::uint8_t, 34>;
HeaderBytes headerBytes(std::span<const std::uint8_t> b) {
    HeaderBytes header{};
    std::copy_n(b.begin(), std::min(b.size(), header.size()), header.begin());
    return header;
}

std::optional<std::pair<std::int64_t, std::int64_t>> declaredSize(std::span<const std::uint8_t> bytes,
                                                                 ImageFormat format) {
    const HeaderBytes header = headerBytes(bytes);
    const std::span<const std::uint8_t> b(header);
    switch (format) {
        case ImageFormat::PNG:
            return detail::pngDeclaredSize(bytes);
        case ImageFormat::GIF:
            return std::pair<std::int64_t, std::int64_t>(le16(b, 6), le16(b, 8));
        case ImageFormat::PSD:
            return std::pair<std::int64_t, std::int64_t>(be32(b, 18), be32(b, 14));
        case ImageFormat::BMP: {
            if (le32(b, 14) == 12) return std::pair<std::int64_t, std::int64_t>(le16(b, 18), le16(b, 20));
            const std::int64_t width = signed32(le32(b, 18));
            const std::int64_t height = signed32(le32(b, 22));
            // A negative height marks a top-down bitmap; the decoder takes its
            // magnitude, which does not exist for the most negative value.
            if (height == INT32_MIN) fail(format, "bad BMP");
            return std::pair<std::int64_t, std::int64_t>(width, height < 0 ? -height : height);
        }
    }
    return std::nullopt;
}

// Whether the file holds its header's size fields whole. A header cut
// before them reads zeros there; its decoder refuses it for what is missing.
bool holdsSizeFields(std::span<const std::uint8_t> bytes, ImageFormat format) {
    switch (format) {
        case ImageFormat::PNG: return true;  // its declared size comes from a whole IHDR only
        case ImageFormat::GIF: return bytes.size() >= 10;
        case ImageFormat::PSD: return bytes.size() >= 22;
        case ImageFormat::BMP: {
            const HeaderBytes header = headerBytes(bytes);
            return bytes.size() >= (le32(header, 14) == 12 ? 22u : 26u);
        }
    }
    return false;
}

// A picture without pixels is no picture: a header that declares no width or
// no height is refused in every format, with the size.
void refuseEmpty(std::span<const std::uint8_t> bytes, ImageFormat format,
                 const std::optional<std::pair<std::int64_t, std::int64_t>>& size) {
    if (size && (size->first == 0 || size->second == 0) && holdsSizeFields(bytes, format)) {
        fail(format, detail::emptyImage(size->first, size->second));
    }
}

// The decoders below fill whatever the data does not hold with zeros, so a
// header alone can make them build a picture of any size. Each check finds,
// from the headers and the amount of data only, whether the data present can
// fill the declared size; the reason when it cannot. A layout the check does
// not know is left to the decoder, which refuses it on its own.

std::optional<std::string> bmpShortfall(std::span<const std::uint8_t> bytes, std::int64_t width, std::int64_t height) {
    const HeaderBytes header = headerBytes(bytes);
    const std::span<const std::uint8_t> b(header);
    const std::uint32_t headerSize = le32(b, 14);
    const std::uint32_t bitsPerPixel = le16(b, headerSize == 12 ? 24 : 28);
    const std::uint32_t compression = headerSize == 12 ? 0 : le32(b, 30);
    // The decoder refuses run-length and embedded compressions from the
    // header alone; every other value (a negative one too, as it reads the
    // field signed) it decodes as stored rows, each padded to a multiple of 4
    // bytes.
    if (compression == 1 || compression == 2 || static_cast<std::int32_t>(compression) >= 4) return std::nullopt;
    // A depth it cannot read it refuses only after making the picture.
    if (bitsPerPixel != 1 && bitsPerPixel != 4 && bitsPerPixel != 8 && bitsPerPixel != 16 && bitsPerPixel != 24 &&
        bitsPerPixel != 32) {
        return std::string("bad bpp");
    }
    const std::int64_t stride = (width * bitsPerPixel + 31) / 32 * 4;
    const std::int64_t offset = std::max<std::int64_t>(le32(b, 10), 14 + std::int64_t{headerSize});
    const std::int64_t needed = stride * height;
    const std::int64_t present = std::max<std::int64_t>(0, static_cast<std::int64_t>(bytes.size()) - offset);
    if (needed <= present) return std::nullopt;
    return endsBeforeFilled(width, height);
}

std::optional<std::string> psdShortfall(std::span<const std::uint8_t> b, std::int64_t width, std::int64_t height) {
    if (b.size() < 26) return std::string("truncated file");
    const std::uint32_t channels = (std::uint32_t{b[12]} << 8) | b[13];
    const std::uint32_t depth = (std::uint32_t{b[22]} << 8) | b[23];
    if (depth != 8 && depth != 16) return std::nullopt;
    // Colour mode data, image resources, layer and mask information: each a
    // length and that many bytes.
    std::uint64_t pos = 26;
    for (int section = 0; section < 3; ++section) {
        if (b.size() - pos < 4) return std::string("truncated file");
        pos += 4 + std::uint64_t{be32(b, static_cast<std::size_t>(pos))};
        if (pos > b.size()) return std::string("truncated file");
    }
    if (b.size() - pos < 2) return std::string("truncated file");
    const std::uint32_t compression = (std::uint32_t{b[pos]} << 8) | b[pos + 1];
    pos += 2;
    const auto present = static_cast<std::int64_t>(b.size() - pos);
    // The decoder reads up to four channels, one after another.
    const std::int64_t samples = std::int64_t{std::min<std::uint32_t>(channels, 4)} * width * height;
    if (compression == 0) {
        if (samples * (depth / 8) <= present) return std::nullopt;
        return endsBeforeFilled(width, height);
    }
    if (compression == 1) {
        // A table of one 16-bit row length per row of every channel, then
        // runs of which the longest gives 128 samples from 2 bytes.
        const std::int64_t table = std::int64_t{channels} * height * 2;
        if (table > present || (present - table) / 2 * 128 < samples) return endsBeforeFilled(width, height);
    }
    return std::nullopt;
}

std::optional<std::string> dataShortfall(std::span<const std::uint8_t> bytes, ImageFormat format, std::int64_t width,
                                         std::int64_t height) {
    switch (format) {
        case ImageFormat::BMP: return bmpShortfall(bytes, width, height);
        case ImageFormat::PSD: return psdShortfall(bytes, width, height);
        case ImageFormat::PNG:
        case ImageFormat::GIF: break;  // their decoders check as they go
    }
    return std::nullopt;
}

struct StbFree {
    void operator()(stbi_uc* p) const { stbi_image_free(p); }
};
using Pixels = std::unique_ptr<stbi_uc, StbFree>;

// The composite picture of a PSD: an RGB file of 8 or 16 bits per channel,
// 1 to 16 channels stored one after another, raw or run-length coded. Gives
// RGBA with 8 bits per channel; a missing channel is 0 (alpha 255); 16-bit samples keep
// their high byte (run-length coded ones are read as bytes). Colours with
// partial alpha are stored matted against white and are un-matted, clamped to
// 0..255. Reasons as stb words them.
Pixels decodePsd(std::span<const std::uint8_t> b, int& width, int& height) {
    std::size_t pos = 0;
    // Reading past the end gives zeros, as stb's reader does.
    const auto byte = [&]() -> std::uint32_t { return pos < b.size() ? b[pos++] : (pos++, 0u); };
    const auto u16 = [&] {
        const std::uint32_t high = byte();
        return (high << 8) | byte();
    };
    const auto u32 = [&] {
        const std::uint32_t high = u16();
        return (high << 16) | u16();
    };
    const auto skip = [&](std::uint64_t count) { pos = static_cast<std::size_t>(std::min<std::uint64_t>(pos + count, b.size() + 1)); };
    const auto refuse = [](const char* reason) { fail(ImageFormat::PSD, reason); };

    if (u32() != 0x38425053u) refuse("not PSD");
    if (u16() != 1) refuse("wrong version");
    skip(6);
    // Without a channel there would be a picture made of no data at all.
    const std::uint32_t channelCount = u16();
    if (channelCount == 0 || channelCount > 16) refuse("wrong channel count");
    const std::uint32_t h = u32();
    const std::uint32_t w = u32();
    if (h > STBI_MAX_DIMENSIONS || w > STBI_MAX_DIMENSIONS) refuse("too large");
    const std::uint32_t depth = u16();
    if (depth != 8 && depth != 16) refuse("unsupported bit depth");
    if (u16() != 3) refuse("wrong color format");
    for (int section = 0; section < 3; ++section) skip(u32());  // colour mode data, resources, layers
    const std::uint32_t compression = u16();
    if (compression > 1) refuse("bad compression");
    checkBitmapSize(w, h);

    const std::size_t count = std::size_t{w} * h;
    Pixels out(static_cast<stbi_uc*>(std::malloc(std::max<std::size_t>(count, 1) * 4)));
    if (!out) failForMemory(ImageFormat::PSD);
    stbi_uc* const pixels = out.get();
    // The reader gives zeros past the end; a picture that needed them is
    // refused instead.
    const auto needFilled = [&] {
        if (pos > b.size()) fail(ImageFormat::PSD, endsBeforeFilled(w, h));
    };
    for (std::uint32_t channel = 0; channel < 4; ++channel) {
        stbi_uc* p = pixels + channel;
        if (channel >= channelCount) {
            for (std::size_t i = 0; i < count; ++i, p += 4) *p = channel == 3 ? 255 : 0;
            continue;
        }
        if (compression == 0) {
            for (std::size_t i = 0; i < count; ++i, p += 4) *p = static_cast<stbi_uc>(depth == 16 ? u16() >> 8 : byte());
            needFilled();
            continue;
        }
        if (channel == 0) skip(std::uint64_t{h} * channelCount * 2);  // the row lengths: not needed
        for (std::size_t done = 0; done < count;) {
            const std::size_t left = count - done;
            std::uint32_t length = byte();
            if (length == 128) continue;
            if (length < 128) {
                ++length;
                if (length > left) refuse("corrupt");
                for (std::uint32_t k = 0; k < length; ++k, p += 4) *p = static_cast<stbi_uc>(byte());
            } else {
                length = 257 - length;
                if (length > left) refuse("corrupt");
                const auto value = static_cast<stbi_uc>(byte());
                for (std::uint32_t k = 0; k < length; ++k, p += 4) *p = value;
            }
            needFilled();
            done += length;
        }
    }
    if (channelCount >= 4) {
        for (std::size_t i = 0; i < count; ++i) {
            stbi_uc* pixel = pixels + 4 * i;
            if (pixel[3] == 0 || pixel[3] == 255) continue;
            const float a = pixel[3] / 255.0f;
            const float ra = 1.0f / a;
            const float inverse = 255.0f * (1 - ra);
            for (int c = 0; c < 3; ++c) {
                const float v = pixel[c] * ra + inverse;
                pixel[c] = v <= 0.0f ? 0 : (v >= 255.0f ? 255 : static_cast<stbi_uc>(v));
            }
        }
    }
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return out;
}

}  // namespace

const char* imageFormatName(ImageFormat format) {
    switch (format) {
        case ImageFormat::PNG: return "PNG";
        case ImageFormat::BMP: return "BMP";
        case ImageFormat::GIF: return "GIF";
        case ImageFormat::PSD: return "PSD";
    }
    return "?";
}

std::optional<std::pair<std::int64_t, std::int64_t>> declaredImageSize(std::span<const std::uint8_t> bytes,
                                                                       ImageFormat format) {
    if (!hasSignature(bytes, format)) return std::nullopt;
    auto size = declaredSize(bytes, format);
    refuseEmpty(bytes, format, size);
    return size;
}

Bitmap decodeImage(std::span<const std::uint8_t> bytes, ImageFormat format) {
    // stb picks its decoder by sniffing; checking the signature first makes
    // the caller's choice of format the one that decodes.
    if (!hasSignature(bytes, format)) fail(format, std::string("not a ") + imageFormatName(format) + " file");
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) fail(format, "file too large");
    const auto size = declaredSize(bytes, format);
    refuseEmpty(bytes, format, size);
    if (format == ImageFormat::PNG) return detail::decodePng(bytes);
    if (format == ImageFormat::GIF) return detail::decodeGif(bytes);
    if (size && size->first > 0 && size->second > 0) {
        checkBitmapSize(size->first, size->second);
        if (auto shortfall = dataShortfall(bytes, format, size->first, size->second)) fail(format, *shortfall);
    }

    int width = 0;
    int height = 0;
    int channels = 0;
    Pixels pixels = format == ImageFormat::PSD
                        ? decodePsd(bytes, width, height)
                        : Pixels(stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height,
                                                       &channels, 4));
    if (!pixels) {
        // A refusal always says why, even when the decoder gave no reason.
        const char* reason = stbi_failure_reason();
        if (reason && std::strcmp(reason, "outofmem") == 0) failForMemory(format);
        fail(format, reason && *reason ? reason : "unknown error");
    }

    // stb's buffer becomes the bitmap's pixels as it is: no second picture
    // of the same size is ever made. Our RGBA value keeps red in the low
    // byte, which in memory on a little-endian machine is stb's R, G, B, A.
    if constexpr (std::endian::native != std::endian::little) {
        stbi_uc* p = pixels.get();
        const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        for (std::size_t i = 0; i < count; ++i, p += 4) {
            const Rgba value = packRgba(p[0], p[1], p[2], p[3]);
            std::memcpy(p, &value, 4);
        }
    }
    Bitmap bitmap = Bitmap::adoptPixels(width, height, reinterpret_cast<Rgba*>(pixels.get()));
    static_cast<void>(pixels.release());
    return bitmap;
}

namespace detail {

void fail(ImageFormat format, const std::string& reason) {
    throw ImageDecodeException(std::string("Failed to decode ") + imageFormatName(format) + " image: " + reason);
}

void failForMemory(ImageFormat format) {
    throw ::ziredoro::common::exceptions::OutOfMemoryFailure<ImageDecodeException>(std::string("Failed to decode ") +
                                                                       imageFormatName(format) +
                                                                       " image: out of memory");
}

std::string sizeText(std::int64_t width, std::int64_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

std::string endsBeforeFilled(std::int64_t width, std::int64_t height) {
    return "image data ends before the " + sizeText(width, height) + " image is filled";
}

std::string emptyImage(std::int64_t width, std::int64_t height) {
    return "an image of " + sizeText(width, height) + " pixels is empty";
}

Bitmap adopt(int width, int height, MallocBuffer<Rgba> pixels) {
    Bitmap bitmap = Bitmap::adoptPixels(width, height, pixels.get());
    static_cast<void>(pixels.release());
    return bitmap;
}

}  // namespace detail

}  // namespace ziredoro::platform::image
