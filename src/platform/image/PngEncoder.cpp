// PNG encoding: our own container writer over libdeflate.
//
// The rows are filtered into one buffer and compressed in a single call, so
// the encoder's time is nearly all deflate's. Each thread keeps its own
// compressors and buffers from one frame to the next: parse encodes many
// frames of similar size on every worker, and allocating (and the kernel
// clearing) fresh buffers for each would cost more than filtering them.

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/image/ImageCodec.h"
#include "platform/image/PngEncoding.h"

namespace ziredoro::platform::image {

namespace {

constexpr int MAX_LEVEL = 12;
constexpr std::size_t BYTES_PER_PIXEL = 4;
constexpr std::uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// The zlib stream is cut into IDAT chunks of at most this many bytes; a
// chunk's length field could not hold a stream of any size.
constexpr std::size_t MAX_IDAT_DATA = std::size_t{1} << 20;
// A thread keeps buffers up to this size for its next frame; a larger one (a
// stitched world map) is given back as soon as its image is written.
constexpr std::size_t KEPT_BUFFER_BYTES = std::size_t{32} << 20;

[[noreturn]] void refuse(const std::string& reason) {
    throw ImageEncodeException("Failed to encode PNG image: " + reason);
}

// Uninitialised bytes that grow on demand and are reused.
class Buffer {
public:
    std::uint8_t* get(std::size_t size) {
        if (size > capacity_) {
            data_.reset();
            capacity_ = 0;
            data_ = std::make_unique_for_overwrite<std::uint8_t[]>(size);
            capacity_ = size;
        }
        return data_.get();
    }
    // A row of `size` zero bytes, cleared only when it grows.
    const std::uint8_t* zeros(std::size_t size) {
        if (size > capacity_) std::memset(get(size), 0, size);
        return data_.get();
    }
    void releaseAbove(std::size_t limit) {
        if (capacity_ > limit) {
            data_.reset();
            capacity_ = 0;
        }
    }

private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t capacity_ = 0;
};

struct FreeCompressor {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

struct Workspace {
    std::array<std::unique_ptr<libdeflate_compressor, FreeCompressor>, MAX_LEVEL + 1> compressors;
    Buffer filtered;    // every row: its filter type byte, then its filtered bytes
    Buffer compressed;  // the zlib stream
    Buffer converted;   // two straight rows, when the bitmap's memory is not one
    Buffer candidates;  // the adaptive rule's trial rows
    Buffer zeroRow;     // the row above the first
    bool busy = false;

