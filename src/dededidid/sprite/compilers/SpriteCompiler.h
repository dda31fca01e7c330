#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dededidid/sprite/util/SpriteExceptions.h"
#include "dededidid/sprite/util/ColorEncoding.h"
#include "dededidid/sprite/util/PaletteTransform.h"
#include "dededidid/sprite/util/SpriteType.h"
#include "io/bytes/ByteStreamReaderEx.h"
#include "platform/Bitmap.h"

// Marks a function of pixel loops to be compiled twice on x86-64, for AVX2
// and for the baseline, the processor choosing between them when the
// program starts: the loops then take eight or sixteen pixels at a time.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZIREDORO_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ZIREDORO_VECTOR_CLONES
#endif

namespace ziredoro::dededidid::sprite::compilers {

using ByteArray = ::ziredoro::io::bytes::ByteArray;
// Progress of a writer: (frames or cells done, total); false stops the writers
// that can be stopped (S16, BLK), true or no answer goes on.
using CompilerProgress = util::ProgressCallback;

// The alpha below which the SPR, S16 and C16 writers make a pixel transparent,
// unless a call passes its own cut-off. 100 at start. The program never
// changes it: a compile hands its --alpha-cutoff to the writers as the call's
// own. A writer reads it once at the start of each frame, and frames are
// encoded ahead of their turn, so a change made while a writer runs (no data
// race: it is an atomic) may reach some frames of that file and not others.
inline constexpr std::int32_t DEFAULT_ALPHA_CUTOFF = 100;
extern std::atomic<std::int32_t> programAlphaCutoff;

// Width and height of one frame.
struct FrameSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// Frees a block of malloc memory.
struct FreeDeleter {
    void operator()(void* block) const noexcept { std::free(block); }
};

// One frame's bytes as its writer stores them in the file, built on its own.
struct EncodedFrame {
    FrameSize size;
    std::unique_ptr<std::uint8_t[], FreeDeleter> data;
    std::size_t byteCount = 0;
    // C16: where each row after the first starts in `data`.
    std::vector<std::uint32_t> rowStarts;
    // Where a FrameKeeper keeps the bytes and row starts instead of `data`
    // and `rowStarts`: a share of one of its blocks.
    std::shared_ptr<const std::uint8_t> kept;
    std::span<const std::uint32_t> keptRowStarts;

    std::span<const std::uint8_t> bytes() const { return {kept ? kept.get() : data.get(), byteCount}; }
    std::span<const std::uint32_t> rows() const {
        return kept ? keptRowStarts : std::span<const std::uint32_t>(rowStarts);
    }
};

// Keeps the frames a file holds until they are assembled in blocks of their
// own (4 MiB each, under a memory limit each a mapping of its own: see
// platform::MAPPED_BLOCK_BYTES_UNDER_LIMITS), away from the heap. Frames
// encoded side by side would otherwise lie in the heap among the buffers
// their pictures were decoded in:
// - Each frame takes the room the next picture's file and pixels would have
//   used again, and the heap grows past it: every picture is then read and
//   decoded into memory the process never touched before, which the system
//   has to find, clear and map page by page, where it could have used the
//   same few buffers over and over. Compiling 400 noisy pictures of
//   300 x 300 without a limit, a file's read() took 14 times as long (the
//   median), the system time rose by half, and the run took 1.17 times the
//   wall time of a run under a limit (which kept its frames here), on one
//   processor.
// - They hold the heap at its largest after those buffers are freed: every
//   gap they leave there is memory the run still counts against a limit
//   and the assembled file does not fit in.
// A block holds no more than the frames still to come (as many as the
// keeper was made for, less those kept): a compile of a few thousand tiny
// pictures takes a block of their size, not 4 MiB. Should a block be
// refused, the frame fails for want of memory (std::bad_alloc) rather than
// stay in the heap: a run takes the same memory whatever its limit, where a
// run that worked with its frames left in the heap could fail under a larger
// limit that let it have the blocks. A block goes back once its last frame
// is assembled. Any number of threads may keep frames at once.
class FrameKeeper {
public:
    // For a file of at most `frames` frames.
    explicit FrameKeeper(std::size_t frames) : toCome_(frames) {}

