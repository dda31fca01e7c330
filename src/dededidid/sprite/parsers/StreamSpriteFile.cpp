/*
 * Holds a sprite reader's byte stream and its header frame count behind one mutex, reading the
 * count only when first asked. stream(), sizeInternal() and close() take the lock just long enough
 * to copy, read or move the shared_ptr or cached value, then work on the stream without it. This
 * keeps slow reads and closes outside the lock. streamLocked expects the mutex to be held already,
 * and may drop a stream that reports itself closed when the reader was built to do so.
 */
#include "dededidid/sprite/parsers/StreamSpriteFile.h"

#include "dededidid/sprite/parsers/SpriteParser.h"

namespace ziredoro::dededidid::sprite::parsers {

using io::bytes::ByteStreamReader;

StreamSpriteFile::StreamSpriteFile(util::SpriteType spriteType, std::optional<util::PaletteTransform> paletteTransform,
                                   std::optional<std::int32_t> progressInterval, ProgressCallback progress,
                                   std::shared_ptr<ByteStreamReader> stream, bool dropClosedStream)
    : SpriteFile(spriteType, std::move(paletteTransform), progressInterval, std::move(progress)),
      dropClosedStream_(dropClosedStream),
      stream_(std::move(stream)) {}

std::shared_ptr<ByteStreamReader> StreamSpriteFile::streamLocked() {
    // The caller must already hold stateMutex_. The dropped stream is released, not closed.
    if (dropClosedStream_ && stream_ && stream_->closed()) stream_.reset();
    return stream_;
}

std::shared_ptr<ByteStreamReader> StreamSpriteFile::stream() {
    std::lock_guard<std::mutex> guard(stateMutex_);
    return streamLocked();
}

void StreamSpriteFile::dropStream() {
    std::lock_guard<std::mutex> guard(stateMutex_);
    stream_.reset();
}

std::optional<std::int32_t> StreamSpriteFile::countFromHeader(ByteStreamReader& bytes) {
    // The name is only "file." plus the type's extension, so the extension alone decides which
    // offset imagesCount reads.
    return SpriteParser::imagesCount("file." + spriteType().extension(), bytes);
}

bool StreamSpriteFile::hasCachedCount() const {
    std::lock_guard<std::mutex> guard(stateMutex_);
    return cachedCount_.has_value();
}

void StreamSpriteFile::cacheCount(std::int32_t count) {
    std::lock_guard<std::mutex> guard(stateMutex_);
    cachedCount_ = count;
}

std::int32_t StreamSpriteFile::sizeInternal() {
    std::shared_ptr<ByteStreamReader> bytes;
    {
        std::lock_guard<std::mutex> guard(stateMutex_);
        // The lock is released before the probe, so two threads may both read the header; the
        // later cacheCount simply overwrites with its own result.
        if (cachedCount_) return *cachedCount_;
        bytes = streamLocked();
    }
    if (!bytes) throw SpriteParserException("Failed to get sprite frame count. File stream already closed");
    const std::optional<std::int32_t> count = countFromHeader(*bytes);
    if (!count) throw SpriteParserException("Failed to get sprite count from raw bytes");
    cacheCount(*count);
    return *count;
}

bool StreamSpriteFile::close() {
    std::shared_ptr<ByteStreamReader> bytes;
    {
        std::lock_guard<std::mutex> guard(stateMutex_);
        // The stream is moved out under the lock and closed after the lock is released, so a slow
        // close never blocks the other accessors.
        bytes = std::move(stream_);
        stream_.reset();
    }
    // A second close, or a close after dropStream, finds no stream and reports true.
    if (!bytes) return true;
    return bytes->close();
}

}  // namespace ziredoro::dededidid::sprite::parsers