    libdeflate_compressor* compressor(int level) {
        auto& slot = compressors[static_cast<std::size_t>(level)];
        if (!slot) slot.reset(libdeflate_alloc_compressor(level));
        if (!slot) throw std::bad_alloc();
        return slot.get();
    }
    void releaseLargeBuffers() {
        for (Buffer* b : {&filtered, &compressed, &converted, &candidates, &zeroRow}) b->releaseAbove(KEPT_BUFFER_BYTES);
    }
};

// The thread's workspace while an encode runs on it; a nested encode (a sink
// that encodes) gets one of its own.
class WorkspaceLease {
public:
    WorkspaceLease() {
        thread_local Workspace shared;
        if (shared.busy) {
            own_ = std::make_unique<Workspace>();
            workspace_ = own_.get();
        } else {
            workspace_ = &shared;
        }
        workspace_->busy = true;
    }
    ~WorkspaceLease() {
        workspace_->busy = false;
        workspace_->releaseLargeBuffers();
    }
    WorkspaceLease(const WorkspaceLease&) = delete;
    WorkspaceLease& operator=(const WorkspaceLease&) = delete;
    Workspace& operator*() const { return *workspace_; }

private:
    std::unique_ptr<Workspace> own_;
    Workspace* workspace_;
};

// --- Row filters -------------------------------------------------------------
// `n` bytes of the row `cur` and of the row above it, `up`; n is a non-zero
// multiple of four. Byte arithmetic wraps modulo 256, as PNG defines it.

inline std::uint8_t diff(std::uint8_t a, std::uint8_t b) { return static_cast<std::uint8_t>(a - b); }

inline std::uint8_t paethPredictor(int a, int b, int c) {
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
    return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

void filterSub(const std::uint8_t* cur, const std::uint8_t*, std::size_t n, std::uint8_t* out) {
    std::memcpy(out, cur, BYTES_PER_PIXEL);
    for (std::size_t i = BYTES_PER_PIXEL; i < n; ++i) out[i] = diff(cur[i], cur[i - BYTES_PER_PIXEL]);
}

void filterUp(const std::uint8_t* cur, const std::uint8_t* up, std::size_t n, std::uint8_t* out) {
    for (std::size_t i = 0; i < n; ++i) out[i] = diff(cur[i], up[i]);
}

void filterAverage(const std::uint8_t* cur, const std::uint8_t* up, std::size_t n, std::uint8_t* out) {
    for (std::size_t i = 0; i < BYTES_PER_PIXEL; ++i) out[i] = diff(cur[i], static_cast<std::uint8_t>(up[i] >> 1));
    for (std::size_t i = BYTES_PER_PIXEL; i < n; ++i) {
        out[i] = diff(cur[i], static_cast<std::uint8_t>((cur[i - BYTES_PER_PIXEL] + up[i]) >> 1));
    }
}

void filterPaeth(const std::uint8_t* cur, const std::uint8_t* up, std::size_t n, std::uint8_t* out) {
    // With no pixel to the left, the predictor is the byte above.
    for (std::size_t i = 0; i < BYTES_PER_PIXEL; ++i) out[i] = diff(cur[i], up[i]);
    for (std::size_t i = BYTES_PER_PIXEL; i < n; ++i) {
        out[i] = diff(cur[i], paethPredictor(cur[i - BYTES_PER_PIXEL], up[i], up[i - BYTES_PER_PIXEL]));
    }
}

// The adaptive rule's measure: how far the filtered bytes are from zero.
std::uint64_t signedSum(const std::uint8_t* bytes, std::size_t n) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const int v = static_cast<std::int8_t>(bytes[i]);
        sum += static_cast<std::uint64_t>(v < 0 ? -v : v);
    }
    return sum;
}

// Filters one row into out[0] (filter type) and out[1..n].
void filterRow(PngRowFilter rule, const std::uint8_t* cur, const std::uint8_t* up, std::size_t n, std::uint8_t* out,
               Workspace& ws) {
    using Filter = void (*)(const std::uint8_t*, const std::uint8_t*, std::size_t, std::uint8_t*);
    const auto apply = [&](std::uint8_t type, Filter filter) {
        out[0] = type;
        filter(cur, up, n, out + 1);
    };
    switch (rule) {
        case PngRowFilter::None:
            out[0] = 0;
            std::memcpy(out + 1, cur, n);
            return;
        case PngRowFilter::Sub: return apply(1, filterSub);
        case PngRowFilter::Up: return apply(2, filterUp);
        case PngRowFilter::Average: return apply(3, filterAverage);
        case PngRowFilter::Paeth: return apply(4, filterPaeth);
        case PngRowFilter::Adaptive: break;
    }
    struct Candidate {
        std::uint8_t type;
        Filter filter;
    };
    static constexpr Candidate TRIALS[] = {{1, filterSub}, {2, filterUp}, {4, filterPaeth}};
    std::uint8_t* trial = ws.candidates.get(n * std::size(TRIALS));
    const std::uint8_t* best = cur;
    std::uint8_t bestType = 0;
    std::uint64_t bestSum = signedSum(cur, n);
    for (std::size_t k = 0; k < std::size(TRIALS); ++k) {
        std::uint8_t* row = trial + k * n;
        TRIALS[k].filter(cur, up, n, row);
        const std::uint64_t sum = signedSum(row, n);
        if (sum < bestSum) {
            bestSum = sum;
            best = row;
            bestType = TRIALS[k].type;
        }
    }
    out[0] = bestType;
    std::memcpy(out + 1, best, n);
}

// Order-0 entropy of every ROW_SAMPLE-th row of `rows` (each `rowSize`
// bytes), in bits per byte. It only picks the deflate level, and painted
// texture or dithering shows in any quarter of a picture's rows as in all of
// them; counting every byte took a tenth of a whole parse run.
constexpr std::size_t ROW_SAMPLE = 4;

double sampledBitsPerByte(const std::uint8_t* rows, std::size_t rowSize, std::size_t rowCount) {
    // Four tables, so that runs of one value do not wait on one counter.
    std::array<std::array<std::uint32_t, 256>, 4> counts{};
    std::size_t total = 0;
    for (std::size_t y = 0; y < rowCount; y += ROW_SAMPLE) {
        const std::uint8_t* bytes = rows + y * rowSize;
        std::size_t i = 0;
        for (; i + 4 <= rowSize; i += 4) {
            ++counts[0][bytes[i]];
            ++counts[1][bytes[i + 1]];
            ++counts[2][bytes[i + 2]];
            ++counts[3][bytes[i + 3]];
        }
        for (; i < rowSize; ++i) ++counts[0][bytes[i]];
        total += rowSize;
    }
    const double all = static_cast<double>(total);
    double sum = 0;
    for (std::size_t v = 0; v < 256; ++v) {
        const double c = static_cast<double>(counts[0][v]) + counts[1][v] + counts[2][v] + counts[3][v];
        if (c > 0) sum += c * std::log2(c);
    }
    return std::log2(all) - sum / all;
}

// Row y as straight R, G, B, A bytes (un-premultiplied, any byte order).
void convertRow(const Bitmap& bitmap, int y, std::uint8_t* out) {
    for (int x = 0; x < bitmap.width(); ++x, out += 4) {
        const Rgba c = bitmap.getStraight(x, y);
        out[0] = static_cast<std::uint8_t>(red(c));
        out[1] = static_cast<std::uint8_t>(green(c));
        out[2] = static_cast<std::uint8_t>(blue(c));
        out[3] = static_cast<std::uint8_t>(alpha(c));
    }
}

struct Stream {
    const std::uint8_t* data;
    std::size_t size;
};

// Filters every row and compresses them into one zlib stream, held by `ws`.
Stream compressRows(const Bitmap& bitmap, const PngEncoding& encoding, Workspace& ws) {
    const std::size_t width = static_cast<std::size_t>(bitmap.width());
    const std::size_t height = static_cast<std::size_t>(bitmap.height());
    const std::size_t n = width * BYTES_PER_PIXEL;
    const std::size_t rawSize = height * (n + 1);

    // Our RGBA value keeps red in the low byte, so on a little-endian host a
    // straight bitmap's memory already is the R, G, B, A rows PNG wants.
    const bool rowsAsStored = std::endian::native == std::endian::little && !bitmap.premultiplied();
    const auto* pixels = reinterpret_cast<const std::uint8_t*>(bitmap.data().data());
    std::uint8_t* converted = rowsAsStored ? nullptr : ws.converted.get(2 * n);

    std::uint8_t* filtered = ws.filtered.get(rawSize);
    const std::uint8_t* up = ws.zeroRow.zeros(n);
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* cur;
        if (rowsAsStored) {
            cur = pixels + y * n;
        } else {
            std::uint8_t* row = converted + (y % 2) * n;
            convertRow(bitmap, static_cast<int>(y), row);
            cur = row;
        }
        filterRow(encoding.filter, cur, up, n, filtered + y * (n + 1), ws);
        up = cur;
    }

