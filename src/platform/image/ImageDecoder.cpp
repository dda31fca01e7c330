// Decoding through stb_image. This is the only source file that compiles the
// stb_image implementation; it is built with the four formats we read only,
// in-memory input only and a per-side dimension cap.

#include <bit>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "platform/image/ImageCodec.h"

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#define STBI_ONLY_GIF
#define STBI_ONLY_PSD
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_MAX_DIMENSIONS (1 << 24)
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

[[noreturn]] void fail(ImageFormat format, const std::string& reason) {
    throw ImageDecodeException(std::string("Failed to decode ") + imageFormatName(format) + " image: " + reason);
}

// The picture size the header declares, read before stb allocates anything so
// that the pixel cap is enforced on every format. Empty when the header is
// too short or of a kind the decoder refuses on its own.
std::optional<std::pair<std::int64_t, std::int64_t>> declaredSize(std::span<const std::uint8_t> b,
                                                                 ImageFormat format) {
    switch (format) {
        case ImageFormat::PNG:
            if (b.size() < 24 || std::memcmp(b.data() + 12, "IHDR", 4) != 0) return std::nullopt;
            return std::pair<std::int64_t, std::int64_t>(be32(b, 16), be32(b, 20));
        case ImageFormat::GIF:
            if (b.size() < 10) return std::nullopt;
            return std::pair<std::int64_t, std::int64_t>(le16(b, 6), le16(b, 8));
        case ImageFormat::PSD:
            if (b.size() < 22) return std::nullopt;
            return std::pair<std::int64_t, std::int64_t>(be32(b, 18), be32(b, 14));
        case ImageFormat::BMP: {
            if (b.size() < 18) return std::nullopt;
            const std::uint32_t headerSize = le32(b, 14);
            if (headerSize == 12) {
                if (b.size() < 22) return std::nullopt;
                return std::pair<std::int64_t, std::int64_t>(le16(b, 18), le16(b, 20));
            }
            if (b.size() < 26) return std::nullopt;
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

// stb walks PNG chunks until IEND, reading zeros past the end of the data,
// and reports an unknown critical chunk through a shared static buffer (a
// data race between concurrent decodes, and an empty text for the zero type
// read past the end). Walking the chunks first keeps stb off that path: a
// PNG that passes reaches IEND through chunks stb knows or may skip, and
// nothing it refuses here could have decoded.
std::optional<std::string> pngChunkFault(std::span<const std::uint8_t> b) {
    constexpr auto type = [](const char* t) {
        return (std::uint32_t(std::uint8_t(t[0])) << 24) | (std::uint32_t(std::uint8_t(t[1])) << 16) |
               (std::uint32_t(std::uint8_t(t[2])) << 8) | std::uint32_t(std::uint8_t(t[3]));
    };
    std::size_t pos = 8;
    for (;;) {
        if (b.size() - pos < 8) return "truncated file";
        const std::uint32_t length = be32(b, pos);
        const std::uint32_t kind = be32(b, pos + 4);
        if (kind == type("IEND")) return std::nullopt;
        if (b.size() - pos - 8 < 4 || length > b.size() - pos - 12) return "truncated file";
        const bool critical = (kind & (1u << 29)) == 0;
        if (critical && kind != type("IHDR") && kind != type("PLTE") && kind != type("IDAT") && kind != type("CgBI")) {
            std::string name;
            for (int shift = 24; shift >= 0; shift -= 8) {
                const auto c = static_cast<char>((kind >> shift) & 0xFF);
                name += (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ? c : '?';
            }
            return "unknown critical chunk '" + name + "'";
        }
        pos += 12 + std::size_t{length};
    }
}

struct StbFree {
    void operator()(stbi_uc* p) const { stbi_image_free(p); }
};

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

Bitmap decodeImage(std::span<const std::uint8_t> bytes, ImageFormat format) {
    // stb picks its decoder by sniffing; checking the signature first makes
    // the caller's choice of format the one that decodes.
    if (!hasSignature(bytes, format)) fail(format, std::string("not a ") + imageFormatName(format) + " file");
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) fail(format, "file too large");
    if (format == ImageFormat::PNG) {
        if (auto fault = pngChunkFault(bytes)) fail(format, *fault);
    }
    if (auto size = declaredSize(bytes, format); size && size->first > 0 && size->second > 0) {
        checkBitmapSize(size->first, size->second);
    }

    int width = 0;
    int height = 0;
    int channels = 0;
    std::unique_ptr<stbi_uc, StbFree> pixels(
        stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels, 4));
    if (!pixels) {
        const char* reason = stbi_failure_reason();
        fail(format, reason ? reason : "unknown error");
    }

    try {
        Bitmap bitmap(width, height);
        const std::size_t count = bitmap.size();
        const stbi_uc* src = pixels.get();
        if constexpr (std::endian::native == std::endian::little) {
            // Our RGBA value keeps red in the low byte: in memory that is R, G, B, A.
            std::memcpy(bitmap.data().data(), src, count * 4);
        } else {
            for (std::size_t i = 0; i < count; ++i, src += 4) {
                bitmap.data()[i] = packRgba(src[0], src[1], src[2], src[3]);
            }
        }
        return bitmap;
    } catch (const std::bad_alloc&) {
        fail(format, "outofmem");
    }
}

}  // namespace ziredoro::platform::image
