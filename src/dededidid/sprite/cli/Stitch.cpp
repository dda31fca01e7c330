/*
 * Decodes one SPR, S16 or BLK sprite, chosen by its extension in any case, into a single bitmap
 * and writes it as prefix + "stitched.png" in the output directory. The PNG encoder streams its
 * bytes through PutSink into the put function that write supplies, and the bitmap is released once
 * the write is done. On success it always ends with app::exitNativeOk, silently when a progress
 * logger is given or mIsCLIPointer is set, otherwise with a message naming both files. A write
 * failure becomes exitNativeWithError with code 1004. The AppRequestTermination these exit calls
 * can raise is rethrown untouched, not reported as a failed write.
 */
#include <string>

#include "app/Exit.h"
#include "common/util/PathUtil.h"
#include "common/util/ShownText.h"
#include "common/util/StringUtil.h"
#include "dededidid/sprite/cli/CliUtil.h"
#include "dededidid/sprite/cli/ParseCommand.h"
#include "dededidid/sprite/parsers/BlkSpriteFile.h"
#include "dededidid/sprite/parsers/C1eMapParser.h"
#include "io/bytes/ByteStreamReader.h"
#include "platform/image/ImageCodec.h"

namespace ziredoro::dededidid::sprite::cli {

using ::ziredoro::common::util::asciiUpper;
using ::ziredoro::common::util::PathUtil;
using ::ziredoro::common::util::shownName;
using internal::MultilineProgressLogger;

namespace {

// Hands the encoder's bytes on to a write as they come.
class PutSink final : public platform::image::PngSink {
public:
    // Only a reference to put is kept, so the sink must not outlive the callback invocation that
    // created it; here it lives inside the write lambda.
    explicit PutSink(const vfs::PutBytes& put) : put_(put) {}
    void write(const std::uint8_t* data, std::size_t size) override { put_({data, size}); }

private:
    const vfs::PutBytes& put_;
};

}  // namespace

void stitch(const WriteOutput& write, const std::shared_ptr<const std::vector<std::uint8_t>>& bytes,
            const std::string& spriteFile, const std::optional<std::string>& upperExtension,
            const std::string& outputDirectory, const std::string& prefix, MultilineProgressLogger* progress,
            const std::string& displayName, const util::ProgressCallback& callback) {
    // The item is marked pending before any early return.
    if (progress) progress->pending(displayName, true);
    if (!upperExtension) return;

    // Uppercased again here, so "blk" or "Blk" also select the BLK path.
    const std::string extension = asciiUpper(*upperExtension);

    std::optional<platform::Bitmap> image;
    const bool isBlk = extension == "BLK";
    if (extension == "SPR") {
        // SPR goes through parseC1 and S16 through parseC2; any other extension returns without
        // writing.
        image = parsers::C1eMapParser::parseC1(*bytes, std::nullopt, callback);
    } else if (extension == "S16") {
        image = parsers::C1eMapParser::parseC2(*bytes, std::nullopt, callback);
    } else if (isBlk) {
        // BLK is read through a memory stream over the same shared byte buffer.
        const auto stream = std::make_shared<io::bytes::MemoryByteStreamReader>(bytes);
        image = stream->readAtCurrentPositionReturning([&](io::bytes::ByteStreamReaderEx& cursor) {
            return parsers::BlkParser::parse(cursor, true, std::nullopt, callback);
        });
    } else {
        return;
    }
    // A parser that yields no image ends the call without writing or exiting.
    if (!image) return;

    if (isBlk && progress) progress->setMessageAndRedraw(displayName, std::string("Writing stitched blk"));

    const std::string outputPath = PathUtil::host().combine(outputDirectory, prefix + "stitched.png");
    const std::string spriteName = shortName(spriteFile);
    try {
        // The picture's strips go to the file as they are compressed, so
        // that its PNG (hundreds of megabytes for a large noisy background)
        // is never held beside it.
        write(outputPath, [&](const vfs::PutBytes& put) {
            PutSink sink(put);
            platform::image::encodePng(*image, sink);
        });
        // Drops the bitmap as soon as the PNG is written.
        image.reset();
        if (progress) {
            progress->setMessageAndRedraw(displayName, std::string("Wrote stitched blk"));
            progress->pending(displayName, false);
            // With a progress logger the exit carries no message, since the logger has already
            // shown "Wrote stitched blk".
            app::exitNativeOk();
        }
        if (app::mIsCLIPointer.load()) app::exitNativeOk();
        app::exitNativeOk("Wrote stitched blk '" + shownName(spriteName) + "' to '" + shownName(outputPath) + "'");
    } catch (const app::AppRequestTermination&) {
        throw;
    } catch (const std::exception& failure) {
        // The error text is built only if exitNativeWithError calls the lambda.
        app::exitNativeWithError(1004, [&] {
            return "Failed write stitched blk '" + shownName(spriteName) + "' to '" + shownName(outputPath) + "'; " +
                   failureKind(failure) + ": " + failureMessage(failure);
        });
    }
}

}  // namespace ziredoro::dededidid::sprite::cli
