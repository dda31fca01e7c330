/*
 * Implements the lazy frame and the once-only decode job behind every sprite reader. A
 * SpriteFrameAsync holds its size and a shared decoder, and keeps the decoded image until
 * takeCachedImage() moves it out. frames() sends all callers through one collaborative_call_once
 * that runs runDecodeJob(). That job has openFrames() list and size-check the frames,
 * decodeFrames() decode them in order with progress and cancellation, caches the list under
 * cacheMutex_, and has finishDecoding() release the decoders and close the reader. decodeEach()
 * and decodeRange() reuse these steps without caching, and each path ends in closeFully().
 */
#include "dededidid/sprite/parsers/SpriteFile.h"

#include <algorithm>
#include <cstdint>
#include <functional>

#include "common/util/ClassName.h"
#include "common/util/StringUtil.h"
#include "dededidid/sprite/parsers/ReaderSupport.h"
#include "log/Log.h"

namespace ziredoro::dededidid::sprite::parsers {

using platform::Bitmap;

// --- SpriteFrameAsync ------------------------------------------------------

SpriteFrameAsync::SpriteFrameAsync(std::int32_t width, std::int32_t height, FrameDecoder getImage)
    : width_(width),
      height_(height),
      getImage_(getImage ? std::make_shared<const FrameDecoder>(std::move(getImage)) : nullptr) {}

SpriteFrameAsync SpriteFrameAsync::ofImage(Bitmap image) {
    // The decoder here always throws, so image() works only while the given image is cached; once
    // it has been taken, the frame answers like a released one.
    SpriteFrameAsync frame(image.width(), image.height(), []() -> Bitmap {
        throw SpriteParserException("Cannot get frame image. Sprite stream already closed");
    });
    frame.cachedImage_.emplace(std::move(image));
    return frame;
}

const Bitmap& SpriteFrameAsync::image() {
    if (cachedImage_) return *cachedImage_;
    if (!getImage_) throw SpriteParserException("Cannot get frame image. Sprite stream already closed");
    // Keep the decoder alive for the call even if it is released meanwhile.
    const std::shared_ptr<const FrameDecoder> getter = getImage_;
    // The decoder's result is produced before emplace runs. If the decoder throws, nothing is
    // cached and the next image() call runs the decoder again.
    cachedImage_.emplace((*getter)());
    return *cachedImage_;
}

std::optional<Bitmap> SpriteFrameAsync::takeCachedImage() {
    // Moving out of an optional leaves it engaged with a moved-from Bitmap, so reset() is needed
    // for the frame to read as having no cached image.
    std::optional<Bitmap> out = std::move(cachedImage_);
    cachedImage_.reset();
    return out;
}

bool SpriteFrameAsync::operator==(const SpriteFrameAsync& other) const {
    // The decoders compare by pointer: copies of one frame share a decoder, while two frames built
    // separately with the same code are unequal.
    return width_ == other.width_ && height_ == other.height_ && getImage_ == other.getImage_;
}

std::int32_t SpriteFrameAsync::hashCode() const {
    // The pointer's hash is cut to 32 bits and the arithmetic wraps unsigned. For example, width 2
    // and height 3 with no decoder give (2*31+3)*31 = 2015.
    const std::uint32_t getterHash =
        getImage_ ? static_cast<std::uint32_t>(std::hash<const void*>{}(getImage_.get())) : 0u;
    const std::uint32_t h = (static_cast<std::uint32_t>(width_) * 31u + static_cast<std::uint32_t>(height_)) * 31u +
                            getterHash;
    return static_cast<std::int32_t>(h);
}

std::string SpriteFrameAsync::toString() const {
    return "SpriteFrameAsync(width=" + std::to_string(width_) + ", height=" + std::to_string(height_) +
           ", getImage=" + (getImage_ ? "FrameDecoder" : "null") + ")";
}

// --- SpriteFile ------------------------------------------------------------

std::string initFramesFailureMessage(const std::exception& failure) {
    // When the class name is unavailable, "null" is used.
    std::string text = "Failed to init frames for decode; " + ::ziredoro::common::util::className(failure).value_or("null");
    const std::optional<std::string> message = ::ziredoro::common::util::messageOf(failure);
    if (message && !::ziredoro::common::util::isBlank(*message)) text += ": " + *message;
    return text;
}

SpriteFile::SpriteFile(util::SpriteType spriteType, std::optional<util::PaletteTransform> paletteTransform,
                       std::optional<std::int32_t> progressInterval, ProgressCallback progress)
    : spriteType_(spriteType),
      paletteTransform_(std::move(paletteTransform)),
      progressInterval_(progressInterval),
      progress_(std::move(progress)) {}

SpriteFile::Frames SpriteFile::cachedFrames() const {
    std::lock_guard<std::mutex> guard(cacheMutex_);
    return cachedFrames_;
}

SpriteFile::Frames SpriteFile::frames() {
    // A cached list skips the job but still reports (n, n), so a caller's progress display always
    // ends complete.
    if (Frames cached = cachedFrames()) {
        if (progress_) {
            const auto n = static_cast<std::int32_t>(cached->size());
            progress_(n, n);
        }
        return cached;
    }
    // A thread that waits here may help with pool work the job starts, so a
    // pool thread blocked on a decode never starves the pool.
    tbb::collaborative_call_once(jobOnce_, [this] {
        // The failure is caught and stored so the once-only call completes normally and never runs
        // again; each later caller rethrows the same stored failure.
        try {
            jobResult_ = runDecodeJob();
        } catch (...) {
            jobFailure_ = std::current_exception();
        }
    });
    if (jobFailure_) std::rethrow_exception(jobFailure_);
    {
        std::lock_guard<std::mutex> guard(cacheMutex_);
        cachedFrames_ = jobResult_;
    }
    return jobResult_;
}

std::vector<SpriteFrameAsync> SpriteFile::openFrames() {
    try {
        std::vector<SpriteFrameAsync> frameList = initFrames();
        // Frames may share their pixel data: the table alone can promise far
        // more pixels than the file holds. Refuse that before any is decoded.
        std::int64_t pixels = 0;
        for (const SpriteFrameAsync& frame : frameList) pixels = addFramePixels(pixels, frame.width(), frame.height());
        checkFilePixels(pixels);
        return frameList;
    } catch (const ::ziredoro::Exception& e) {
        throw SpriteParserException(initFramesFailureMessage(e), std::current_exception());
    }
}

void SpriteFile::decodeFrames(std::vector<SpriteFrameAsync>& frameList, const FrameConsumer& consume) {
    const auto n = static_cast<std::int32_t>(frameList.size());
    // An interval of 0 or below becomes 1, which also keeps the modulo below from dividing by
    // zero. With interval 3 and n = 7, progress is asked at i = 0, 3 and 6.
    const std::int32_t k = progressInterval_.value_or(1) < 1 ? 1 : progressInterval_.value_or(1);
    if (progress_) progress_(0, n);
    log::iIf("debug.sprite", [this] { return std::string("Getting frames in ") + className(); });

    for (std::int32_t i = 0; i < n; ++i) {
        if (progress_ && i % k == 0) {
            const std::optional<bool> goOn = progress_(i, n);
            // An absent answer means go on; only an explicit false cancels.
            if (goOn.has_value() && !*goOn) {
                throw SpriteParserCancelledException("Parse sprite was cancelled during compile");
            }
        }
        SpriteFrameAsync& frame = frameList[static_cast<std::size_t>(i)];
        // image() either caches the decoded image or throws, so the dereference after
        // takeCachedImage() always has a value.
        frame.image();
        // The frame list belongs to this decoding alone, so the image moves
        // on instead of being copied.
        consume(i, n, std::move(*frame.takeCachedImage()));
    }
}

void SpriteFile::finishDecoding(std::vector<SpriteFrameAsync>& frameList) {
    const auto n = static_cast<std::int32_t>(frameList.size());
    if (progress_) progress_(n, n);
    for (SpriteFrameAsync& frame : frameList) frame.releaseGetter();
    frameList.clear();
    closeFully();
}

SpriteFile::Frames SpriteFile::runDecodeJob() {
    std::vector<SpriteFrameAsync> frameList = openFrames();
    auto images = std::make_shared<std::vector<Bitmap>>();
    images->reserve(frameList.size());
    decodeFrames(frameList, [&](std::int32_t, std::int32_t, Bitmap&& image) { images->push_back(std::move(image)); });

    Frames result = std::move(images);
    {
        std::lock_guard<std::mutex> guard(cacheMutex_);
        cachedFrames_ = result;
    }
    finishDecoding(frameList);
    return result;
}

void SpriteFile::decodeRange(std::size_t first, std::size_t end, const FrameConsumer& consume) {
    std::vector<SpriteFrameAsync> frameList = openFrames();
    const auto n = static_cast<std::int32_t>(frameList.size());
    // The end is clamped to the list size; a first at or past the size decodes nothing, but the
    // reader is still closed.
    for (std::size_t i = first; i < std::min(end, frameList.size()); ++i) {
        SpriteFrameAsync& frame = frameList[i];
        frame.image();
        consume(static_cast<std::int32_t>(i), n, std::move(*frame.takeCachedImage()));
    }
    // Releasing the decoders drops what they captured, such as the stream, before the reader is
    // closed.
    for (SpriteFrameAsync& frame : frameList) frame.releaseGetter();
    frameList.clear();
    closeFully();
}

void SpriteFile::decodeEach(const FrameConsumer& consume) {
    std::vector<SpriteFrameAsync> frameList = openFrames();
    decodeFrames(frameList, consume);
    finishDecoding(frameList);
}

void SpriteFile::closeFully() {
    // Only a true answer is stored, so after a false answer a later closeFully() tries close()
    // again.
    if (closed_.load(std::memory_order_acquire)) return;
    log::iIf("debug.sprite", [this] { return std::string("Closing fully in ") + className(); });
    const bool answer = close();
    closed_.store(answer, std::memory_order_release);
    if (!answer) throw ::ziredoro::Exception("Failed to close byte stream");
}

}  // namespace ziredoro::dededidid::sprite::parsers