    // Moves the frame's bytes and row starts into a block. A frame too large
    // for one (already a mapping of its own) stays as it is.
    void keep(EncodedFrame& frame);

private:
    std::mutex mutex_;
    std::shared_ptr<std::uint8_t[]> block_;
    std::size_t used_ = 0;
    std::size_t capacity_ = 0;
    // The frames that may still come, this one included.
    std::size_t toCome_;
};

#ifdef RODODIRU_TEST_SEAMS
// The environment entry that makes every block a FrameKeeper asks for in a
// test-build run refused, as if the system had no memory for it.
inline constexpr const char* FRAME_BLOCKS_REFUSED_ENTRY = "RODODIRU_TEST_FRAME_BLOCKS_REFUSED";
// Test seam, only in the test build: every later block a FrameKeeper asks
// for is refused (std::bad_alloc), or none is. A run of the program takes it
// from FRAME_BLOCKS_REFUSED_ENTRY.
void setFrameBlocksRefusedForTesting(bool refused);
#endif

// A writer with its options bound, that encodes frames one at a time (any
// number at once, on any threads) and puts them together in frame order.
// Made per file: the assembling calls keep the file's state and run on one
// thread.
class FrameWriter {
public:
    virtual ~FrameWriter() = default;

    // The frame's bytes. Needs nothing of the other frames and refuses
    // nothing: the refusals belong to the file (check).
    virtual EncodedFrame encode(const platform::Bitmap& image) const = 0;

    // The refusals the writer raises for frames of these sizes before it
    // writes anything (frame count, widths and heights, file size).
    virtual void check(std::span<const FrameSize> sizes) const = 0;

    // The file of frames made by encode(), in frame order: check() first,
    // then the file with progress as the writer reports it. Each frame's
    // bytes are released as soon as they are in the file.
    ByteArray assemble(std::vector<EncodedFrame>& frames, const CompilerProgress& progress);

    // The file of these images: check(), then the frames encoded a window at
    // a time on the worker pool and added in order, so the bytes held beside
    // the file stay those of one window.
    ByteArray write(std::span<const platform::Bitmap> images, const CompilerProgress& progress);

protected:
    // The header and table of the file, into the empty `file`. `dataBytes`
    // is the frames' total when it is known.
    virtual void begin(ByteArray& file, std::span<const FrameSize> sizes, std::optional<std::int64_t> dataBytes) = 0;
    // Adds frame `index` at the end of the file.
    virtual void append(ByteArray& file, std::size_t index, const EncodedFrame& frame) = 0;
    // The file is complete; a last self-check.
    virtual void end(const ByteArray& /*file*/) {}
    // The message of the SpriteCompilerCancelledException a false progress
    // answer raises; null when answers are not looked at.
    virtual const char* cancelledMessage() const { return nullptr; }
};

// The interface of the four sprite writers (SprCompiler, S16Compiler,
// C16Compiler, BLKCompiler). Each turns RGBA frames into the complete bytes of
// one sprite file in memory; none touches the disk. Writers are stateless
// singletons: any number of calls may run at once on any threads. A call
// encodes its frames (BLK: its cells) side by side on the worker pool, each
// on its own, and puts the file together in order.
//
// Refusals common to all writers, raised before anything is written:
//  - a width, height or frame count (BLK: cellsWide, cellsHigh, cellCount)
//    above 65535: SpriteCompileException
//    "Sprite <field> too large for its 16-bit field. Max: 65535; Found: <value>";
//  - a file that would pass 2,147,483,647 bytes: SpriteCompileException
//    "Sprite file too large. Max: 2147483647 bytes; Found: <size>".
class SpriteCompiler {
public:
    virtual ~SpriteCompiler() = default;

    // The keep-black value of the 16-bit writers: the smallest non-zero pixel
    // value, a very dark blue rather than transparent.
    static constexpr std::int32_t solidBlack() { return 1; }

    // Transform form. `encoding` absent means X_565 (the SPR writer ignores
    // it); `paletteTransform` absent means no recolouring; `alphaCutoff`, when
    // given, replaces programAlphaCutoff for this call.
    ByteArray compileSpriteFromLoadedImages(std::span<const platform::Bitmap> images, bool keepBlack,
                                            std::optional<util::ColorEncoding> encoding,
                                            const std::optional<util::PaletteTransform>& paletteTransform,
                                            const CompilerProgress& progress = nullptr,
                                            std::optional<std::int32_t> alphaCutoff = std::nullopt) const {
        return compile(images, keepBlack, encoding, paletteTransform, progress, alphaCutoff);
    }

    // Short form: the transform form without a palette transform.
    ByteArray compileSpriteFromLoadedImages(std::span<const platform::Bitmap> images, bool keepBlack = false,
                                            std::optional<util::ColorEncoding> encoding = util::ColorEncoding::DEFAULT,
                                            const CompilerProgress& progress = nullptr) const {
        return compile(images, keepBlack, encoding, std::nullopt, progress, std::nullopt);
    }

