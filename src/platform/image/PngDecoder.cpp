// The PNG decoder: every colour type, bit depth and interlace method, decoded
// to straight 8-bit RGBA with the rules of the reference decoder, libpng,
// asked to expand palettes, grey and transparency to RGBA and to keep the
// high byte of 16-bit samples. The tests and a fuzz target hold it to libpng
// pixel for pixel, refusals included, but for two rules where it is
// stricter: the image data's zlib stream is read to its end, and no copy in it
// may reach back further than the window its header declares (see below).
//
// How it reads a file:
// - Every chunk up to IEND is walked before anything large is allocated. A
//   damaged critical chunk (CRC, order, length, unknown type) refuses the
//   file; a damaged ancillary chunk is ignored, as libpng ignores it.
// - The image data is the first run of consecutive IDAT chunks. A whole,
//   sound zlib stream of exactly the image's size (the common case) is
//   inflated at once by libdeflate, and taken once a walk of its codes has
//   found nothing that zlib would refuse (libdeflate is more lenient).
//   Anything else goes through zlib's streaming inflate.
// - Either way the stream is read to its end and its Adler-32 checked, however
//   the chunks split it. libpng stops soon after the last row and only
//   warns of a wrong sum or damage it finds there, keeping pixels that the
//   sum would have shown to be wrong; here such a file is refused, and so is
//   a stream still open when the chunks run out. Bytes after the stream's
//   end are no fault, as for libpng.
// - A copy from further back than the window the zlib header declares
//   (2^(CINFO + 8) bytes) refuses the file, with zlib's words ("invalid
//   distance too far back"). zlib measures a copy against what it holds, its
//   window and everything written in the same call: libpng, which inflates a
//   row per call, refuses such a copy unless it reaches back no further than
//   into the row being read; here it is refused wherever it stands.
// - Rows are unfiltered in place and expanded into the bitmap.

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/image/DecoderSupport.h"

namespace ziredoro::platform::image::detail {

namespace {

constexpr ImageFormat PNG = ImageFormat::PNG;

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

constexpr std::uint32_t chunkType(const char (&name)[5]) {
    return (std::uint32_t(std::uint8_t(name[0])) << 24) | (std::uint32_t(std::uint8_t(name[1])) << 16) |
           (std::uint32_t(std::uint8_t(name[2])) << 8) | std::uint32_t(std::uint8_t(name[3]));
}

constexpr std::uint32_t IHDR = chunkType("IHDR");
constexpr std::uint32_t PLTE = chunkType("PLTE");
constexpr std::uint32_t IDAT = chunkType("IDAT");
constexpr std::uint32_t IEND = chunkType("IEND");
constexpr std::uint32_t TRNS = chunkType("tRNS");

// The ancillary chunks the reference decoder reads itself: it refuses any of
// them before IHDR (an unknown one it skips wherever it stands).
constexpr std::array<std::uint32_t, 17> KNOWN_ANCILLARY = {
    chunkType("bKGD"), chunkType("cHRM"), chunkType("eXIf"), chunkType("gAMA"), chunkType("hIST"), chunkType("oFFs"),
    chunkType("pCAL"), chunkType("sCAL"), chunkType("pHYs"), chunkType("sBIT"), chunkType("sRGB"), chunkType("iCCP"),
    chunkType("sPLT"), chunkType("tEXt"), chunkType("tIME"), chunkType("zTXt"), chunkType("iTXt"),
};

bool isLetter(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string chunkName(std::uint32_t type) {
    std::string name;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto c = static_cast<std::uint8_t>((type >> shift) & 0xFF);
        name += isLetter(c) ? static_cast<char>(c) : '?';
    }
    return name;
}

enum ColourType : std::uint8_t { GREY = 0, RGB = 2, PALETTE = 3, GREY_ALPHA = 4, RGBA = 6 };

struct Header {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t depth = 0;
    std::uint8_t colourType = 0;
    bool interlaced = false;

