#include "dededidid/sprite/compilers/SpriteCompiler.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ranges>
#include <string>

#include <oneapi/tbb/task_arena.h>

#include "common/coroutines/MapAsync.h"
#include "dededidid/common/structs/GameVariant.h"
#include "dededidid/sprite/compilers/BlkCompiler.h"
#include "dededidid/sprite/util/ColorPalette.h"
#include "dededidid/sprite/util/RecentCache.h"
#include "platform/Process.h"
#include "platform/cpu/Cpu.h"

namespace ziredoro::dededidid::sprite::compilers {

using platform::Bitmap;
using platform::Rgba;
using util::ColorEncoding;

std::atomic<std::int32_t> programAlphaCutoff{DEFAULT_ALPHA_CUTOFF};

void checkImageSizeFor(util::SpriteType type, std::int64_t width, std::int64_t height) {
    if (type == util::SpriteType::BLK) {
        BLKCompiler::cellGrid(width, height);
        return;
    }
    detail::checkUInt16Field("width", width);
    detail::checkUInt16Field("height", height);
}

namespace detail {

void checkUInt16Field(const char* field, std::int64_t value) {
    if (value > MAX_UINT16_FIELD) {
        throw SpriteCompileException("Sprite " + std::string(field) + " too large for its 16-bit field. Max: " +
                                     std::to_string(MAX_UINT16_FIELD) + "; Found: " + std::to_string(value));
    }
}

void checkFileSize(std::int64_t size) {
    if (size > MAX_FILE_SIZE) {
        throw SpriteCompileException("Sprite file too large. Max: " + std::to_string(MAX_FILE_SIZE) +
                                     " bytes; Found: " + std::to_string(size));
    }
}

void checkFrameHeaders(std::span<const FrameSize> sizes) {
    checkUInt16Field("frameCount", static_cast<std::int64_t>(sizes.size()));
    for (const FrameSize& size : sizes) {
        checkUInt16Field("width", size.width);
        checkUInt16Field("height", size.height);
    }
}

std::vector<FrameSize> frameSizes(std::span<const Bitmap> images) {
    std::vector<FrameSize> sizes;
    sizes.reserve(images.size());
    for (const Bitmap& image : images) sizes.push_back({image.width(), image.height()});
    return sizes;
}

std::int64_t PlainFramesLayout::fileSize(std::span<const FrameSize> sizes) const {
    std::int64_t size = headerBytes + 8 * static_cast<std::int64_t>(sizes.size());
    for (const FrameSize& frame : sizes) size += frameBytes(frame);
    return size;
}

void PlainFramesLayout::check(std::span<const FrameSize> sizes) const {
    checkFrameHeaders(sizes);
    checkFileSize(fileSize(sizes));
}

void PlainFramesLayout::appendCountAndTable(ByteArray& file, std::span<const FrameSize> sizes) const {
    appendUInt16(file, static_cast<std::uint32_t>(sizes.size()));
    std::int64_t dataOffset = headerBytes + 8 * static_cast<std::int64_t>(sizes.size());
    for (const FrameSize& size : sizes) {
        appendUInt32(file, static_cast<std::uint32_t>(dataOffset));
        appendUInt16(file, static_cast<std::uint32_t>(size.width));
        appendUInt16(file, static_cast<std::uint32_t>(size.height));
        dataOffset += frameBytes(size);
    }
}

std::unique_ptr<std::uint8_t[], FreeDeleter> allocateBytes(std::size_t count) {
    void* block = std::malloc(count == 0 ? 1 : count);
    if (!block) throw std::bad_alloc();
    return std::unique_ptr<std::uint8_t[], FreeDeleter>(static_cast<std::uint8_t*>(block));
}

void toFileOrder(std::uint16_t* values, std::size_t count) {
    if constexpr (std::endian::native != std::endian::little) {
        for (std::size_t i = 0; i < count; ++i) {
            values[i] = static_cast<std::uint16_t>((values[i] >> 8) | (values[i] << 8));
        }
    } else {
        (void)values;
        (void)count;
    }
}

const Rgba* straightPixels(const Bitmap& image, int x, int y, int count, std::vector<Rgba>& scratch) {
    const Rgba* pixels = image.data().data() +
                         (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width()) +
                          static_cast<std::size_t>(x));
    if (!image.premultiplied()) return pixels;
    scratch.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) scratch[static_cast<std::size_t>(i)] = image.getStraight(x + i, y);
    return scratch.data();
}