    // The frame-at-a-time form of the same options (see FrameWriter); none
    // for a writer that cuts one picture into cells (BLK).
    virtual std::unique_ptr<FrameWriter> frameWriter(bool /*keepBlack*/,
                                                     std::optional<util::ColorEncoding> /*encoding*/,
                                                     const std::optional<util::PaletteTransform>& /*paletteTransform*/,
                                                     std::optional<std::int32_t> /*alphaCutoff*/) const {
        return nullptr;
    }

protected:
    SpriteCompiler() = default;
    virtual ByteArray compile(std::span<const platform::Bitmap> images, bool keepBlack,
                              std::optional<util::ColorEncoding> encoding,
                              const std::optional<util::PaletteTransform>& paletteTransform,
                              const CompilerProgress& progress, std::optional<std::int32_t> alphaCutoff) const = 0;
};

// Refuses, as the writer of `type` would, an image of width x height that the
// type cannot store: a width or height above 65535 for SPR, S16 and C16, more
// cells or a larger file than a BLK holds. Needs no pixels, so a compile can
// ask before it decodes an image.
void checkImageSizeFor(util::SpriteType type, std::int64_t width, std::int64_t height);

// Building blocks the writers share.
namespace detail {

inline constexpr std::int64_t MAX_UINT16_FIELD = 0xFFFF;
inline constexpr std::int64_t MAX_FILE_SIZE = 0x7FFFFFFF;

// Throws the 16-bit field refusal when value > 65535.
void checkUInt16Field(const char* field, std::int64_t value);
// Throws the file-size refusal when size > MAX_FILE_SIZE.
void checkFileSize(std::int64_t size);
// Width and height of every frame and the frame count fit their fields.
void checkFrameHeaders(std::span<const FrameSize> sizes);
std::vector<FrameSize> frameSizes(std::span<const platform::Bitmap> images);

// `count` bytes of malloc memory, not cleared (std::bad_alloc when there are
// none to be had).
std::unique_ptr<std::uint8_t[], FreeDeleter> allocateBytes(std::size_t count);

// Little-endian fields at the end of a file.
inline void appendUInt16(ByteArray& file, std::uint32_t value) {
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
    file.insert(file.end(), bytes, bytes + 2);
}
inline void appendUInt32(ByteArray& file, std::uint32_t value) {
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                   static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    file.insert(file.end(), bytes, bytes + 4);
}
inline void putUInt32(ByteArray& file, std::size_t at, std::uint32_t value) {
    file[at] = static_cast<std::uint8_t>(value);
    file[at + 1] = static_cast<std::uint8_t>(value >> 8);
    file[at + 2] = static_cast<std::uint8_t>(value >> 16);
    file[at + 3] = static_cast<std::uint8_t>(value >> 24);
}

// 16-bit values as the file stores them: little-endian. On a little-endian
// machine the values are already in file order and nothing is done.
void toFileOrder(std::uint16_t* values, std::size_t count);

// The layout of a file of uncompressed frames (SPR, S16): a header of
// `headerBytes` that ends with the 16-bit frame count, one 8-byte entry per
// frame (dataOffset, width, height), then every frame's pixels of
// `pixelBytes` bytes each, back to back in frame order directly after the
// table.
struct PlainFramesLayout {
    std::int64_t headerBytes = 0;
    std::int64_t pixelBytes = 0;

    std::int64_t frameBytes(const FrameSize& size) const {
        return pixelBytes * static_cast<std::int64_t>(size.width) * static_cast<std::int64_t>(size.height);
    }
    std::int64_t fileSize(std::span<const FrameSize> sizes) const;
    // The refusals of such a file: its 16-bit header fields and its size.
    void check(std::span<const FrameSize> sizes) const;
    // The frame count and the table, after the rest of the header.
    void appendCountAndTable(ByteArray& file, std::span<const FrameSize> sizes) const;
};

// Reports to the callback when there is one; true unless it answered false.
inline bool report(const CompilerProgress& progress, std::int32_t index, std::int32_t total) {
    if (!progress) return true;
    const std::optional<bool> answer = progress(index, total);
    return !answer.has_value() || *answer;
}

// `count` pixels of row y from column x with straight alpha: the bitmap's own
// pixels, or (for a premultiplied bitmap) those pixels un-premultiplied into
// `scratch`.
const platform::Rgba* straightPixels(const platform::Bitmap& image, int x, int y, int count,
                                     std::vector<platform::Rgba>& scratch);
inline const platform::Rgba* straightRow(const platform::Bitmap& image, int y,
                                         std::vector<platform::Rgba>& scratch) {
    return straightPixels(image, 0, y, image.width(), scratch);
}

// The pixel rule of the S16 and C16 writers, built once per call:
//   alpha < cut-off            -> 0 (transparent)
//   pure black (r + g + b = 0) -> K
//   otherwise                  -> the colour's value, where that is 0: K, or
//                                 under a C1 recolouring the encoding's
//                                 near-black (blackish()).
// Without an effective palette transform the value is the encoding's
// encoder; with one, the encoder's value v is looked up in the transform's
// recoloured 65,536-entry palette and that colour is encoded again, so every
// game variant's recolouring reaches the file. The table of recoloured
// values is built once per transform, encoding and keep-black flag and
// shared by every writer in the process.
class PixelRule16 {
public:
    PixelRule16(util::ColorEncoding encoding, bool keepBlack,
                const std::optional<util::PaletteTransform>& paletteTransform);