    const bool noisy =
        encoding.noisyLevel != encoding.level && sampledBitsPerByte(filtered, n + 1, height) > NOISY_BITS_PER_BYTE;
    libdeflate_compressor* compressor = ws.compressor(noisy ? encoding.noisyLevel : encoding.level);
    const std::size_t bound = libdeflate_zlib_compress_bound(compressor, rawSize);
    std::uint8_t* out = ws.compressed.get(bound);
    const std::size_t size = libdeflate_zlib_compress(compressor, filtered, rawSize, out, bound);
    if (size == 0) refuse("compressed data exceeds its bound");
    return {out, size};
}

void putBig32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// Bytes of the file around a stream of `streamSize` bytes.
std::size_t containerSize(std::size_t streamSize) {
    const std::size_t chunks = std::max<std::size_t>(1, (streamSize + MAX_IDAT_DATA - 1) / MAX_IDAT_DATA);
    return sizeof(SIGNATURE) + 25 + streamSize + 12 * chunks + 12;
}

// Writes signature, IHDR, the stream as IDAT chunks and IEND through `put`.
template <typename Put>
void writeContainer(const Bitmap& bitmap, Stream stream, Put&& put) {
    std::uint8_t head[sizeof(SIGNATURE) + 25];
    std::memcpy(head, SIGNATURE, sizeof(SIGNATURE));
    std::uint8_t* ihdr = head + sizeof(SIGNATURE);
    putBig32(ihdr, 13);
    std::memcpy(ihdr + 4, "IHDR", 4);
    putBig32(ihdr + 8, static_cast<std::uint32_t>(bitmap.width()));
    putBig32(ihdr + 12, static_cast<std::uint32_t>(bitmap.height()));
    ihdr[16] = 8;  // bits per channel
    ihdr[17] = 6;  // colour type: RGBA
    ihdr[18] = 0;  // deflate
    ihdr[19] = 0;  // adaptive filtering, one filter type byte per row
    ihdr[20] = 0;  // not interlaced
    putBig32(ihdr + 21, libdeflate_crc32(0, ihdr + 4, 17));
    put(head, sizeof(head));

    std::size_t at = 0;
    do {
        const std::size_t size = std::min(MAX_IDAT_DATA, stream.size - at);
        std::uint8_t chunkHead[8];
        putBig32(chunkHead, static_cast<std::uint32_t>(size));
        std::memcpy(chunkHead + 4, "IDAT", 4);
        std::uint8_t crc[4];
        putBig32(crc, libdeflate_crc32(libdeflate_crc32(0, chunkHead + 4, 4), stream.data + at, size));
        put(chunkHead, sizeof(chunkHead));
        put(stream.data + at, size);
        put(crc, sizeof(crc));
        at += size;
    } while (at < stream.size);

    std::uint8_t iend[12];
    putBig32(iend, 0);
    std::memcpy(iend + 4, "IEND", 4);
    putBig32(iend + 8, libdeflate_crc32(0, iend + 4, 4));
    put(iend, sizeof(iend));
}

void checkEncodable(const Bitmap& bitmap, const PngEncoding& encoding) {
    if (bitmap.width() <= 0 || bitmap.height() <= 0) {
        refuse("an image of " + std::to_string(bitmap.width()) + "x" + std::to_string(bitmap.height()) +
               " pixels is empty");
    }
    for (int level : {encoding.level, encoding.noisyLevel}) {
        if (level < 0 || level > MAX_LEVEL) {
            refuse("compression level " + std::to_string(level) + " is outside 0.." + std::to_string(MAX_LEVEL));
        }
    }
}

// Compresses the bitmap in the lease's workspace; running out of memory is
// the encoder's refusal, not the caller's.
Stream compress(const Bitmap& bitmap, const PngEncoding& encoding, Workspace& ws) {
    checkEncodable(bitmap, encoding);
    try {
        return compressRows(bitmap, encoding, ws);
    } catch (const std::bad_alloc&) {
        ws.releaseLargeBuffers();
        refuse("out of memory for a " + std::to_string(bitmap.width()) + "x" + std::to_string(bitmap.height()) +
               " image");
    }
}

}  // namespace

void encodePng(const Bitmap& bitmap, PngSink& sink, const PngEncoding& encoding) {
    WorkspaceLease lease;
    const Stream stream = compress(bitmap, encoding, *lease);
    writeContainer(bitmap, stream, [&](const std::uint8_t* data, std::size_t size) { sink.write(data, size); });
}

std::vector<std::uint8_t> encodePng(const Bitmap& bitmap, const PngEncoding& encoding) {
    WorkspaceLease lease;
    const Stream stream = compress(bitmap, encoding, *lease);
    std::vector<std::uint8_t> out;
    out.reserve(containerSize(stream.size));
    writeContainer(bitmap, stream,
                   [&](const std::uint8_t* data, std::size_t size) { out.insert(out.end(), data, data + size); });
    return out;
}

void encodePng(const Bitmap& bitmap, PngSink& sink) { encodePng(bitmap, sink, DEFAULT_PNG_ENCODING); }

std::vector<std::uint8_t> encodePng(const Bitmap& bitmap) { return encodePng(bitmap, DEFAULT_PNG_ENCODING); }

}  // namespace ziredoro::platform::image