namespace {

// The inner loop, specialised so that no pixel pays for a branch on the
// encoding or on the recolouring.
template <ColorEncoding::Id Encoding, bool Lookup>
void convertPixels(const Rgba* pixels, std::size_t count, std::int32_t cutoff, std::uint16_t keepBlack,
                   const std::uint16_t* lut, std::uint16_t* out) {
    // Written without branches, so the loop runs on whole vectors of pixels.
    for (std::size_t i = 0; i < count; ++i) {
        const Rgba c = pixels[i];
        const std::uint32_t v = util::encodeRgba<Encoding>(c);
        std::uint16_t value;
        if constexpr (Lookup) {
            // The table has no 0 left in it; only pure black takes K.
            value = util::isPureBlack(c) ? keepBlack : lut[v];
        } else {
            // Pure black encodes to 0, so it takes the keep-black value here too.
            value = v != 0 ? static_cast<std::uint16_t>(v) : keepBlack;
        }
        out[i] = static_cast<std::int32_t>(c >> 24) < cutoff ? 0 : value;
    }
}

// The recoloured value of every value of the encoding. A result of 0 would be
// a transparent pixel, so it is replaced: after a C1 recolouring by the
// encoding's near-black, as the C1 palette's own converter answers; for the
// other variants by the keep-black value.
std::vector<std::uint16_t> recolouredValues(const util::PaletteTransform& transform, ColorEncoding encoding,
                                            bool keepBlack) {
    const util::ColorPalettePtr palette = transform.transform(encoding, keepBlack);
    const bool c1 = transform.gameVariant() == ::ziredoro::dededidid::common::structs::GameVariant::C1;
    const std::uint16_t zeroStandIn = static_cast<std::uint16_t>(
        c1 ? encoding.blackish() : (keepBlack ? SpriteCompiler::solidBlack() : 0));
    const std::int32_t size = palette->size();
    const std::span<const Rgba> table = palette->table();
    std::vector<std::uint16_t> values(65536);
    for (std::int32_t v = 0; v < 65536; ++v) {
        // A palette shorter than the encoder's range would fail its own
        // lookup; treat missing entries as black rather than read past it.
        Rgba c = 0;
        if (v < size) c = table.empty() ? palette->get(v) : table[static_cast<std::size_t>(v)];
        const std::int32_t w = encoding.encode(util::red(c), util::green(c), util::blue(c));
        values[static_cast<std::size_t>(v)] = w != 0 ? static_cast<std::uint16_t>(w) : zeroStandIn;
    }
    return values;
}

}  // namespace

PixelRule16::PixelRule16(ColorEncoding encoding, bool keepBlack,
                         const std::optional<util::PaletteTransform>& paletteTransform)
    : encoding_(encoding), keepBlack_(keepBlack ? static_cast<std::uint16_t>(SpriteCompiler::solidBlack()) : 0) {
    const std::optional<util::PaletteTransform> effective = util::nullIfDefault(paletteTransform);
    if (!effective) return;
    // Built once per transform, encoding and flag for the whole process: a
    // compile of many sprites, or many threads, share it.
    static util::RecentCache<util::RecolouringKey, std::vector<std::uint16_t>> cache;
    lut_ = cache.get({*effective, encoding, keepBlack}, [&] {
        return std::make_shared<const std::vector<std::uint16_t>>(recolouredValues(*effective, encoding, keepBlack));
    });
}

