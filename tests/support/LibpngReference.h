#pragma once

// libpng as the reference PNG decoder: its low-level reader asked for 8-bit
// RGBA (palette, grey and tRNS expanded, the high byte of 16-bit samples
// kept, no colour management), reading the whole file through IEND. Its own
// size limits are lifted: the program's pixel cap is the only limit, and a
// file above it is left out of any comparison. The decoder's tests and the
// differential fuzz target hold the program to libpng with the image data
// read to its end (decodeWithLibpngToStreamEnd); the decoding benchmark times
// libpng alone. Shares no code with the program.

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ziredoro::test {

struct LibpngPicture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows top down
};

namespace libpng_detail {

struct Reader {
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
    std::string error;
};

inline void onError(png_structp png, png_const_charp message) {
    static_cast<Reader*>(png_get_error_ptr(png))->error = message ? message : "error";
    std::longjmp(png_jmpbuf(png), 1);
}

inline void onWarning(png_structp, png_const_charp) {}

// libpng allocates a chunk's declared length before it reads the chunk; a
// length past the end of the file would be a needless huge allocation. None
// of the pictures compared needs a block above this.
constexpr png_alloc_size_t LARGEST_ALLOCATION = png_alloc_size_t{1} << 29;

inline png_voidp allocate(png_structp, png_alloc_size_t size) {
    return size > LARGEST_ALLOCATION ? nullptr : std::malloc(size);
}

inline void release(png_structp, png_voidp memory) { std::free(memory); }

inline void read(png_structp png, png_bytep out, png_size_t size) {
    auto* reader = static_cast<Reader*>(png_get_io_ptr(png));
    if (reader->bytes.size() - reader->at < size) png_error(png, "read past the end of the file");
    std::memcpy(out, reader->bytes.data() + reader->at, size);
    reader->at += size;
}

}  // namespace libpng_detail

// The picture libpng decodes from the bytes, or empty with `error` set when
// it refuses them. `maxPixels` bounds what it is asked to allocate: a larger
// declared picture is refused with the error "above the pixel limit". No
// single allocation above 512 MiB is made (libpng reports "Out of memory").
inline std::optional<LibpngPicture> decodeWithLibpngRows(std::span<const std::uint8_t> bytes, std::string& error,
                                                         std::uint64_t maxPixels = std::uint64_t{1} << 28) {
    libpng_detail::Reader reader{bytes, 0, {}};
    png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &reader, libpng_detail::onError,
                                               libpng_detail::onWarning, nullptr, libpng_detail::allocate,
                                               libpng_detail::release);
    if (!png) {
        error = "out of memory";
        return std::nullopt;
    }
    png_infop info = png_create_info_struct(png);
    // Volatile: changed between setjmp and a longjmp back to it.
    LibpngPicture* volatile picture = nullptr;
    std::vector<png_bytep>* volatile rows = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        error = reader.error;
        delete picture;
        delete rows;
        png_destroy_read_struct(&png, &info, nullptr);
        return std::nullopt;
    }
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_set_chunk_malloc_max(png, 0);
    png_set_read_fn(png, &reader, libpng_detail::read);
    png_read_info(png, info);
    const std::uint32_t width = png_get_image_width(png, info);
    const std::uint32_t height = png_get_image_height(png, info);
    if (std::uint64_t{width} * height > maxPixels) png_error(png, "above the pixel limit");
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    picture = new LibpngPicture{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
    rows = new std::vector<png_bytep>(height);
    for (std::uint32_t y = 0; y < height; ++y) (*rows)[y] = picture->rgba.data() + std::size_t{y} * width * 4;
    png_read_image(png, rows->data());
    png_read_end(png, nullptr);
    LibpngPicture result = std::move(*picture);
    delete picture;
    delete rows;
    png_destroy_read_struct(&png, &info, nullptr);
    return result;
}

// libpng inflates the image data only as far as the last row needs and one
// look beyond: what goes wrong after the last row's bytes (an Adler-32 that
// does not match, in a later chunk than the rows or past the first 8 KiB of
// one; damage past the picture's bytes; a stream whose last bytes are
// missing) it reports as a warning at most, and keeps the picture. The
// program reads the stream to its end and refuses such a file. This is that
// rule by zlib alone: the first run of IDAT chunks inflated to the end of its
// stream. Gives zlib's reason when that fails, "the image data ends before
// its zlib stream does" when the chunks run out first, or nothing when the
// stream ends soundly (bytes after its end are no fault, for libpng either).
inline std::optional<std::string> imageDataStreamFault(std::span<const std::uint8_t> png) {
    std::vector<std::uint8_t> stream;
    bool inImageData = false;
    for (std::size_t at = 8; png.size() >= at && png.size() - at >= 12;) {
        const std::size_t length = std::size_t{png[at]} << 24 | std::size_t{png[at + 1]} << 16 |
                                   std::size_t{png[at + 2]} << 8 | png[at + 3];
        if (length > png.size() - at - 12) break;
        const bool imageData = std::memcmp(&png[at + 4], "IDAT", 4) == 0;
        if (!imageData && inImageData) break;
        if (imageData) {
            inImageData = true;
            stream.insert(stream.end(), png.begin() + static_cast<long>(at + 8),
                          png.begin() + static_cast<long>(at + 8 + length));
        }
        at += 12 + length;
    }
    z_stream z{};
    if (inflateInit2(&z, 0) != Z_OK) return std::string("out of memory");
    z.next_in = stream.data();
    z.avail_in = static_cast<uInt>(stream.size());
    std::vector<std::uint8_t> scratch(1 << 16);
    std::optional<std::string> fault;
    for (;;) {
        z.next_out = scratch.data();
        z.avail_out = static_cast<uInt>(scratch.size());
        const int ret = inflate(&z, Z_NO_FLUSH);
        if (ret == Z_STREAM_END) break;
        if (ret == Z_OK) continue;
        fault = ret == Z_BUF_ERROR ? "the image data ends before its zlib stream does" : (z.msg ? z.msg : "zlib error");
        break;
    }
    inflateEnd(&z);
    return fault;
}

// The picture libpng decodes from the bytes when their image data also ends
// soundly (imageDataStreamFault), or empty with `error` set: the reference
// the program's decoder is held to.
inline std::optional<LibpngPicture> decodeWithLibpngToStreamEnd(std::span<const std::uint8_t> bytes,
                                                                std::string& error,
                                                                std::uint64_t maxPixels = std::uint64_t{1} << 28) {
    std::optional<LibpngPicture> picture = decodeWithLibpngRows(bytes, error, maxPixels);
    if (!picture) return picture;
    if (const std::optional<std::string> fault = imageDataStreamFault(bytes)) {
        error = *fault;
        return std::nullopt;
    }
    return picture;
}

}  // namespace ziredoro::test
