#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <oneapi/tbb/collaborative_call_once.h>

#include "common/structs/HasSize.h"
#include "dededidid/sprite/util/SpriteExceptions.h"
#include "dededidid/sprite/util/PaletteTransform.h"
#include "dededidid/sprite/util/SpriteType.h"
#include "platform/Bitmap.h"

namespace ziredoro::dededidid::sprite::parsers {

using ProgressCallback = util::ProgressCallback;
using ProgressCallback3 = util::ProgressCallback3;

// Decodes one frame's pixels. Runs at most once per frame.
using FrameDecoder = std::function<platform::Bitmap()>;

// One frame of an opened sprite: its size, known from the frame table, and a
// decoder for its pixels that runs only when the image is asked for.
//
// Not synchronised: a frame belongs to the decode job of its SpriteFile (or to
// whoever built it), which asks for its image from one thread at a time.
class SpriteFrameAsync : public ::ziredoro::common::structs::HasSize {
public:
    SpriteFrameAsync(std::int32_t width, std::int32_t height, FrameDecoder getImage);
    // A frame whose image is already known (its size is the image's), held as
    // its cached image. Its decoder has nothing to decode: once the image has
    // been taken it answers like a released frame.
    static SpriteFrameAsync ofImage(platform::Bitmap image);

    std::int32_t width() const override { return width_; }
    std::int32_t height() const override { return height_; }

    // The decoded image: the cached one, else the decoder's result (then
    // cached). Throws SpriteParserException "Cannot get frame image. Sprite
    // stream already closed" when the decoder was released and nothing is
    // cached; a decoder failure passes unchanged and nothing is cached.
    const platform::Bitmap& image();
    bool hasGetter() const { return getImage_ != nullptr; }
    // Drops the decoder (and whatever it holds, such as the file's bytes).
    void releaseGetter() { getImage_.reset(); }
    const std::optional<platform::Bitmap>& cachedImage() const { return cachedImage_; }
    // Moves the cached image out (the decode job hands it on without copying).
    std::optional<platform::Bitmap> takeCachedImage();

    // Equal when width, height and decoder are equal; decoders compare by
    // identity (copies of a frame share theirs; two absent decoders are equal).
    // The cached image takes no part.
    bool operator==(const SpriteFrameAsync& other) const;
    // (width * 31 + height) * 31 + the decoder's hash (0 when absent), wrapping.
    std::int32_t hashCode() const;
    // "SpriteFrameAsync(width=2, height=3, getImage=FrameDecoder)" ("null" when released).
    std::string toString() const;

private:
    std::int32_t width_;
    std::int32_t height_;
    std::shared_ptr<const FrameDecoder> getImage_;
    std::optional<platform::Bitmap> cachedImage_;
};

// An opened sprite: the base of every reader. Its frames are decoded by one
// once-only job, started by the first frames() call; every caller, from any
// thread, gets the same list or the same failure, and the job never runs
// twice.
//
// The decode job:
//  1. initFrames(), then the frames' total size: width * height summed over
//     all frames above MAX_FILE_PIXELS fails with SpriteParserException
//     "Sprite frames too large in total: <n> pixels; Max: 268435456".
//     A ziredoro::Exception thrown in this step becomes
//     SpriteParserException "Failed to init frames for decode; <Class>[: <message>]"
//     (": <message>" only when the message is present and not blank) with the
//     failure as its cause. Nothing after this step is wrapped.
//  2. progress(0, n), answer ignored.
//  3. For each frame i, when i is a multiple of the interval: progress(i, n);
//     false throws SpriteParserCancelledException "Parse sprite was cancelled
//     during compile". Then the frame is decoded. Frames go strictly in order.
//  4. The list is cached; progress(n, n), answer ignored; every frame's decoder
//     is released; closeFully().
// A later frames() call that finds the cached list reports (n, n) once more
// and returns the same list. The callback runs on the thread that runs the
// job (the first caller's).
//
// decodeEach() runs the same steps but hands each frame to a consumer as soon
// as it is decoded and keeps nothing, so a caller that writes frames one by
// one never holds the whole file's pixels.
class SpriteFile {
public:
    // The decoded frames, in file order. The same list object for every caller.
    using Frames = std::shared_ptr<const std::vector<platform::Bitmap>>;
    // Receives frame `index` of `count`, in file order, and may keep it.
    using FrameConsumer = std::function<void(std::int32_t index, std::int32_t count, platform::Bitmap&& image)>;