    util::ColorEncoding encoding() const { return encoding_; }
    std::uint16_t keepBlackValue() const { return keepBlack_; }
    bool recolours() const { return lut_ != nullptr; }

    // Values of `count` straight RGBA pixels into `out`.
    void convert(const platform::Rgba* pixels, std::size_t count, std::int32_t cutoff, std::uint16_t* out) const;

private:
    util::ColorEncoding encoding_;
    std::uint16_t keepBlack_;
    std::shared_ptr<const std::vector<std::uint16_t>> lut_;  // null without an effective transform
};

}  // namespace detail

// The refusals a writer raises for a file of frames of these sizes.
using CheckFrameSizes = void (*)(std::span<const FrameSize> sizes);

// The frame writers of SPR, S16 and C16, whose frames leave out the pixels
// below an alpha cut-off: the call's own, else the process-wide one, read
// once at the start of each frame (frameCutoff()).
class CutoffFrameWriter : public FrameWriter {
public:
    void check(std::span<const FrameSize> sizes) const final { checkSizes_(sizes); }

protected:
    CutoffFrameWriter(std::optional<std::int32_t> alphaCutoff, CheckFrameSizes checkSizes)
        : alphaCutoff_(alphaCutoff), checkSizes_(checkSizes) {}

    std::int32_t frameCutoff() const {
        return alphaCutoff_ ? *alphaCutoff_ : programAlphaCutoff.load(std::memory_order_relaxed);
    }

private:
    const std::optional<std::int32_t> alphaCutoff_;
    const CheckFrameSizes checkSizes_;
};

// The writers whose file is a table and then each frame's bytes in frame order
// (SPR, S16, C16): a FrameWriter made for each call does the work. `Self` is
// the writer class, made once on first use (instance()); it hands this base
// how to make its frame writer for a call's options (the encoding DEFAULT when
// none is given) and the refusals of a file's frame sizes, which a compile
// makes before the frame writer is made: that builds its recolouring table or
// palette.
template <class Self>
class FrameSpriteCompiler : public SpriteCompiler {
public:
    using MakeFrameWriter = std::unique_ptr<FrameWriter> (*)(
        bool keepBlack, util::ColorEncoding encoding, const std::optional<util::PaletteTransform>& paletteTransform,
        std::optional<std::int32_t> alphaCutoff);

    static const Self& instance() {
        static const Self compiler;
        return compiler;
    }

    FrameSpriteCompiler(const FrameSpriteCompiler&) = delete;
    FrameSpriteCompiler& operator=(const FrameSpriteCompiler&) = delete;

    std::unique_ptr<FrameWriter> frameWriter(bool keepBlack, std::optional<util::ColorEncoding> encoding,
                                             const std::optional<util::PaletteTransform>& paletteTransform,
                                             std::optional<std::int32_t> alphaCutoff) const final {
        return make_(keepBlack, encoding.value_or(util::ColorEncoding::DEFAULT), paletteTransform, alphaCutoff);
    }

protected:
    FrameSpriteCompiler(MakeFrameWriter make, CheckFrameSizes checkSizes) : make_(make), checkSizes_(checkSizes) {}

    ByteArray compile(std::span<const platform::Bitmap> images, bool keepBlack,
                      std::optional<util::ColorEncoding> encoding,
                      const std::optional<util::PaletteTransform>& paletteTransform, const CompilerProgress& progress,
                      std::optional<std::int32_t> alphaCutoff) const final {
        checkSizes_(detail::frameSizes(images));
        return frameWriter(keepBlack, encoding, paletteTransform, alphaCutoff)->write(images, progress);
    }

private:
    const MakeFrameWriter make_;
    const CheckFrameSizes checkSizes_;
};

// The MakeFrameWriter of a frame writer class whose constructor takes the
// options in that order.
template <class Writer>
std::unique_ptr<FrameWriter> makeFrameWriter(bool keepBlack, util::ColorEncoding encoding,
                                             const std::optional<util::PaletteTransform>& paletteTransform,
                                             std::optional<std::int32_t> alphaCutoff) {
    return std::make_unique<Writer>(keepBlack, encoding, paletteTransform, alphaCutoff);
}

}  // namespace ziredoro::dededidid::sprite::compilers