namespace {

ZIREDORO_VECTOR_CLONES
void convertAll(const Rgba* pixels, std::size_t count, std::int32_t cutoff, std::uint16_t keepBlack,
                const std::uint16_t* lut, bool x565, std::uint16_t* out) {
    using enum ColorEncoding::Id;
    if (!lut) {
        if (x565) {
            convertPixels<X_565, false>(pixels, count, cutoff, keepBlack, nullptr, out);
        } else {
            convertPixels<X_555, false>(pixels, count, cutoff, keepBlack, nullptr, out);
        }
    } else if (x565) {
        convertPixels<X_565, true>(pixels, count, cutoff, keepBlack, lut, out);
    } else {
        convertPixels<X_555, true>(pixels, count, cutoff, keepBlack, lut, out);
    }
}
}  // namespace

void PixelRule16::convert(const Rgba* pixels, std::size_t count, std::int32_t cutoff, std::uint16_t* out) const {
    convertAll(pixels, count, cutoff, keepBlack_, lut_ ? lut_->data() : nullptr, encoding_ == ColorEncoding::X_565,
               out);
}

}  // namespace detail

namespace {

// Below this many pixels a window of frames is encoded on the calling thread:
// handing it to the pool would cost more than it saves.
constexpr std::int64_t PARALLEL_FROM_PIXELS = 16384;

void answer(const CompilerProgress& progress, std::int32_t index, std::int32_t total, const char* cancelled) {
    if (!detail::report(progress, index, total) && cancelled) throw SpriteCompilerCancelledException(cancelled);
}

// Every image's frame, in image order: on the worker pool when there is
// enough to share.
std::vector<EncodedFrame> encodeFrames(const FrameWriter& writer, std::span<const Bitmap> images) {
    std::int64_t pixels = 0;
    for (const Bitmap& image : images) pixels += static_cast<std::int64_t>(image.size());
    if (images.size() < 2 || pixels < PARALLEL_FROM_PIXELS) {
        std::vector<EncodedFrame> frames;
        frames.reserve(images.size());
        for (const Bitmap& image : images) frames.push_back(writer.encode(image));
        return frames;
    }
    // Isolated: while this thread waits for its frames it runs only them,
    // never another file's task, whose frames would then be held too.
    return tbb::this_task_arena::isolate([&] {
        return ::ziredoro::common::coroutines::mapAsync(std::views::iota(std::size_t{0}, images.size()),
                                                        [&](std::size_t i) { return writer.encode(images[i]); });
    });
}

#ifdef RODODIRU_TEST_SEAMS
// Whether the keepers' blocks are refused.
std::atomic<bool>& frameBlocksRefused() {
    static std::atomic<bool> refused{std::getenv(FRAME_BLOCKS_REFUSED_ENTRY) != nullptr};
    return refused;
}
#endif

// A block of `bytes` for kept frames, with its count of shares in it:
// nothing of it in the heap. std::bad_alloc when it cannot be had.
std::shared_ptr<std::uint8_t[]> newFrameBlock(std::size_t bytes) {
#ifdef RODODIRU_TEST_SEAMS
    if (frameBlocksRefused().load(std::memory_order_relaxed)) throw std::bad_alloc();
#endif
    return std::make_shared_for_overwrite<std::uint8_t[]>(bytes);
}

}  // namespace

#ifdef RODODIRU_TEST_SEAMS
void setFrameBlocksRefusedForTesting(bool refused) { frameBlocksRefused().store(refused, std::memory_order_relaxed); }
#endif

