#pragma once

// libpng as the reference PNG decoder: its low-level reader asked for 8-bit
// RGBA (palette, grey and tRNS expanded, the high byte of 16-bit samples
// kept, no colour management), reading the whole file through IEND. Its own
// size limits are lifted: the program's pixel cap is the only limit, and a
// file above it is left out of any comparison. No chunk's buffer is larger
// than the file (a length it declares past the file's end is refused before
// anything of that length is allocated). The decoder's tests and the
// differential fuzz target hold the program to libpng with the image data
// read to its end (decodeWithLibpngToStreamEnd); the decoding benchmark times
// libpng alone. Shares no code with the program.

#include <png.h>
#include <zlib.h>

#include <algorithm>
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

// libpng only warns of a chunk longer than the chunk limit (the file's size:
// see decodeWithLibpngRows), and then allocates and clears that length
// before it reads past the file's end and refuses the file. Such a chunk is
// refused as soon as its length is read.
inline void onWarning(png_structp png, png_const_charp message) {
    if (message && std::strstr(message, "chunk data is too large")) onError(png, message);
}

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
    // libpng allocates and clears what a chunk declares (its length, or the
    // size of the text or colour profile it holds compressed) before it
    // reads the data: a file of 50 bytes could make it clear 500 MB. No
    // chunk's data is larger than the file; a compressed text or profile
    // inflated larger is an ancillary chunk's, which libpng skips with a
    // warning, the picture unchanged.
    png_set_chunk_malloc_max(png, std::max<png_alloc_size_t>(bytes.size(), 1));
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
    // With its info libpng reads the chunks after the image as it reads those
    // before it: a second palette or an unknown critical chunk there is an
    // error. Without it, it would only check their sums.
    png_read_end(png, info);
    LibpngPicture result = std::move(*picture);
    delete picture;
    delete rows;
    png_destroy_read_struct(&png, &info, nullptr);
    return result;
}

namespace libpng_detail {

// Whether a copy in the deflate data (a zlib stream after its header) reaches
// back further than `window` bytes or than the data so far. Reads the codes a
// bit at a time and writes nothing; data it cannot read it leaves to zlib,
// which reads the same stream first.
inline bool copiesFromBeyond(std::span<const std::uint8_t> deflate, std::size_t window) {
    std::size_t at = 0;
    int bit = 0;
    bool over = false;
    const auto bits = [&](int n) {
        std::uint32_t value = 0;
        for (int i = 0; i < n; ++i) {
            if (at >= deflate.size()) {
                over = true;
                return std::uint32_t{0};
            }
            value |= std::uint32_t{(deflate[at] >> bit) & 1u} << i;
            if (++bit == 8) bit = 0, ++at;
        }
        return value;
    };
    // A canonical Huffman code: how many codes of each length, and the
    // symbols in code order.
    struct Code {
        int count[16] = {};
        std::vector<int> symbols;
    };
    const auto code = [](const int* lengths, int n) {
        Code c;
        for (int i = 0; i < n; ++i) ++c.count[lengths[i]];
        c.count[0] = 0;
        for (int length = 1; length < 16; ++length) {
            for (int i = 0; i < n; ++i) {
                if (lengths[i] == length) c.symbols.push_back(i);
            }
        }
        return c;
    };
    // Codes are sent from their first bit; -1 for a string no symbol has.
    const auto decode = [&](const Code& c) {
        int value = 0, first = 0, index = 0;
        for (int length = 1; length < 16; ++length) {
            value |= static_cast<int>(bits(1));
            if (value - first < c.count[length]) return c.symbols[static_cast<std::size_t>(index + value - first)];
            index += c.count[length];
            first = (first + c.count[length]) << 1;
            value <<= 1;
        }
        return -1;
    };
    static const int LENGTH_BASE[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                        31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const int LENGTH_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    static const int DISTANCE_BASE[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                          193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    static const int DISTANCE_EXTRA[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
    std::size_t written = 0;
    for (bool last = false; !last && !over;) {
        last = bits(1) != 0;
        const std::uint32_t type = bits(2);
        if (type == 0) {
            if (bit != 0) bit = 0, ++at;
            if (deflate.size() < 4 || at > deflate.size() - 4) return false;
            const std::size_t length = deflate[at] | std::size_t{deflate[at + 1]} << 8;
            at += 4 + length;
            written += length;
            continue;
        }
        int lengths[320] = {};
        int literalCount = 288, distanceCount = 32;
        if (type == 1) {
            for (int i = 0; i < 288; ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
            for (int i = 0; i < 32; ++i) lengths[288 + i] = 5;
        } else if (type == 2) {
            literalCount = static_cast<int>(bits(5)) + 257;
            distanceCount = static_cast<int>(bits(5)) + 1;
            const int lengthCodes = static_cast<int>(bits(4)) + 4;
            static const int ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
            int codeLengths[19] = {};
            for (int i = 0; i < lengthCodes; ++i) codeLengths[ORDER[i]] = static_cast<int>(bits(3));
            const Code lengthCode = code(codeLengths, 19);
            for (int i = 0; i < literalCount + distanceCount && !over;) {
                const int symbol = decode(lengthCode);
                if (symbol < 0) return false;
                if (symbol < 16) {
                    lengths[i++] = symbol;
                    continue;
                }
                const int repeated = symbol == 16 ? (i > 0 ? lengths[i - 1] : 0) : 0;
                int times = symbol == 16 ? 3 + static_cast<int>(bits(2))
                                         : symbol == 17 ? 3 + static_cast<int>(bits(3)) : 11 + static_cast<int>(bits(7));
                while (times-- > 0 && i < 320) lengths[i++] = repeated;
            }
        } else {
            return false;
        }
        const Code literals = code(lengths, literalCount);
        const Code distances = code(lengths + literalCount, distanceCount);
        while (!over) {
            const int symbol = decode(literals);
            if (symbol < 0 || symbol > 285) return false;
            if (symbol < 256) {
                ++written;
                continue;
            }
            if (symbol == 256) break;
            const int length = LENGTH_BASE[symbol - 257] + static_cast<int>(bits(LENGTH_EXTRA[symbol - 257]));
            const int d = decode(distances);
            if (d < 0 || d > 29) return false;
            const std::size_t distance = static_cast<std::size_t>(DISTANCE_BASE[d]) + bits(DISTANCE_EXTRA[d]);
            if (over) return false;
            if (distance > written || distance > window) return true;
            written += static_cast<std::size_t>(length);
        }
    }
    return false;
}

}  // namespace libpng_detail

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
// zlib measures a copy against what it holds (its window and what the same
// call has written, a row when libpng calls it), not against the window the
// stream's header declares; the program refuses a copy from beyond that
// window wherever it stands, and so does this rule, with zlib's words
// "invalid distance too far back".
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
    // zlib has read the header: its window is 2^(CINFO + 8) bytes, CINFO at most 7.
    if (!fault && libpng_detail::copiesFromBeyond(std::span(stream).subspan(2), std::size_t{1} << ((stream[0] >> 4) + 8))) {
        fault = "invalid distance too far back";
    }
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
