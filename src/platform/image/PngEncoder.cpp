// PNG encoding: our own container writer over libdeflate, and over zlib's
// streaming deflate for large pictures.
//
// A frame's rows are filtered into one buffer and compressed in a single
// libdeflate call, so the encoder's time is nearly all deflate's. Each thread
// keeps its own compressors and buffers from one frame to the next: parse
// encodes many frames of similar size on every worker, and allocating (and
// the kernel clearing) fresh buffers for each would cost more than filtering
// them.
//
// A large picture (a stitched background of up to a gigabyte) would need as
// much again for its filtered copy that way. It is cut into strips of the
// filtered byte stream instead, each filtered and compressed on its own
// through zlib, several at once on the caller's task arena, and written out
// in order as they finish. A strip's deflate starts with the 32 KiB of
// filtered bytes before it as its dictionary, so matches reach across strip
// ends, and every strip but the last ends on a byte boundary with an empty
// stored block: the strips joined are one deflate stream, whose Adler-32 is
// the strips' sums combined. The bytes depend only on the picture, never on
// the number of threads.

#include <libdeflate.h>
#include <zlib.h>

#include <oneapi/tbb/parallel_pipeline.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "common/exceptions/OutOfMemory.h"
#include "platform/cpu/Cpu.h"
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
// A thread keeps buffers up to this size for its next frame; a larger one is
// given back as soon as its image is written. Under a memory limit it keeps
// nothing, compressors included: what a thread holds between frames would
// otherwise depend on which frames it happened to encode, and a run would
// hold more or less by the timing of its threads.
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
    Buffer zeroRow;     // the row above the first
    bool busy = false;

    libdeflate_compressor* compressor(int level) {
        auto& slot = compressors[static_cast<std::size_t>(level)];
        if (!slot) slot.reset(libdeflate_alloc_compressor(level));
        if (!slot) throw std::bad_alloc();
        return slot.get();
    }
    void releaseLargeBuffers() {
        const bool limited = platform::underMemoryLimits();
        const std::size_t kept = limited ? 0 : KEPT_BUFFER_BYTES;
        for (Buffer* b : {&filtered, &compressed, &converted, &zeroRow}) b->releaseAbove(kept);
        if (limited) {
            for (auto& slot : compressors) slot.reset();
        }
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
// `count` bytes of a row, `cur`, and of the row above it, `up`, from some
// byte of the row on. The first `noLeft` of them (at most four, and only at
// the start of a row) have no pixel to their left; every later byte's left
// neighbour, four bytes back, is readable in both rows. Byte arithmetic wraps
// modulo 256, as PNG defines it.

inline std::uint8_t diff(std::uint8_t a, std::uint8_t b) { return static_cast<std::uint8_t>(a - b); }

// The byte a pixel to the left of row[i]. A piece may start inside a row's
// first pixel, so that i is less than a pixel although its left neighbour
// is in the row: the step back is taken from row + i, never folded into an
// index that would wrap below zero.
inline std::uint8_t leftOf(const std::uint8_t* row, std::size_t i) { return *(row + i - BYTES_PER_PIXEL); }

inline std::uint8_t paethPredictor(int a, int b, int c) {
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
    return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

void filterNone(const std::uint8_t* cur, const std::uint8_t*, std::size_t count, std::size_t, std::uint8_t* out) {
    std::memcpy(out, cur, count);
}

void filterSub(const std::uint8_t* cur, const std::uint8_t*, std::size_t count, std::size_t noLeft,
               std::uint8_t* out) {
    std::memcpy(out, cur, noLeft);
    for (std::size_t i = noLeft; i < count; ++i) out[i] = diff(cur[i], leftOf(cur, i));
}

void filterUp(const std::uint8_t* cur, const std::uint8_t* up, std::size_t count, std::size_t, std::uint8_t* out) {
    for (std::size_t i = 0; i < count; ++i) out[i] = diff(cur[i], up[i]);
}

void filterAverage(const std::uint8_t* cur, const std::uint8_t* up, std::size_t count, std::size_t noLeft,
                   std::uint8_t* out) {
    for (std::size_t i = 0; i < noLeft; ++i) out[i] = diff(cur[i], static_cast<std::uint8_t>(up[i] >> 1));
    for (std::size_t i = noLeft; i < count; ++i) {
        out[i] = diff(cur[i], static_cast<std::uint8_t>((leftOf(cur, i) + up[i]) >> 1));
    }
}

void filterPaeth(const std::uint8_t* cur, const std::uint8_t* up, std::size_t count, std::size_t noLeft,
                 std::uint8_t* out) {
    // With no pixel to the left, the predictor is the byte above.
    for (std::size_t i = 0; i < noLeft; ++i) out[i] = diff(cur[i], up[i]);
    for (std::size_t i = noLeft; i < count; ++i) {
        out[i] = diff(cur[i], paethPredictor(leftOf(cur, i), up[i], leftOf(up, i)));
    }
}

using Filter = void (*)(const std::uint8_t*, const std::uint8_t*, std::size_t, std::size_t, std::uint8_t*);

// The filter of a PNG filter type byte (0 to 4).
Filter filterOfType(std::uint8_t type) {
    static constexpr Filter BY_TYPE[] = {filterNone, filterSub, filterUp, filterAverage, filterPaeth};
    return BY_TYPE[type];
}

// The type byte of a fixed rule; Adaptive has none of its own.
std::uint8_t typeOfRule(PngRowFilter rule) {
    switch (rule) {
        case PngRowFilter::None: return 0;
        case PngRowFilter::Sub: return 1;
        case PngRowFilter::Up: return 2;
        case PngRowFilter::Average: return 3;
        case PngRowFilter::Paeth: return 4;
        case PngRowFilter::Adaptive: break;
    }
    return 0;
}

// The number of bytes at the start of [from, from + count) of a row that
// have no pixel to their left.
std::size_t noLeftIn(std::size_t from, std::size_t count) {
    return from < BYTES_PER_PIXEL ? std::min(BYTES_PER_PIXEL - from, count) : 0;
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

// The adaptive rule's choice for a row of n bytes: whichever of None, Sub, Up
// and Paeth (the first of them on a tie) gives the smallest signed sum. The
// row is measured in pieces, so no candidate row is ever held whole:
// `piece(from, to)` gives the pointers (cur, up) to byte `from` of the row
// and of the row above, readable to `to` and four bytes back.
constexpr std::size_t ADAPTIVE_BLOCK = 4096;

template <typename Piece>
std::uint8_t adaptiveType(std::size_t n, Piece&& piece) {
    struct Candidate {
        std::uint8_t type;
        Filter filter;
    };
    static constexpr Candidate TRIALS[] = {{1, filterSub}, {2, filterUp}, {4, filterPaeth}};
    std::uint64_t sums[1 + std::size(TRIALS)] = {};
    std::uint8_t trial[ADAPTIVE_BLOCK];
    for (std::size_t from = 0; from < n; from += ADAPTIVE_BLOCK) {
        const std::size_t count = std::min(ADAPTIVE_BLOCK, n - from);
        const auto [cur, up] = piece(from, from + count);
        sums[0] += signedSum(cur, count);
        for (std::size_t k = 0; k < std::size(TRIALS); ++k) {
            TRIALS[k].filter(cur, up, count, noLeftIn(from, count), trial);
            sums[1 + k] += signedSum(trial, count);
        }
    }
    std::uint8_t bestType = 0;
    std::uint64_t bestSum = sums[0];
    for (std::size_t k = 0; k < std::size(TRIALS); ++k) {
        if (sums[1 + k] < bestSum) {
            bestSum = sums[1 + k];
            bestType = TRIALS[k].type;
        }
    }
    return bestType;
}

// Filters one whole row into out[0] (filter type) and out[1..n].
void filterRow(PngRowFilter rule, const std::uint8_t* cur, const std::uint8_t* up, std::size_t n, std::uint8_t* out) {
    const std::uint8_t type = rule == PngRowFilter::Adaptive
                                  ? adaptiveType(n, [&](std::size_t from, std::size_t) {
                                        return std::pair{cur + from, up + from};
                                    })
                                  : typeOfRule(rule);
    out[0] = type;
    filterOfType(type)(cur, up, n, BYTES_PER_PIXEL, out + 1);
}

// Order-0 entropy of every ROW_SAMPLE-th row of `rows` (each `rowSize`
// bytes), in bits per byte. It only picks the deflate level, and painted
// texture or dithering shows in any quarter of a picture's rows as in all of
// them; counting every byte took a tenth of a whole parse run.
constexpr std::size_t ROW_SAMPLE = 4;

// Byte counts for the order-0 entropy.
class ByteCounts {
public:
    void add(const std::uint8_t* bytes, std::size_t size) {
        // Four tables, so that runs of one value do not wait on one counter.
        std::size_t i = 0;
        for (; i + 4 <= size; i += 4) {
            ++counts_[0][bytes[i]];
            ++counts_[1][bytes[i + 1]];
            ++counts_[2][bytes[i + 2]];
            ++counts_[3][bytes[i + 3]];
        }
        for (; i < size; ++i) ++counts_[0][bytes[i]];
        total_ += size;
    }
    void add(const ByteCounts& other) {
        for (std::size_t t = 0; t < counts_.size(); ++t) {
            for (std::size_t v = 0; v < 256; ++v) counts_[t][v] += other.counts_[t][v];
        }
        total_ += other.total_;
    }
    double bitsPerByte() const {
        const double all = static_cast<double>(total_);
        double sum = 0;
        for (std::size_t v = 0; v < 256; ++v) {
            const double c = static_cast<double>(counts_[0][v]) + counts_[1][v] + counts_[2][v] + counts_[3][v];
            if (c > 0) sum += c * std::log2(c);
        }
        return std::log2(all) - sum / all;
    }

private:
    std::array<std::array<std::uint32_t, 256>, 4> counts_{};
    std::size_t total_ = 0;
};

double sampledBitsPerByte(const std::uint8_t* rows, std::size_t rowSize, std::size_t rowCount) {
    ByteCounts counts;
    for (std::size_t y = 0; y < rowCount; y += ROW_SAMPLE) counts.add(rows + y * rowSize, rowSize);
    return counts.bitsPerByte();
}

// Pixels [first, last) of row y as straight R, G, B, A bytes
// (un-premultiplied, any byte order).
void convertPixels(const Bitmap& bitmap, int y, std::size_t first, std::size_t last, std::uint8_t* out) {
    for (std::size_t x = first; x < last; ++x, out += 4) {
        const Rgba c = bitmap.getStraight(static_cast<int>(x), y);
        out[0] = static_cast<std::uint8_t>(red(c));
        out[1] = static_cast<std::uint8_t>(green(c));
        out[2] = static_cast<std::uint8_t>(blue(c));
        out[3] = static_cast<std::uint8_t>(alpha(c));
    }
}

void convertRow(const Bitmap& bitmap, int y, std::uint8_t* out) {
    convertPixels(bitmap, y, 0, static_cast<std::size_t>(bitmap.width()), out);
}

// Our RGBA value keeps red in the low byte, so on a little-endian host a
// straight bitmap's memory already is the R, G, B, A rows PNG wants.
bool rowsAsStored(const Bitmap& bitmap) {
    return std::endian::native == std::endian::little && !bitmap.premultiplied();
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

    const bool asStored = rowsAsStored(bitmap);
    const auto* pixels = reinterpret_cast<const std::uint8_t*>(bitmap.data().data());
    std::uint8_t* converted = asStored ? nullptr : ws.converted.get(2 * n);

    std::uint8_t* filtered = ws.filtered.get(rawSize);
    const std::uint8_t* up = ws.zeroRow.zeros(n);
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* cur;
        if (asStored) {
            cur = pixels + y * n;
        } else {
            std::uint8_t* row = converted + (y % 2) * n;
            convertRow(bitmap, static_cast<int>(y), row);
            cur = row;
        }
        filterRow(encoding.filter, cur, up, n, filtered + y * (n + 1));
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

// The bytes of the file before the stream (signature, IHDR) and after it
// (IEND); those of a piece of the stream as IDAT chunks.
constexpr std::size_t HEAD_BYTES = sizeof(SIGNATURE) + 25;
constexpr std::size_t END_BYTES = 12;
std::size_t idatSize(std::size_t streamBytes) {
    const std::size_t chunks = std::max<std::size_t>(1, (streamBytes + MAX_IDAT_DATA - 1) / MAX_IDAT_DATA);
    return streamBytes + 12 * chunks;
}

// Bytes of the file around a stream of `streamSize` bytes.
std::size_t containerSize(std::size_t streamSize) { return HEAD_BYTES + idatSize(streamSize) + END_BYTES; }

// The container's parts, written through `put`: the signature and IHDR; part
// of the zlib stream as one or more IDAT chunks; IEND.
template <typename Put>
void writeHead(const Bitmap& bitmap, Put&& put) {
    std::uint8_t head[HEAD_BYTES];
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
}

template <typename Put>
void writeIdat(const std::uint8_t* data, std::size_t size, Put&& put) {
    std::size_t at = 0;
    do {
        const std::size_t part = std::min(MAX_IDAT_DATA, size - at);
        std::uint8_t chunkHead[8];
        putBig32(chunkHead, static_cast<std::uint32_t>(part));
        std::memcpy(chunkHead + 4, "IDAT", 4);
        std::uint8_t crc[4];
        putBig32(crc, libdeflate_crc32(libdeflate_crc32(0, chunkHead + 4, 4), data + at, part));
        put(chunkHead, sizeof(chunkHead));
        put(data + at, part);
        put(crc, sizeof(crc));
        at += part;
    } while (at < size);
}

template <typename Put>
void writeEnd(Put&& put) {
    std::uint8_t iend[END_BYTES];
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

[[noreturn]] void refuseForMemory(const Bitmap& bitmap) {
    throw ::ziredoro::common::exceptions::OutOfMemoryFailure<ImageEncodeException>(
        "Failed to encode PNG image: out of memory for a " + std::to_string(bitmap.width()) + "x" +
        std::to_string(bitmap.height()) + " image");
}

// A frame: filtered whole, compressed in the lease's workspace and written;
// `reserve` learns the file's size first.
template <typename Put, typename Reserve>
void encodeWhole(const Bitmap& bitmap, const PngEncoding& encoding, Put&& put, Reserve&& reserve) {
    WorkspaceLease lease;
    Workspace& ws = *lease;
    Stream stream;
    try {
        stream = compressRows(bitmap, encoding, ws);
    } catch (const std::bad_alloc&) {
        ws.releaseLargeBuffers();
        refuseForMemory(bitmap);
    }
    reserve(containerSize(stream.size));
    writeHead(bitmap, put);
    writeIdat(stream.data, stream.size, put);
    writeEnd(put);
}

// --- Strips ------------------------------------------------------------------

#ifdef RODODIRU_TEST_SEAMS
StripDictionaryObserver& stripDictionaryObserver() {
    static StripDictionaryObserver observer;
    return observer;
}
#endif

// A strip is a 64th of the picture's bytes, within these bounds: fine enough
// that several fit in a quarter of the picture at once, coarse enough that
// starting each strip's deflate costs nothing to speak of.
constexpr std::size_t STRIPS_PER_PICTURE = 64;
constexpr std::size_t MIN_STRIP_BYTES = 64;
constexpr std::size_t MAX_STRIP_BYTES = std::size_t{4} << 20;
// deflate's window: how far back a match may reach, and so how many filtered
// bytes before a strip its deflate is primed with.
constexpr std::size_t WINDOW_BYTES = 32768;
// zlib's own memory for one deflate at window 2^15 and memLevel 8 (window,
// hash chains, pending output: 256 KiB), with room to spare.
constexpr std::size_t DEFLATE_STATE_BYTES = std::size_t{320} << 10;

// zlib's level for one of ours (0 to 12): 0 stays stored, the others go one
// up (zlib's deepest is 9), so that the default, 4, becomes zlib's 5.
int zlibLevel(int level) { return level == 0 ? 0 : std::min(level + 1, 9); }

// zlib's level 5 as it is, but for the longest match it settles for: 128
// bytes (its level 6's) instead of 32. A background whose cells repeat one
// block is made of long matches; with this it comes out up to a third
// smaller than at level 5, as small as libdeflate's level 4 makes it whole,
// while the search stays as short as level 5's on other pictures (level 6
// took two to four times as long there; bench/png_bench.cpp, Large/).
void settleForLongMatches(z_stream& z, int level) {
    if (level == 5) deflateTune(&z, 8, 16, 128, 32);
}

// Growable bytes that keep their contents and are never cleared.
class Bytes {
public:
    std::uint8_t* data() { return data_.get(); }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    void clear() { size_ = 0; }
    void resize(std::size_t size) {
        reserve(size);
        size_ = size;
    }
    void reserve(std::size_t capacity) {
        if (capacity <= capacity_) return;
        auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
        if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_);
        data_ = std::move(grown);
        capacity_ = capacity;
    }
    void append(const std::uint8_t* bytes, std::size_t size) {
        reserve(size_ + size);
        std::memcpy(data_.get() + size_, bytes, size);
        size_ += size;
    }

private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// One strip's working memory. A picture has as many as strips run at once;
// each goes from one strip to the next.
struct StripWork {
    std::size_t index = 0;
    Buffer filtered;    // the window before the strip, then the strip
    Buffer cur;         // straight bytes of a piece of a row, for a converted bitmap
    Buffer up;          // and of the row above
    Bytes out;          // the strip's deflate output (with the stream's head or tail)
    std::uint32_t adler = 1;
    std::size_t length = 0;
    ByteCounts counts;  // of the sampled rows, while the picture is measured
};

class Strips {
public:
    Strips(const Bitmap& bitmap, const PngEncoding& encoding)
        : bitmap_(bitmap),
          encoding_(encoding),
          n_(static_cast<std::size_t>(bitmap.width()) * BYTES_PER_PIXEL),
          rowBytes_(n_ + 1),
          total_(static_cast<std::size_t>(bitmap.height()) * rowBytes_),
          asStored_(rowsAsStored(bitmap)),
          pixels_(reinterpret_cast<const std::uint8_t*>(bitmap.data().data())) {
        const std::size_t pictureBytes = n_ * static_cast<std::size_t>(bitmap.height());
        stripBytes_ = std::clamp(pictureBytes / STRIPS_PER_PICTURE, MIN_STRIP_BYTES, MAX_STRIP_BYTES);
        count_ = (total_ + stripBytes_ - 1) / stripBytes_;

        // The longest piece of a row one filtering step looks at, and zeros
        // enough for that piece of the row above the first (with the four
        // bytes before it).
        const std::size_t longestPiece = std::min(n_, std::max(stripBytes_ + WINDOW_BYTES, ADAPTIVE_BLOCK));
        zeros_ = std::make_unique<std::uint8_t[]>(longestPiece + BYTES_PER_PIXEL);

        // As many strips at once as the threads, and as fit in a quarter of
        // the picture beside the zeros, and under a memory limit in the work
        // memory it leaves beside the picture; always one, and only one for
        // a picture encoded alone (platform::workingAlone).
        const std::size_t perStrip = stripBytes_ + WINDOW_BYTES + deflateBound(stripBytes_) +
                                     (asStored_ ? 0 : 2 * (longestPiece + 2 * BYTES_PER_PIXEL)) +
                                     DEFLATE_STATE_BYTES;
        const std::size_t budget = pictureBytes / 4;
        const std::size_t fixed = longestPiece + BYTES_PER_PIXEL;
        const std::size_t fit = budget > fixed ? (budget - fixed) / perStrip : 0;
        const auto threads = static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
        tokens_ = platform::workingAlone()
                      ? 1
                      : platform::inFlightUnderLimits(std::clamp<std::size_t>(fit, 1, threads), perStrip);
    }

    // Writes the file through `put`. Before each strip's bytes, `expect`
    // learns how large the file will be if the strips still to come
    // compress as those so far did: a growing buffer can take its room
    // early, while it is small, instead of being copied as it doubles.
    template <typename Put, typename Expect>
    void write(Put&& put, Expect&& expect) {
        writeHead(bitmap_, put);
        noisy_ = encoding_.noisyLevel != encoding_.level && sampledBitsPerByte() > NOISY_BITS_PER_BYTE;
        std::uint32_t adler = 1;
        std::size_t idatBytes = 0;
        inOrder(
            count_, [&](StripWork& work) { compress(work); },
            [&](StripWork& work) {
                adler = work.index == 0 ? work.adler
                                        : static_cast<std::uint32_t>(adler32_combine(
                                              adler, work.adler, static_cast<z_off_t>(work.length)));
                if (work.index + 1 == count_) {
                    std::uint8_t tail[4];
                    putBig32(tail, adler);
                    work.out.append(tail, sizeof(tail));
                }
                idatBytes += idatSize(work.out.size());
                const std::size_t done = work.index + 1;
                expect(HEAD_BYTES + idatBytes + idatBytes / done * (count_ - done) + END_BYTES);
                writeIdat(work.out.data(), work.out.size(), put);
            });
        writeEnd(put);
    }

private:
    // What deflate may make of `size` bytes at most, with a sync flush's
    // empty stored block and room to spare.
    static std::size_t deflateBound(std::size_t size) { return size + size / 8 + 64; }

    StripWork* take() {
        const std::lock_guard<std::mutex> hold(idleLock_);
        if (idle_.empty()) return works_.emplace_back(std::make_unique<StripWork>()).get();
        StripWork* work = idle_.back();
        idle_.pop_back();
        return work;
    }
    void giveBack(StripWork* work) {
        const std::lock_guard<std::mutex> hold(idleLock_);
        idle_.push_back(work);
    }

    // Runs work(w) for the jobs 0..count-1 (w.index), at most tokens_ at
    // once on any threads, and finish(w) for each in order as they end. A job
    // that ends before those ahead of it waits for them and keeps its token
    // meanwhile, so that no more than tokens_ jobs, done or not, are ever
    // held: the strips of a picture written as it is encoded stay bounded
    // however slowly the sink takes them.
    template <typename Work, typename Finish>
    void inOrder(std::size_t count, Work&& work, Finish&& finish) {
        std::size_t next = 0;
        const auto handOut = [&](tbb::flow_control& control) -> StripWork* {
            if (next == count) {
                control.stop();
                return nullptr;
            }
            StripWork* job = take();
            job->index = next++;
            return job;
        };
        const auto run = [&](StripWork* job) {
            work(*job);
            return job;
        };
        const auto end = [&](StripWork* job) {
            finish(*job);
            giveBack(job);
        };
        // While it waits for its jobs this thread runs none of the pool's
        // other tasks (a second large picture, say).
        tbb::this_task_arena::isolate([&] {
            tbb::parallel_pipeline(tokens_,
                                   tbb::make_filter<void, StripWork*>(tbb::filter_mode::serial_in_order, handOut) &
                                       tbb::make_filter<StripWork*, StripWork*>(tbb::filter_mode::parallel, run) &
                                       tbb::make_filter<StripWork*, void>(tbb::filter_mode::serial_in_order, end));
        });
    }

    // The entropy of every ROW_SAMPLE-th filtered row, as the whole picture's
    // filtered rows would measure (sampledBitsPerByte): a picture takes the
    // same level in strips as whole. The rows are filtered again when their
    // strips are; that costs less than holding them.
    double sampledBitsPerByte() {
        const std::size_t sampled = (static_cast<std::size_t>(bitmap_.height()) + ROW_SAMPLE - 1) / ROW_SAMPLE;
        // Rows in groups of about a strip's bytes; a row longer than a strip
        // is filtered in strip-sized pieces.
        const std::size_t rowsPerGroup = std::max<std::size_t>(1, stripBytes_ / rowBytes_);
        const std::size_t groups = (sampled + rowsPerGroup - 1) / rowsPerGroup;
        ByteCounts all;
        inOrder(
            groups,
            [&](StripWork& work) {
                work.counts = ByteCounts();
                const std::size_t first = work.index * rowsPerGroup;
                const std::size_t last = std::min(sampled, first + rowsPerGroup);
                for (std::size_t k = first; k < last; ++k) {
                    const std::size_t rowStart = k * ROW_SAMPLE * rowBytes_;
                    for (std::size_t at = rowStart; at < rowStart + rowBytes_; at += stripBytes_) {
                        const std::size_t stop = std::min(rowStart + rowBytes_, at + stripBytes_);
                        std::uint8_t* bytes = work.filtered.get(stop - at);
                        filterRange(at, stop, bytes, work);
                        work.counts.add(bytes, stop - at);
                    }
                }
            },
            [&](StripWork& work) { all.add(work.counts); });
        return all.bitsPerByte();
    }

    // Bytes [from, to) of row y as straight bytes, readable four bytes before
    // `from` too (from the row's start when `from` is less); row -1, above
    // the first, is all zero. A converted piece is made in `scratch`.
    const std::uint8_t* piece(std::size_t y, bool above, std::size_t from, std::size_t to, Buffer& scratch) const {
        if (above && y == 0) return zeros_.get() + std::min(from, BYTES_PER_PIXEL);
        const std::size_t row = above ? y - 1 : y;
        if (asStored_) return pixels_ + row * n_ + from;
        const std::size_t first = from < BYTES_PER_PIXEL ? 0 : (from - BYTES_PER_PIXEL) / BYTES_PER_PIXEL;
        const std::size_t last = (to + BYTES_PER_PIXEL - 1) / BYTES_PER_PIXEL;
        std::uint8_t* bytes = scratch.get((last - first) * BYTES_PER_PIXEL);
        convertPixels(bitmap_, static_cast<int>(row), first, last, bytes);
        return bytes + (from - first * BYTES_PER_PIXEL);
    }

    std::uint8_t rowType(std::size_t y, StripWork& work) {
        if (encoding_.filter != PngRowFilter::Adaptive) return typeOfRule(encoding_.filter);
        // A row wider than a strip is met by several strips; the one that
        // measured it last leaves its choice here for the others.
        const std::uint64_t known = lastChoice_.load(std::memory_order_relaxed);
        if (known >> 8 == y + 1) return static_cast<std::uint8_t>(known & 0xFF);
        const std::uint8_t type = adaptiveType(n_, [&](std::size_t from, std::size_t to) {
            return std::pair{piece(y, false, from, to, work.cur), piece(y, true, from, to, work.up)};
        });
        lastChoice_.store((std::uint64_t{y} + 1) << 8 | type, std::memory_order_relaxed);
        return type;
    }

    // Filters bytes [begin, end) of the filtered stream (each row its type
    // byte, then its filtered bytes) into `out`.
    void filterRange(std::size_t begin, std::size_t end, std::uint8_t* out, StripWork& work) {
        std::size_t at = begin;
        while (at < end) {
            const std::size_t y = at / rowBytes_;
            const std::size_t rowStart = y * rowBytes_;
            const std::size_t stop = std::min(end, rowStart + rowBytes_);
            const std::uint8_t type = rowType(y, work);
            if (at == rowStart) {
                *out++ = type;
                ++at;
            }
            if (at == stop) continue;
            const std::size_t from = at - rowStart - 1;
            const std::size_t to = stop - rowStart - 1;
            const std::uint8_t* cur = piece(y, false, from, to, work.cur);
            const std::uint8_t* up = piece(y, true, from, to, work.up);
            filterOfType(type)(cur, up, to - from, noLeftIn(from, to - from), out);
            out += to - from;
            at = stop;
        }
    }

    void compress(StripWork& work) {
        const std::size_t begin = work.index * stripBytes_;
        const std::size_t end = std::min(total_, begin + stripBytes_);
        const std::size_t primed = begin - std::min(begin, WINDOW_BYTES);
        std::uint8_t* filtered = work.filtered.get(end - primed);
        filterRange(primed, end, filtered, work);
        const std::uint8_t* own = filtered + (begin - primed);
        const std::size_t length = end - begin;
        const bool last = end == total_;

        // On a noisy picture zlib's match search finds only short matches
        // that cost more than they save, as libdeflate's does: runs and
        // Huffman codes alone are smaller there, and three times as fast.
        const int level = zlibLevel(noisy_ ? encoding_.noisyLevel : encoding_.level);
        const int strategy = noisy_ ? Z_RLE : Z_DEFAULT_STRATEGY;
        z_stream z{};
        // Raw deflate (negative window bits): the stream's head and Adler-32
        // are written around the strips.
        const int opened = deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy);
        if (opened == Z_MEM_ERROR) throw std::bad_alloc();
        if (opened != Z_OK) refuse("zlib refused to start a deflate stream");
        settleForLongMatches(z, level);
        struct Close {
            z_stream& z;
            ~Close() { deflateEnd(&z); }
        } close{z};
#ifdef RODODIRU_TEST_SEAMS
        if (const StripDictionaryObserver& observe = stripDictionaryObserver()) {
            observe(begin, {filtered, begin - primed});
        }
#endif
        if (begin > primed) {
            if (deflateSetDictionary(&z, filtered, static_cast<uInt>(begin - primed)) != Z_OK) {
                refuse("zlib refused a strip's dictionary");
            }
        }

        work.out.clear();
        work.out.reserve(2 + deflateBound(length) + 4);
        if (work.index == 0) {
            // CMF: deflate with a 32 KiB window; FLG: the level's class, and
            // check bits that make the two bytes a multiple of 31.
            const unsigned levelClass = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
            unsigned head = 0x78u << 8 | levelClass << 6;
            head += 31 - head % 31;
            const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(head >> 8), static_cast<std::uint8_t>(head)};
            work.out.append(bytes, sizeof(bytes));
        }
        z.next_in = const_cast<std::uint8_t*>(own);
        z.avail_in = static_cast<uInt>(length);
        const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
        for (;;) {
            // Keep room for the Adler-32 the last strip gets.
            if (work.out.capacity() - work.out.size() < 4 + 64) work.out.reserve(2 * work.out.capacity() + 64);
            const std::size_t room = work.out.capacity() - work.out.size() - 4;
            z.next_out = work.out.data() + work.out.size();
            z.avail_out = static_cast<uInt>(std::min<std::size_t>(room, UINT32_MAX));
            const int result = deflate(&z, flush);
            if (result == Z_STREAM_ERROR) refuse("zlib failed while compressing");
            work.out.resize(work.out.size() + (room - z.avail_out));
            if (last ? result == Z_STREAM_END : z.avail_in == 0 && z.avail_out != 0) break;
        }
        work.adler = libdeflate_adler32(1, own, length);
        work.length = length;
    }

    const Bitmap& bitmap_;
    const PngEncoding& encoding_;
    const std::size_t n_;
    const std::size_t rowBytes_;
    const std::size_t total_;
    const bool asStored_;
    const std::uint8_t* const pixels_;
    std::size_t stripBytes_ = 0;
    std::size_t count_ = 0;
    std::size_t tokens_ = 1;
    std::unique_ptr<std::uint8_t[]> zeros_;
    std::atomic<std::uint64_t> lastChoice_{0};
    bool noisy_ = false;
    std::mutex idleLock_;
    std::vector<std::unique_ptr<StripWork>> works_;
    std::vector<StripWork*> idle_;
};

bool inStrips(const Bitmap& bitmap, const PngEncoding& encoding) {
    const std::size_t pictureBytes =
        static_cast<std::size_t>(bitmap.width()) * static_cast<std::size_t>(bitmap.height()) * BYTES_PER_PIXEL;
    return pictureBytes > encoding.stripsAbove;
}

template <typename Put, typename Expect>
void encodeInStrips(const Bitmap& bitmap, const PngEncoding& encoding, Put&& put, Expect&& expect) {
    try {
        Strips(bitmap, encoding).write(put, expect);
    } catch (const std::bad_alloc&) {
        refuseForMemory(bitmap);
    }
}

}  // namespace

void encodePng(const Bitmap& bitmap, PngSink& sink, const PngEncoding& encoding) {
    checkEncodable(bitmap, encoding);
    const auto put = [&](const std::uint8_t* data, std::size_t size) { sink.write(data, size); };
    if (inStrips(bitmap, encoding)) return encodeInStrips(bitmap, encoding, put, [](std::size_t) {});
    encodeWhole(bitmap, encoding, put, [](std::size_t) {});
}

std::vector<std::uint8_t> encodePng(const Bitmap& bitmap, const PngEncoding& encoding) {
    checkEncodable(bitmap, encoding);
    std::vector<std::uint8_t> out;
    const auto put = [&](const std::uint8_t* data, std::size_t size) { out.insert(out.end(), data, data + size); };
    if (inStrips(bitmap, encoding)) {
        // Room for what the file is expected to be, and an eighth more; a
        // vector left to double would hold its bytes twice while it copies.
        encodeInStrips(bitmap, encoding, put, [&](std::size_t expected) {
            if (expected > out.capacity()) out.reserve(expected + expected / 8);
        });
    } else {
        encodeWhole(bitmap, encoding, put, [&](std::size_t size) { out.reserve(size); });
    }
    return out;
}

void encodePng(const Bitmap& bitmap, PngSink& sink) { encodePng(bitmap, sink, DEFAULT_PNG_ENCODING); }

#ifdef RODODIRU_TEST_SEAMS
void setStripDictionaryObserverForTesting(StripDictionaryObserver observer) {
    stripDictionaryObserver() = std::move(observer);
}
#endif

std::vector<std::uint8_t> encodePng(const Bitmap& bitmap) { return encodePng(bitmap, DEFAULT_PNG_ENCODING); }

}  // namespace ziredoro::platform::image
