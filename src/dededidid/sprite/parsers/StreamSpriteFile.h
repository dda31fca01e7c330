#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "dededidid/sprite/parsers/SpriteFile.h"
#include "io/bytes/ByteStreamReader.h"

namespace ziredoro::dededidid::sprite::parsers {

// A reader that decodes from a byte stream it holds until it is closed: the
// stream and the frame count read from its header, both guarded by one lock
// that is never held across a read.
class StreamSpriteFile : public SpriteFile {
public:
    // The frame count the header states, probed once and then remembered.
    // Throws SpriteParserException "Failed to get sprite frame count. File
    // stream already closed" once the stream is gone, and "Failed to get
    // sprite count from raw bytes" when the probe finds none.
    std::int32_t sizeInternal() override;
    // Takes the stream from the reader, then closes it: true when there was
    // none, else the stream's own answer.
    bool close() override;

protected:
    // dropClosedStream: a stream that reports itself closed is dropped the
    // next time it is looked at, as if this reader had closed it.
    StreamSpriteFile(util::SpriteType spriteType, std::optional<util::PaletteTransform> paletteTransform,
                     std::optional<std::int32_t> progressInterval, ProgressCallback progress,
                     std::shared_ptr<io::bytes::ByteStreamReader> stream, bool dropClosedStream = false);

    // The stream, or none once it was taken or dropped.
    std::shared_ptr<io::bytes::ByteStreamReader> stream();
    // Forgets the stream (without closing it).
    void dropStream();

    // The header's frame count as SpriteParser::imagesCount() reads it for
    // this reader's extension. A reader may add to the probe (put a cursor
    // back); sizeInternal() asks through this.
    virtual std::optional<std::int32_t> countFromHeader(io::bytes::ByteStreamReader& bytes);
    bool hasCachedCount() const;
    void cacheCount(std::int32_t count);

private:
    std::shared_ptr<io::bytes::ByteStreamReader> streamLocked();

    const bool dropClosedStream_;
    mutable std::mutex stateMutex_;  // guards the two fields below; never held across a read
    std::shared_ptr<io::bytes::ByteStreamReader> stream_;
    std::optional<std::int32_t> cachedCount_;
};

}  // namespace ziredoro::dededidid::sprite::parsers