void FrameKeeper::keep(EncodedFrame& frame) {
    if (frame.kept) return;
    constexpr std::size_t BLOCK_BYTES = platform::MAPPED_BLOCK_BYTES_UNDER_LIMITS;
    constexpr std::size_t ROW_ALIGN = alignof(std::uint32_t);
    const std::size_t rowsAt = (frame.byteCount + ROW_ALIGN - 1) / ROW_ALIGN * ROW_ALIGN;
    const std::size_t needed = rowsAt + frame.rowStarts.size() * sizeof(std::uint32_t);
    if (needed >= BLOCK_BYTES / 2) return;
    // The next frame's bytes start aligned for its row starts too.
    const std::size_t frameBytes = (needed + ROW_ALIGN - 1) / ROW_ALIGN * ROW_ALIGN;
    std::shared_ptr<std::uint8_t[]> block;
    std::size_t at = 0;
    {
        const std::lock_guard lock(mutex_);
        if (capacity_ - used_ < needed) {
            // As many frames of this one's size as make a block, or as are
            // still to come: frames of one size, as a compile's mostly are,
            // fill their blocks.
            const std::size_t toCome = std::max<std::size_t>(toCome_, 1);
            const std::size_t capacity =
                std::min((BLOCK_BYTES + frameBytes - 1) / frameBytes, toCome) * frameBytes;
            block_ = newFrameBlock(capacity);
            used_ = 0;
            capacity_ = capacity;
        }
        block = block_;
        at = used_;
        used_ += frameBytes;
        if (toCome_ > 0) --toCome_;
    }
    std::uint8_t* const bytes = block.get() + at;
    if (frame.byteCount > 0) std::memcpy(bytes, frame.data.get(), frame.byteCount);
    auto* const rows = reinterpret_cast<std::uint32_t*>(bytes + rowsAt);
    if (!frame.rowStarts.empty()) {
        std::memcpy(rows, frame.rowStarts.data(), frame.rowStarts.size() * sizeof(std::uint32_t));
    }
    frame.keptRowStarts = std::span<const std::uint32_t>(rows, frame.rowStarts.size());
    frame.kept = std::shared_ptr<const std::uint8_t>(std::move(block), bytes);
    frame.data.reset();
    std::vector<std::uint32_t>().swap(frame.rowStarts);
    platform::stopPointForTesting(platform::STOP_FRAME_KEPT);
}

ByteArray FrameWriter::assemble(std::vector<EncodedFrame>& frames, const CompilerProgress& progress) {
    std::vector<FrameSize> sizes;
    sizes.reserve(frames.size());
    std::int64_t dataBytes = 0;
    for (const EncodedFrame& frame : frames) {
        sizes.push_back(frame.size);
        dataBytes += static_cast<std::int64_t>(frame.byteCount);
    }
    check(sizes);
    ByteArray file;
    begin(file, sizes, dataBytes);
    const std::int32_t total = static_cast<std::int32_t>(frames.size());
    answer(progress, 0, total, cancelledMessage());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        append(file, i, frames[i]);
        frames[i] = EncodedFrame();
        answer(progress, static_cast<std::int32_t>(i) + 1, total, cancelledMessage());
    }
    end(file);
    return file;
}

ByteArray FrameWriter::write(std::span<const Bitmap> images, const CompilerProgress& progress) {
    const std::vector<FrameSize> sizes = detail::frameSizes(images);
    check(sizes);
    ByteArray file;
    begin(file, sizes, std::nullopt);
    const std::int32_t total = static_cast<std::int32_t>(images.size());
    answer(progress, 0, total, cancelledMessage());
    // A few frames per worker: enough to keep every core busy between the
    // windows, few enough that their bytes stay small beside the file.
    const std::size_t window =
        static_cast<std::size_t>(std::max(1, 4 * ::ziredoro::common::coroutines::backgroundThreadCount()));
    for (std::size_t start = 0; start < images.size(); start += window) {
        const std::size_t count = std::min(window, images.size() - start);
        std::vector<EncodedFrame> frames = encodeFrames(*this, images.subspan(start, count));
        for (std::size_t k = 0; k < count; ++k) {
            append(file, start + k, frames[k]);
            frames[k] = EncodedFrame();
            answer(progress, static_cast<std::int32_t>(start + k) + 1, total, cancelledMessage());
        }
    }
    end(file);
    return file;
}

}  // namespace ziredoro::dededidid::sprite::compilers