    SpriteFile(const SpriteFile&) = delete;
    SpriteFile& operator=(const SpriteFile&) = delete;
    virtual ~SpriteFile() = default;

    util::SpriteType spriteType() const { return spriteType_; }
    virtual std::optional<util::PaletteTransform> paletteTransform() const { return paletteTransform_; }
    // Report progress for every N-th frame; absent means 1 (below 1 counts as 1).
    std::optional<std::int32_t> progressInterval() const { return progressInterval_; }
    const ProgressCallback& progress() const { return progress_; }

    // All frames as RGBA bitmaps. See the class comment.
    Frames frames();
    // The decode job's steps with `consume` in place of the list (step 4
    // caches nothing). A failure of the consumer passes unchanged and stops
    // the decoding. For a reader whose frames() is never called: the two are
    // not synchronised with each other, and decodeEach() runs once.
    void decodeEach(const FrameConsumer& consume);
    // Step 1, then only the frames from `first` up to (not including) `end`
    // decoded and handed to `consume` in order, with no progress reported:
    // for a caller that decodes the parts of a sprite on several threads,
    // each with a reader of its own (a reader's frames share one cursor).
    // Like decodeEach(), it runs once.
    void decodeRange(std::size_t first, std::size_t end, const FrameConsumer& consume);
    // Closes the reader once: returns at once when already closed; otherwise
    // close(); a false answer throws ziredoro::Exception "Failed to close byte
    // stream". Only the decode job calls it.
    void closeFully();
    // The answer of the last close() made by closeFully().
    bool closed() const { return closed_.load(std::memory_order_acquire); }

    // --- what a reader provides ---------------------------------------------
    // Releases the reader's byte stream; true when released.
    virtual bool close() = 0;
    // Reads the header and frame table; one frame per image, in file order,
    // each with its decoder. No pixel is decoded here (BLK excepted).
    virtual std::vector<SpriteFrameAsync> initFrames() = 0;
    // The frame count the header states, found without decoding.
    virtual std::int32_t sizeInternal() = 0;
    // The reader's simple class name ("C16SpriteFile"), for log lines.
    virtual const char* className() const noexcept = 0;

protected:
    SpriteFile(util::SpriteType spriteType, std::optional<util::PaletteTransform> paletteTransform,
               std::optional<std::int32_t> progressInterval, ProgressCallback progress);

private:
    Frames runDecodeJob();
    // Step 1: the frame list, its size checked.
    std::vector<SpriteFrameAsync> openFrames();
    // Steps 2 and 3: each frame decoded and handed on in order.
    void decodeFrames(std::vector<SpriteFrameAsync>& frameList, const FrameConsumer& consume);
    // Step 4 after the caching: the last progress report, decoders released, closed.
    void finishDecoding(std::vector<SpriteFrameAsync>& frameList);
    Frames cachedFrames() const;

    const util::SpriteType spriteType_;
    const std::optional<util::PaletteTransform> paletteTransform_;
    const std::optional<std::int32_t> progressInterval_;
    const ProgressCallback progress_;

    mutable std::mutex cacheMutex_;  // guards cachedFrames_ only; never held while decoding
    Frames cachedFrames_;

    tbb::collaborative_once_flag jobOnce_;
    Frames jobResult_;  // written once inside the once-only call, read after it
    std::exception_ptr jobFailure_;

    std::atomic<bool> closed_{false};
};

// The message SpriteFile gives a failure of initFrames():
// "Failed to init frames for decode; <Class>" plus ": <message>" when the
// message is present and not blank.
std::string initFramesFailureMessage(const std::exception& failure);

}  // namespace ziredoro::dededidid::sprite::parsers