    int channels() const {
        switch (colourType) {
            case RGB: return 3;
            case GREY_ALPHA: return 2;
            case RGBA: return 4;
            default: return 1;
        }
    }
    int bitsPerPixel() const { return depth * channels(); }
    // Bytes between a byte and the one it is filtered against.
    std::size_t filterStep() const { return static_cast<std::size_t>(std::max(1, bitsPerPixel() / 8)); }
    std::size_t rowBytes(std::uint64_t pixels) const {
        return static_cast<std::size_t>((pixels * static_cast<std::uint64_t>(bitsPerPixel()) + 7) / 8);
    }
};

// Everything of the file that shapes the pixels.
struct PngFile {
    Header header;
    std::array<std::uint8_t, 768> palette{};  // entries past paletteSize are black
    int paletteSize = 0;
    // tRNS: alpha per palette entry (paletteAlphaCount of them), or the one
    // transparent grey or RGB value.
    std::array<std::uint8_t, 256> paletteAlpha{};
    int paletteAlphaCount = 0;
    bool hasTransparentValue = false;
    std::array<std::uint16_t, 3> transparentValue{};  // grey in [0]
    std::vector<std::span<const std::uint8_t>> imageData;  // the first run of IDAT chunks
};

Header readHeader(const std::uint8_t* d) {
    Header h;
    h.width = be32(d);
    h.height = be32(d + 4);
    h.depth = d[8];
    h.colourType = d[9];
    const std::uint8_t compression = d[10];
    const std::uint8_t filterMethod = d[11];
    const std::uint8_t interlace = d[12];
    if (h.width == 0 || h.height == 0) fail(PNG, emptyImage(h.width, h.height));
    if (h.width > 0x7FFFFFFFu || h.height > 0x7FFFFFFFu) {
        fail(PNG, "bad IHDR: size " + sizeText(h.width, h.height));
    }
    const bool depthKnown = h.depth == 1 || h.depth == 2 || h.depth == 4 || h.depth == 8 || h.depth == 16;
    const bool typeKnown = h.colourType == GREY || h.colourType == RGB || h.colourType == PALETTE ||
                           h.colourType == GREY_ALPHA || h.colourType == RGBA;
    if (!depthKnown || !typeKnown || (h.colourType == PALETTE && h.depth > 8) ||
        (h.colourType != GREY && h.colourType != PALETTE && h.depth < 8)) {
        fail(PNG, "bad IHDR: colour type " + std::to_string(h.colourType) + " at bit depth " + std::to_string(h.depth));
    }
    if (compression != 0 || filterMethod != 0 || interlace > 1) fail(PNG, "bad IHDR: unknown method");
    h.interlaced = interlace == 1;
    return h;
}

// Walks every chunk from the signature to IEND.
PngFile readChunks(std::span<const std::uint8_t> b) {
    PngFile file;
    Header& h = file.header;
    bool haveHeader = false, havePalette = false, haveImageData = false, imageDataEnded = false;
    bool transparencySet = false;
    std::size_t pos = 8;
    for (;;) {
        if (b.size() - pos < 8) fail(PNG, "truncated file");
        const std::uint32_t length = be32(&b[pos]);
        const std::uint32_t type = be32(&b[pos + 4]);
        for (int i = 4; i < 8; ++i) {
            if (!isLetter(b[pos + i])) fail(PNG, "invalid chunk type '" + chunkName(type) + "'");
        }
        if (length > 0x7FFFFFFFu || b.size() - pos - 8 < std::size_t{length} + 4) fail(PNG, "truncated file");
        const std::uint8_t* data = &b[pos + 8];
        const bool crcGood = libdeflate_crc32(0, &b[pos + 4], std::size_t{length} + 4) == be32(data + length);
        const bool critical = (type & 0x20000000u) == 0;
        const auto needHeader = [&] {
            if (!haveHeader) fail(PNG, "chunk '" + chunkName(type) + "' before IHDR");
        };
        const auto needCrc = [&] {
            if (!crcGood) fail(PNG, "CRC error in chunk '" + chunkName(type) + "'");
        };
        pos += 12 + std::size_t{length};

        if (type == IDAT) {
            needHeader();
            if (h.colourType == PALETTE && !havePalette) fail(PNG, "missing PLTE before IDAT");
            needCrc();
            haveImageData = true;
            // IDAT chunks after another chunk are not image data: ignored.
            if (!imageDataEnded) file.imageData.emplace_back(data, length);
            continue;
        }
        if (haveImageData) imageDataEnded = true;

        if (type == IHDR) {
            if (haveHeader) fail(PNG, "duplicate IHDR");
            if (length != 13) fail(PNG, "bad IHDR length");
            needCrc();
            h = readHeader(data);
            haveHeader = true;
            // The size cap holds before anything else of the file counts.
            checkBitmapSize(h.width, h.height);
        } else if (type == IEND) {
            if (!haveHeader || !haveImageData) fail(PNG, "no image data");
            needCrc();
            return file;
        } else if (type == PLTE) {
            needHeader();
            if (havePalette) fail(PNG, "duplicate PLTE");
            needCrc();
            if (haveImageData) continue;  // after the image: ignored
            havePalette = true;
            if (h.colourType == GREY || h.colourType == GREY_ALPHA) continue;
            if (length > 768 || length % 3 != 0) {
                if (h.colourType == PALETTE) fail(PNG, "bad PLTE length");
                continue;
            }
            // Entries beyond what the bit depth can index are dropped.
            const int limit = h.colourType == PALETTE ? 1 << h.depth : 256;
            const int count = std::min(static_cast<int>(length / 3), limit);
            if (count == 0) fail(PNG, "empty PLTE");
            file.palette.fill(0);
            std::memcpy(file.palette.data(), data, static_cast<std::size_t>(count) * 3);
            file.paletteSize = count;
            // Transparency must come after the palette: one before it no
            // longer counts (and a second one is still a duplicate).
            file.paletteAlphaCount = 0;
            file.hasTransparentValue = false;
        } else if (type == TRNS) {
            needHeader();
            if (haveImageData || transparencySet || !crcGood) continue;
            if (h.colourType == GREY && length == 2) {
                file.transparentValue[0] = static_cast<std::uint16_t>((data[0] << 8) | data[1]);
                file.hasTransparentValue = true;
            } else if (h.colourType == RGB && length == 6) {
                for (int c = 0; c < 3; ++c) {
                    file.transparentValue[static_cast<std::size_t>(c)] =
                        static_cast<std::uint16_t>((data[2 * c] << 8) | data[2 * c + 1]);
                }
                file.hasTransparentValue = true;
            } else if (h.colourType == PALETTE && havePalette && length > 0 &&
                       length <= static_cast<std::uint32_t>(file.paletteSize)) {
                std::memcpy(file.paletteAlpha.data(), data, length);
                file.paletteAlphaCount = static_cast<int>(length);
            } else {
                continue;  // a tRNS that does not fit the image: ignored
            }
            transparencySet = true;
        } else if (critical) {
            fail(PNG, "unknown critical chunk '" + chunkName(type) + "'");
        } else if (std::find(KNOWN_ANCILLARY.begin(), KNOWN_ANCILLARY.end(), type) != KNOWN_ANCILLARY.end()) {
            needHeader();
        }
    }
}

// The seven passes of Adam7: first column and row, column and row steps.
struct Pass {
    std::uint32_t x0, y0, dx, dy;
};
constexpr Pass ADAM7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                           {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
constexpr Pass WHOLE = {0, 0, 1, 1};

std::uint32_t passExtent(std::uint32_t size, std::uint32_t start, std::uint32_t step) {
    return size > start ? (size - start + step - 1) / step : 0;
}

// The image's passes (one without interlacing), each with its size; a pass
// without pixels has no rows in the data.
struct PassLayout {
    Pass pass;
    std::uint32_t width;
    std::uint32_t height;
    std::size_t rowBytes;  // without the filter byte
};

std::vector<PassLayout> layoutOf(const Header& h) {
    std::vector<PassLayout> passes;
    const auto add = [&](const Pass& p) {
        const std::uint32_t w = passExtent(h.width, p.x0, p.dx);
        const std::uint32_t rows = passExtent(h.height, p.y0, p.dy);
        if (w > 0 && rows > 0) passes.push_back({p, w, rows, h.rowBytes(w)});
    };
    if (h.interlaced) {
        for (const Pass& p : ADAM7) add(p);
    } else {
        add(WHOLE);
    }
    return passes;
}

// The inflated data: how it ended.
enum class Inflated { Filled, Short };

// The largest window a zlib header declares, and the farthest back any copy
// in deflate data can reach.
constexpr std::size_t LARGEST_WINDOW = std::size_t{1} << 15;

[[noreturn]] void copyFromTooFarBack() { fail(PNG, "damaged image data (invalid distance too far back)"); }

// zlib's streaming inflate over the IDAT chunks in turn: the image's bytes,
// then the rest of the stream to its end. A stream that ends before the
// image is filled is short; one that goes wrong anywhere (its Adler-32
// included, which may stand in a later chunk than the last row) or is still
// open when the chunks run out refuses the file. Bytes after its end are no
// fault. `inflated` is what the whole stream gave, the image's bytes and any
// after them.
Inflated inflateWithZlib(const PngFile& file, std::uint8_t* out, std::size_t size, std::uint64_t& inflated) {
    z_stream z{};
    if (inflateInit2(&z, 0) != Z_OK) failForMemory(PNG);
    struct End {
        z_stream* z;
        ~End() { inflateEnd(z); }
    } end{&z};
    const auto ended = [&](Inflated how) {
        inflated = z.total_out;
        return how;
    };
    std::size_t chunk = 0;
    // Gives zlib the next chunk that holds data; false when they have run out.
    const auto refill = [&]() -> bool {
        while (chunk < file.imageData.size() && file.imageData[chunk].empty()) ++chunk;
        if (chunk == file.imageData.size()) return false;
        // A chunk is at most 2^31 - 1 bytes: one piece.
        z.next_in = const_cast<Bytef*>(file.imageData[chunk].data());
        z.avail_in = static_cast<uInt>(file.imageData[chunk].size());
        ++chunk;
        return true;
    };
    // Whether zlib may go on; refuses what it reports wrong.
    const auto check = [&](int ret) {
        if (ret == Z_MEM_ERROR) failForMemory(PNG);
        if (ret != Z_OK && ret != Z_STREAM_END) {
            fail(PNG, std::string("damaged image data (") + (z.msg ? z.msg : "zlib error") + ")");
        }
        return ret == Z_OK;
    };

    z.next_out = out;
    std::size_t left = size;
    while (left > 0) {
        if (z.avail_in == 0 && !refill()) return ended(Inflated::Short);
        const uInt space = static_cast<uInt>(std::min<std::size_t>(left, 0xFFFFFFFFu));
        z.avail_out = space;
        const int ret = inflate(&z, Z_NO_FLUSH);
        left -= space - z.avail_out;
        if (!check(ret)) return ended(left == 0 ? Inflated::Filled : Inflated::Short);
    }
    std::array<std::uint8_t, 16384> rest;
    for (;;) {
        if (z.avail_in == 0 && !refill()) fail(PNG, "image data ends before its compressed stream does");
        z.next_out = rest.data();
        z.avail_out = rest.size();
        if (!check(inflate(&z, Z_NO_FLUSH))) return ended(Inflated::Filled);
    }
}

// What a walk of a stream's codes found.
enum class Walk {
    Sound,       // zlib inflates it to the size asked without an error
    TooFarBack,  // a copy from beyond the window or the data so far: refused
    Unsure,      // anything else: zlib's streaming inflate decides
};

// libdeflate inflates a superset of what zlib (and so libpng) inflates: it
// takes the length codes 286 and 287, the distance codes 30 and 31, more
// code lengths than a block may declare and bit strings an incomplete code
// leaves unused. Neither measures a copy against the window the zlib header
// declares. This walk of the stream's codes makes sure that zlib would
// inflate the stream as libdeflate has, and that every copy stays within the
// window: every block's codes within the format's ranges, every Huffman code
// complete or one of the incomplete ones zlib takes, no unused bit string
// sent, every distance within the data so far and the window. It decodes the
// symbols only and writes nothing.
class ZlibStreamCheck {
public:
    // `deflate` is the stream after its 2-byte header, `window` the bytes
    // the header declares.
    ZlibStreamCheck(std::span<const std::uint8_t> deflate, std::size_t window)
        : at_(deflate.data()), end_(at_ + deflate.size()), window_(window) {}

    // How zlib fares with the stream when it must inflate to `size` bytes
    // (SIZE_MAX: whatever it holds). With the largest window, the last block,
    // when its codes are read from the stream and complete, needs no walk
    // once libdeflate has inflated the stream to `size`: codes that zlib
    // takes then give no symbol outside the format, no copy can reach past
    // the window, and the rest libdeflate has checked.
    Walk walk(std::size_t size) {
        bool last = false;
        while (!last) {
            if (!refill(3)) return Walk::Unsure;
            last = take(1) != 0;
            const std::uint32_t type = take(2);
            bool ok = false;
            if (type == 0) {
                ok = storedBlock();
            } else if (type == 1) {
                fixedCodes();
                ok = codedBlock(size);
            } else if (type == 2) {
                if (!dynamicCodes()) return Walk::Unsure;
                if (last && complete_ && window_ >= LARGEST_WINDOW && size != SIZE_MAX) return Walk::Sound;
                ok = codedBlock(size);
            }
            if (tooFarBack_) return Walk::TooFarBack;
            if (!ok || produced_ > size) return Walk::Unsure;
        }
        return produced_ == size ? Walk::Sound : Walk::Unsure;
    }

private:
    static constexpr int FAST_BITS = 12;

    // A canonical Huffman code: a table of the codes up to FAST_BITS long
    // (symbol, length; 0 when longer) and what decoding a longer one needs.
    // A fast entry: the symbol above 4 bits of code length (0: longer code).
    // A longer code is found from the first code and symbol of each length.
    struct Code {
        std::array<std::uint16_t, 1 << FAST_BITS> fast;
        std::array<std::uint16_t, 16> count;
        std::array<std::uint16_t, 16> firstCode;
        std::array<std::uint16_t, 16> firstIndex;
        std::array<std::uint16_t, 320> symbols;
    };

    // The low FAST_BITS bits in reverse order.
    static constexpr std::array<std::uint16_t, 1 << FAST_BITS> REVERSED = [] {
        std::array<std::uint16_t, 1 << FAST_BITS> table{};
        for (std::uint32_t v = 0; v < table.size(); ++v) {
            std::uint32_t r = 0;
            for (int b = 0; b < FAST_BITS; ++b) r |= ((v >> b) & 1u) << (FAST_BITS - 1 - b);
            table[v] = static_cast<std::uint16_t>(r);
        }
        return table;
    }();

    // Builds the code of `lengths`; false unless zlib takes it. A code that
    // leaves bit strings unused zlib takes only as a literal/length or
    // distance code (`loose`) of a single 1-bit string or of none, and
    // refuses a stream that sends an unused one; such a code clears
    // `complete`.
    static bool build(Code& code, const std::uint8_t* lengths, int n, bool loose, bool& complete) {
        code.count.fill(0);
        for (int i = 0; i < n; ++i) ++code.count[lengths[i]];
        code.count[0] = 0;
        int left = 1;
        int used = 0;
        for (int len = 1; len <= 15; ++len) {
            left = (left << 1) - code.count[static_cast<std::size_t>(len)];
            used += code.count[static_cast<std::size_t>(len)];
            if (left < 0) return false;
        }
        if (left != 0) {
            if (!loose || used > 1 || (used == 1 && code.count[1] != 1)) return false;
            complete = false;
        }
        std::array<std::uint16_t, 16> offsets{};
        for (int len = 1; len < 15; ++len) {
            offsets[static_cast<std::size_t>(len + 1)] =
                static_cast<std::uint16_t>(offsets[static_cast<std::size_t>(len)] + code.count[static_cast<std::size_t>(len)]);
        }
        std::uint32_t first = 0;
        for (int len = 1; len <= 15; ++len) {
            const auto l = static_cast<std::size_t>(len);
            code.firstCode[l] = static_cast<std::uint16_t>(first);
            code.firstIndex[l] = offsets[l];
            first = (first + code.count[l]) << 1;
        }
        for (int i = 0; i < n; ++i) {
            if (lengths[i]) code.symbols[offsets[lengths[i]]++] = static_cast<std::uint16_t>(i);
        }
        code.fast.fill(0);
        std::uint32_t next = 0;  // the next canonical code, most significant bit first
        std::size_t index = 0;
        for (int len = 1; len <= 15; ++len, next <<= 1) {
            for (int k = 0; k < code.count[static_cast<std::size_t>(len)]; ++k, ++next, ++index) {
                if (len > FAST_BITS) continue;
                std::uint32_t reversed = 0;
                for (int b = 0; b < len; ++b) reversed |= ((next >> b) & 1u) << (len - 1 - b);
                const auto entry = static_cast<std::uint16_t>((code.symbols[index] << 4) | len);
                for (std::uint32_t fill = reversed; fill < (1u << FAST_BITS); fill += 1u << len) code.fast[fill] = entry;
            }
        }
        return true;
    }

    // The next symbol of `code` (the caller has refilled 15 bits).
    int decode(const Code& code) {
        const std::uint16_t entry = code.fast[bits_ & ((1u << FAST_BITS) - 1)];
        if (entry) {
            drop(entry & 15);
            return entry >> 4;
        }
        // Codes are sent from their most significant bit: the first
        // FAST_BITS bits reversed, then one bit more per length.
        std::uint32_t value = REVERSED[bits_ & ((1u << FAST_BITS) - 1)];
        for (int len = FAST_BITS + 1; len <= 15; ++len) {
            const auto l = static_cast<std::size_t>(len);
            value = (value << 1) | static_cast<std::uint32_t>((bits_ >> (len - 1)) & 1u);
            const std::uint32_t offset = value - code.firstCode[l];
            if (offset < code.count[l]) {
                drop(len);
                return code.symbols[code.firstIndex[l] + offset];
            }
        }
        drop(15);
        return -1;
    }

    // Makes at least `n` bits (at most 56) ready; false when the stream has
    // ended before them.
    bool refill(int n) {
        while (count_ < n) {
            if (at_ == end_) return false;
            bits_ |= std::uint64_t{*at_++} << count_;
            count_ += 8;
        }
        return true;
    }
    // Makes at least 56 bits ready, or what is left of the stream.
    void refillAvailable() {
        if (end_ - at_ >= 8) {
            std::uint64_t word;
            std::memcpy(&word, at_, 8);
            if constexpr (std::endian::native != std::endian::little) word = byteswap64(word);
            bits_ |= word << count_;
            at_ += (63 - count_) >> 3;
            count_ |= 56;
            return;
        }
        while (count_ <= 56 && at_ != end_) {
            bits_ |= std::uint64_t{*at_++} << count_;
            count_ += 8;
        }
    }
    static std::uint64_t byteswap64(std::uint64_t v) {
        std::uint64_t r = 0;
        for (int i = 0; i < 8; ++i) r = (r << 8) | ((v >> (8 * i)) & 0xFF);
        return r;
    }
    std::uint32_t take(int n) {
        const auto value = static_cast<std::uint32_t>(bits_ & ((std::uint64_t{1} << n) - 1));
        drop(n);
        return value;
    }
    void drop(int n) {
        bits_ >>= n;
        count_ -= n;
    }

    bool storedBlock() {
        drop(count_ % 8);
        if (!refill(32)) return false;
        const std::uint32_t length = take(16);
        if (take(16) != (~length & 0xFFFF)) return false;
        // Whole bytes still in the bit buffer come first.
        std::size_t left = length;
        while (left > 0 && count_ >= 8) {
            drop(8);
            --left;
        }
        if (static_cast<std::size_t>(end_ - at_) < left) return false;
        // With bytes left to skip the buffer holds no bit of the stream, but
        // refillAvailable() may have loaded the first of them above count_:
        // the next block's bits must not fall on those.
        if (left > 0) bits_ = 0;
        at_ += left;
        produced_ += length;
        return true;
    }

    // The fixed codes, the same in every block that uses them: built once.
    struct FixedCodes {
        Code literals;
        Code distances;
    };
    static const FixedCodes& fixedCodeTables() {
        static const FixedCodes codes = [] {
            std::array<std::uint8_t, 320> lengths{};
            for (int i = 0; i < 288; ++i) lengths[static_cast<std::size_t>(i)] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
            for (int i = 0; i < 32; ++i) lengths[static_cast<std::size_t>(288 + i)] = 5;
            FixedCodes fixed{};
            bool complete = true;
            build(fixed.literals, lengths.data(), 288, false, complete);
            build(fixed.distances, lengths.data() + 288, 32, false, complete);
            return fixed;
        }();
        return codes;
    }

    void fixedCodes() {
        complete_ = true;
        literals_ = &fixedCodeTables().literals;
        distances_ = &fixedCodeTables().distances;
    }

    bool dynamicCodes() {
        if (!refill(14)) return false;
        const int literalCount = static_cast<int>(take(5)) + 257;
        const int distanceCount = static_cast<int>(take(5)) + 1;
        const int codeLengthCount = static_cast<int>(take(4)) + 4;
        if (literalCount > 286 || distanceCount > 30) return false;
        static constexpr std::array<std::uint8_t, 19> ORDER = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        std::array<std::uint8_t, 19> codeLengths{};
        for (int i = 0; i < codeLengthCount; ++i) {
            if (!refill(3)) return false;
            codeLengths[ORDER[static_cast<std::size_t>(i)]] = static_cast<std::uint8_t>(take(3));
        }
        Code lengthCode;
        complete_ = true;
        if (!build(lengthCode, codeLengths.data(), 19, false, complete_)) return false;
        std::array<std::uint8_t, 320> lengths{};
        const int total = literalCount + distanceCount;
        for (int i = 0; i < total;) {
            refillAvailable();
            if (count_ < 1) return false;
            const int symbol = decode(lengthCode);
            if (count_ < 0 || symbol < 0) return false;
            if (symbol < 16) {
                lengths[static_cast<std::size_t>(i++)] = static_cast<std::uint8_t>(symbol);
                continue;
            }
            if (!refill(7)) return false;
            int repeat = 0;
            std::uint8_t value = 0;
            if (symbol == 16) {
                if (i == 0) return false;
                value = lengths[static_cast<std::size_t>(i - 1)];
                repeat = 3 + static_cast<int>(take(2));
            } else if (symbol == 17) {
                repeat = 3 + static_cast<int>(take(3));
            } else {
                repeat = 11 + static_cast<int>(take(7));
            }
            if (i + repeat > total) return false;
            while (repeat-- > 0) lengths[static_cast<std::size_t>(i++)] = value;
        }
        if (lengths[256] == 0) return false;
        if (!build(ownLiterals_, lengths.data(), literalCount, true, complete_) ||
            !build(ownDistances_, lengths.data() + literalCount, distanceCount, true, complete_)) {
            return false;
        }
        literals_ = &ownLiterals_;
        distances_ = &ownDistances_;
        return true;
    }

    bool codedBlock(std::size_t size) {
        static constexpr std::array<std::uint16_t, 29> LENGTH_BASE = {
            3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        static constexpr std::array<std::uint8_t, 29> LENGTH_EXTRA = {
            0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        static constexpr std::array<std::uint16_t, 30> DISTANCE_BASE = {
            1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025, 1537, 2049, 3073,
            4097, 6145, 8193, 12289, 16385, 24577};
        static constexpr std::array<std::uint8_t, 30> DISTANCE_EXTRA = {
            0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
        const Code& literals = *literals_;
        const Code& distances = *distances_;
        for (;;) {
            refillAvailable();
            // Literals, the bulk of most blocks, while the bits last.
            for (;;) {
                const std::uint16_t entry = literals.fast[bits_ & ((1u << FAST_BITS) - 1)];
                if (entry == 0 || (entry >> 4) >= 256 || (entry & 15) > count_) break;
                drop(entry & 15);
                ++produced_;
                if (count_ < FAST_BITS) refillAvailable();
            }
            if (produced_ > size) return false;
            refillAvailable();
            const int symbol = decode(literals);
            if (count_ < 0 || symbol < 0) return false;
            if (symbol < 256) {
                ++produced_;
                continue;
            }
            if (symbol == 256) return true;
            if (symbol > 285) return false;
            const auto l = static_cast<std::size_t>(symbol - 257);
            const std::uint32_t length = LENGTH_BASE[l] + take(LENGTH_EXTRA[l]);
            const int distanceSymbol = decode(distances);
            if (count_ < 0 || distanceSymbol < 0 || distanceSymbol > 29) return false;
            const auto d = static_cast<std::size_t>(distanceSymbol);
            const std::uint32_t distance = DISTANCE_BASE[d] + take(DISTANCE_EXTRA[d]);
            if (distance > produced_ || distance > window_) {
                tooFarBack_ = true;
                return false;
            }
            produced_ += length;
            if (produced_ > size) return false;
        }
    }

    const std::uint8_t* at_;
    const std::uint8_t* end_;
    std::uint64_t bits_ = 0;
    int count_ = 0;  // below 0 when a code ran past the end of the stream
    std::size_t produced_ = 0;
    std::size_t window_;
    bool complete_ = true;  // the block's codes use every bit string
    bool tooFarBack_ = false;
    // The current block's codes: the fixed ones, or its own.
    const Code* literals_ = nullptr;
    const Code* distances_ = nullptr;
    Code ownLiterals_;
    Code ownDistances_;
};

// The image's bytes, filter bytes included, into `out` (exactly `size`).
void inflateImageData(const PngFile& file, std::uint8_t* out, std::size_t size) {
    const Header& h = file.header;
    // The common case: one sound stream of exactly the image's size with
    // the largest window. It decodes the same whoever decodes it; libdeflate
    // takes it only whole, its Adler-32 matched.
    std::span<const std::uint8_t> stream;
    MallocBuffer<std::uint8_t> joined;
    if (file.imageData.size() == 1) {
        stream = file.imageData[0];
    } else {
        std::size_t total = 0;
        for (const auto& part : file.imageData) total += part.size();
        joined = allocateOrFail<std::uint8_t>(PNG, total);
        std::size_t at = 0;
        for (const auto& part : file.imageData) {
            if (!part.empty()) std::memcpy(joined.get() + at, part.data(), part.size());
            at += part.size();
        }
        stream = {joined.get(), total};
    }
    if (stream.size() >= 2 && (stream[0] >> 4) == 7) {
        struct Decompressor {
            libdeflate_decompressor* d = libdeflate_alloc_decompressor();
            ~Decompressor() { libdeflate_free_decompressor(d); }
        } decompressor;
        if (!decompressor.d) failForMemory(PNG);
        std::size_t produced = 0;
        const libdeflate_result result =
            libdeflate_zlib_decompress_ex(decompressor.d, stream.data(), stream.size(), out, size, nullptr, &produced);
        if (result == LIBDEFLATE_SUCCESS && produced == size) {
            const Walk walk = ZlibStreamCheck(stream.subspan(2), LARGEST_WINDOW).walk(size);
            if (walk == Walk::Sound) return;
            if (walk == Walk::TooFarBack) copyFromTooFarBack();
        }
        if (result == LIBDEFLATE_SUCCESS && produced < size) fail(PNG, endsBeforeFilled(h.width, h.height));
    }
    // zlib measures a copy against what it holds, and the whole image is one
    // call's output: it takes a copy from beyond a window smaller than the
    // largest, which the walk then finds. A stream that gives no more than
    // its window (what an encoder that fits the window to the data writes)
    // holds no such copy. zlib has read the header: CINFO is at most 7.
    const bool smallWindow = stream.size() >= 2 && (stream[0] >> 4) < 7;
    if (!smallWindow) joined.reset();
    std::uint64_t inflated = 0;
    if (inflateWithZlib(file, out, size, inflated) == Inflated::Short) fail(PNG, endsBeforeFilled(h.width, h.height));
    if (smallWindow) {
        const std::size_t window = std::size_t{1} << ((stream[0] >> 4) + 8);
        if (inflated > window && ZlibStreamCheck(stream.subspan(2), window).walk(SIZE_MAX) == Walk::TooFarBack) {
            copyFromTooFarBack();
        }
    }
}

// Undoes the filter of one row in place. `previous` is the row above,
// unfiltered, or null for a pass's first row (filtered against zeros: Up
// adds nothing, Average halves the left byte, Paeth takes the left one).
// STEP is the bytes per pixel (at least 1); 0 reads it from `dynamicStep`.
template <std::size_t STEP>
inline void unfilterRow(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* previous, std::size_t rowBytes,
                        std::size_t dynamicStep) {
    const std::size_t step = STEP ? STEP : dynamicStep;
    const std::size_t head = std::min(step, rowBytes);
    switch (filter) {
        case 0: break;
        case 1:
            for (std::size_t i = step; i < rowBytes; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - step]);
            break;
        case 2:
            if (!previous) break;
            for (std::size_t i = 0; i < rowBytes; ++i) row[i] = static_cast<std::uint8_t>(row[i] + previous[i]);
            break;
        case 3:
            if (!previous) {
                for (std::size_t i = step; i < rowBytes; ++i) row[i] = static_cast<std::uint8_t>(row[i] + (row[i - step] >> 1));
                break;
            }
            for (std::size_t i = 0; i < head; ++i) row[i] = static_cast<std::uint8_t>(row[i] + (previous[i] >> 1));
            for (std::size_t i = step; i < rowBytes; ++i) {
                row[i] = static_cast<std::uint8_t>(row[i] + ((row[i - step] + previous[i]) >> 1));
            }
            break;
        case 4:
            if (!previous) {
                for (std::size_t i = step; i < rowBytes; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - step]);
                break;
            }
            for (std::size_t i = 0; i < head; ++i) row[i] = static_cast<std::uint8_t>(row[i] + previous[i]);
            for (std::size_t i = step; i < rowBytes; ++i) {
                const int a = row[i - step], b = previous[i], c = previous[i - step];
                const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
                const int predictor = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
                row[i] = static_cast<std::uint8_t>(row[i] + predictor);
            }
            break;
        default: fail(PNG, "bad filter type " + std::to_string(filter));
    }
}

// One unfiltered row of `count` pixels to RGBA, written to every `dx`-th
// pixel from `out`.
class RowExpander {
public:
    explicit RowExpander(const PngFile& file) : file_(file), h_(file.header) {
        for (int i = 0; i < 256; ++i) {
            const auto index = static_cast<std::size_t>(i);
            const std::uint8_t* rgb = &file.palette[index * 3];
            const int a = i < file.paletteAlphaCount ? file.paletteAlpha[index] : 255;
            paletteColours_[index] = packRgba(rgb[0], rgb[1], rgb[2], a);
        }
    }

    void expand(const std::uint8_t* row, std::uint32_t count, Rgba* out, std::uint32_t dx) const {
        const int depth = h_.depth;
        switch (h_.colourType) {
            case GREY:
                if (depth < 8) {
                    const int mask = (1 << depth) - 1;
                    const int scale = 255 / mask;
                    const int transparent = file_.hasTransparentValue ? (file_.transparentValue[0] & mask) : -1;
                    const int perByte = 8 / depth;
                    for (std::uint32_t x = 0; x < count; ++x, out += dx) {
                        const int shift = 8 - depth * (1 + static_cast<int>(x % static_cast<std::uint32_t>(perByte)));
                        const int v = (row[x / static_cast<std::uint32_t>(perByte)] >> shift) & mask;
                        *out = packRgba(v * scale, v * scale, v * scale, v == transparent ? 0 : 255);
                    }
                } else if (depth == 8) {
                    const int transparent = file_.hasTransparentValue ? (file_.transparentValue[0] & 0xFF) : -1;
                    for (std::uint32_t x = 0; x < count; ++x, out += dx) {
                        const int v = row[x];
                        *out = packRgba(v, v, v, v == transparent ? 0 : 255);
                    }
                } else {
                    const int transparent = file_.hasTransparentValue ? file_.transparentValue[0] : -1;
                    for (std::uint32_t x = 0; x < count; ++x, out += dx, row += 2) {
                        const int v = (row[0] << 8) | row[1];
                        *out = packRgba(row[0], row[0], row[0], v == transparent ? 0 : 255);
                    }
                }
                break;
            case RGB:
                if (depth == 8) {
                    const std::array<int, 3> t = transparentRgb(0xFF);
                    for (std::uint32_t x = 0; x < count; ++x, out += dx, row += 3) {
                        const bool clear = row[0] == t[0] && row[1] == t[1] && row[2] == t[2];
                        *out = packRgba(row[0], row[1], row[2], clear ? 0 : 255);
                    }
                } else {
                    const std::array<int, 3> t = transparentRgb(0xFFFF);
                    for (std::uint32_t x = 0; x < count; ++x, out += dx, row += 6) {
                        const bool clear = ((row[0] << 8) | row[1]) == t[0] && ((row[2] << 8) | row[3]) == t[1] &&
                                           ((row[4] << 8) | row[5]) == t[2];
                        *out = packRgba(row[0], row[2], row[4], clear ? 0 : 255);
                    }
                }
                break;
            case PALETTE: {
                const int perByte = 8 / depth;
                const int mask = (1 << depth) - 1;
                if (depth == 8) {
                    for (std::uint32_t x = 0; x < count; ++x, out += dx) *out = paletteColours_[row[x]];
                } else {
                    for (std::uint32_t x = 0; x < count; ++x, out += dx) {
                        const int shift = 8 - depth * (1 + static_cast<int>(x % static_cast<std::uint32_t>(perByte)));
                        *out = paletteColours_[static_cast<std::size_t>((row[x / static_cast<std::uint32_t>(perByte)] >> shift) & mask)];
                    }
                }
                break;
            }
            case GREY_ALPHA: {
                const std::size_t size = depth == 8 ? 2 : 4;
                const std::size_t alphaAt = depth == 8 ? 1 : 2;
                for (std::uint32_t x = 0; x < count; ++x, out += dx, row += size) {
                    *out = packRgba(row[0], row[0], row[0], row[alphaAt]);
                }
                break;
            }
            case RGBA:
                if (depth == 8 && dx == 1) {
                    if constexpr (std::endian::native == std::endian::little) {
                        std::memcpy(out, row, std::size_t{count} * 4);
                        break;
                    }
                }
                for (std::uint32_t x = 0; x < count; ++x, out += dx) {
                    const std::size_t s = depth == 8 ? 1 : 2;
                    *out = packRgba(row[0], row[s], row[2 * s], row[3 * s]);
                    row += 4 * s;
                }
                break;
        }
    }

private:
    // The transparent RGB value as the rows are compared with it: a value
    // of 8-bit samples is compared by its low bytes.
    std::array<int, 3> transparentRgb(int mask) const {
        if (!file_.hasTransparentValue) return {-1, -1, -1};
        return {file_.transparentValue[0] & mask, file_.transparentValue[1] & mask, file_.transparentValue[2] & mask};
    }

    const PngFile& file_;
    const Header& h_;
    std::array<Rgba, 256> paletteColours_{};
};

// Unfilters the rows of one pass and expands each into its pixels while it
// is still in the cache.
template <std::size_t STEP>
void decodePass(const PassLayout& p, const Header& h, const RowExpander& expander, std::uint8_t* data, Rgba* pixels) {
    const std::uint8_t* previous = nullptr;
    for (std::uint32_t y = 0; y < p.height; ++y, data += p.rowBytes + 1) {
        unfilterRow<STEP>(data[0], data + 1, previous, p.rowBytes, h.filterStep());
        previous = data + 1;
        Rgba* out = pixels + std::size_t{p.pass.y0 + y * p.pass.dy} * h.width + p.pass.x0;
        expander.expand(data + 1, p.width, out, p.pass.dx);
    }
}

}  // namespace

std::optional<std::pair<std::int64_t, std::int64_t>> pngDeclaredSize(std::span<const std::uint8_t> b) {
    for (std::size_t pos = 8; b.size() >= pos && b.size() - pos >= 8;) {
        const std::uint32_t length = be32(&b[pos]);
        if (be32(&b[pos + 4]) == IHDR) {
            if (length != 13 || b.size() - pos - 8 < 13) return std::nullopt;
            return std::pair<std::int64_t, std::int64_t>(be32(&b[pos + 8]), be32(&b[pos + 12]));
        }
        if (be32(&b[pos + 4]) == IDAT || b.size() - pos - 8 < std::size_t{length} + 4) return std::nullopt;
        pos += 12 + std::size_t{length};
    }
    return std::nullopt;
}

Bitmap decodePng(std::span<const std::uint8_t> bytes) {
    const PngFile file = readChunks(bytes);
    const Header& h = file.header;
    checkBitmapSize(h.width, h.height);

    const std::vector<PassLayout> passes = layoutOf(h);
    std::size_t size = 0;
    for (const PassLayout& p : passes) size += std::size_t{p.height} * (p.rowBytes + 1);
    // Deflate makes at most 1032 bytes of each byte it reads: data that
    // cannot fill the image is refused before the image is allocated.
    std::size_t compressed = 0;
    for (const auto& part : file.imageData) compressed += part.size();
    if (size / 1032 > compressed + 1) fail(PNG, endsBeforeFilled(h.width, h.height));

    MallocBuffer<std::uint8_t> raw = allocateOrFail<std::uint8_t>(PNG, size);
    inflateImageData(file, raw.get(), size);

    const std::size_t pixelCount = std::size_t{h.width} * h.height;
    if constexpr (std::endian::native == std::endian::little) {
        // 8-bit RGBA rows are already our pixels in memory: each row is
        // unfiltered where it lies and moved down over the filter bytes, and
        // the buffer becomes the bitmap. No second picture is made.
        if (h.colourType == RGBA && h.depth == 8 && !h.interlaced) {
            const std::size_t rowBytes = std::size_t{h.width} * 4;
            std::uint8_t* const base = raw.get();
            for (std::uint32_t y = 0; y < h.height; ++y) {
                std::uint8_t* row = base + std::size_t{y} * (rowBytes + 1);
                unfilterRow<4>(row[0], row + 1, y == 0 ? nullptr : base + std::size_t{y - 1} * rowBytes, rowBytes, 4);
                std::memmove(base + std::size_t{y} * rowBytes, row + 1, rowBytes);
            }
            void* shrunk = std::realloc(raw.get(), pixelCount * 4);
            if (shrunk) static_cast<void>(raw.release());
            MallocBuffer<Rgba> pixels(static_cast<Rgba*>(shrunk ? shrunk : static_cast<void*>(raw.release())));
            return adopt(static_cast<int>(h.width), static_cast<int>(h.height), std::move(pixels));
        }
    }
    MallocBuffer<Rgba> pixels = allocateOrFail<Rgba>(PNG, pixelCount);
    const RowExpander expander(file);
    std::uint8_t* data = raw.get();
    for (const PassLayout& p : passes) {
        switch (h.filterStep()) {
            case 1: decodePass<1>(p, h, expander, data, pixels.get()); break;
            case 3: decodePass<3>(p, h, expander, data, pixels.get()); break;
            case 4: decodePass<4>(p, h, expander, data, pixels.get()); break;
            default: decodePass<0>(p, h, expander, data, pixels.get()); break;
        }
        data += std::size_t{p.height} * (p.rowBytes + 1);
    }
    return adopt(static_cast<int>(h.width), static_cast<int>(h.height), std::move(pixels));
}

}  // namespace ziredoro::platform::image::detail
