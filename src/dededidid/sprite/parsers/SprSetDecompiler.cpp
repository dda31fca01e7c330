#include "dededidid/sprite/parsers/SprSetDecompiler.h"

#include <array>
#include <exception>
#include <string>

#include "common/exceptions/IOException.h"
#include "common/util/ClassName.h"
#include "dededidid/sprite/parsers/ReaderSupport.h"
#include "log/Log.h"

namespace ziredoro::dededidid::sprite::parsers {

using io::bytes::ByteStreamReader;
using io::bytes::ByteStreamReaderEx;
using platform::Bitmap;

namespace {

// Caps applied while reading records: more than MAX_FRAMES frames in a sprite, or a side above
// MAX_SIDE, fails the layout being tried.
constexpr std::int32_t MAX_FRAMES = 1000;
constexpr std::uint32_t MAX_SIDE = 1600;

// Names of the log switches passed to log::iIf and log::eIf; messages go in as lambdas.
constexpr const char* VERBOSE = "SPR.SHORT.LOGGING.VERBOSE";
constexpr const char* SHORT = "SPR.SHORT.LOGGING";

// Prints an absent index as null, as the messages of readSprFragmentRaw show for calls without
// indices.
std::string num(std::optional<std::int32_t> value) { return value ? std::to_string(*value) : "null"; }

// "<Class>: <message or fallback>\n<trace>" of a caught failure.
std::string failureLine(const ::ziredoro::Exception& e, std::exception_ptr failure, const char* noMessage) {
    return std::string(e.className()) + ": " + e.message().value_or(noMessage) + "\n" +
           ::ziredoro::common::util::describe(failure) + ::ziredoro::common::util::causeChain(failure);
}

// The two-argument callback a sprite of the set reports through: hands the
// pass on and never stops the sprite.
ProgressCallback perSpriteCallback(const ProgressCallback3& progress, std::int32_t pass) {
    // No callback given means the sprite gets none either, rather than a wrapper around an empty
    // function.
    if (!progress) return {};
    return [progress, pass](std::int32_t index, std::int32_t total) -> std::optional<bool> {
        progress(pass, index, total);
        return std::nullopt;
    };
}

using SpriteList = SprSetDecompiler::SpriteList;

// Where a layout starts reading and the lead of its log line on failure; the index in LAYOUTS is
// the layout number readLayout switches on.
struct Layout {
    std::int64_t start;
    const char* failureLead;
};

// Order matters: the multi-sprite layout is tried first and its failure is the one finally
// rethrown; layout 1 differs from 2 only by starting 6 bytes in, and 3 is the short form.
constexpr std::array<Layout, 4> LAYOUTS{{
    {0, "Failed to read applet SPR multi-sprite file. "},
    {6, "Failed to read applet SPR single-sprite file in multi-sprite format. "},
    {0, "Failed to read applet SPR single-sprite file. "},
    {0, "Failed to read applet SPR short single-sprite file. "},
}};

SpriteList readLayout(int layout, ByteStreamReaderEx& cursor, const std::shared_ptr<ByteStreamReader>& stream,
                      const util::ColorPalettePtr& palette, std::int32_t interval, const ProgressCallback3& progress) {
    SpriteList sprites;
    if (layout == 0) {
        // Layout 0: a u16 set count and four skipped bytes, then setCount sprites back to back,
        // each with u32 sizes, a true width and bottom-up rows.
        const std::int32_t setCount = cursor.uInt16();
        cursor.skip(4);
        log::iIf(VERBOSE, [&] { return "Trying to read SPR multi-sprite file. Sets: " + std::to_string(setCount) + "."; });
        // One counter for the whole set, starting at setCount, shared by every sprite's close
        // action.
        auto closeCounter = std::make_shared<::ziredoro::common::structs::Pointer<std::int32_t>>(setCount);
        for (std::int32_t i = 0; i < setCount; ++i) {
            sprites.push_back(SprSetDecompiler::readSprShort(i, cursor, stream, palette, true, true, uInt32SizeReader,
                                                             interval, closeCounter, perSpriteCallback(progress, i)));
        }
        log::iIf(SHORT, [] { return std::string("Read SPR multi-sprite file in primary format"); });
        return sprites;
    }
    // Layouts 1 and 2 read one full-form sprite; layout 3 reads u16 sizes, no true width and
    // top-down rows. Without a counter, closing this one sprite closes the stream.
    const bool shortForm = layout == 3;
    sprites.push_back(SprSetDecompiler::readSprShort(0, cursor, stream, palette, !shortForm, !shortForm,
                                                     shortForm ? uInt16SizeReader : uInt32SizeReader, interval,
                                                     nullptr, perSpriteCallback(progress, 0)));
    log::iIf(SHORT, [layout] {
        switch (layout) {
            case 1: return std::string("Read single sprite SPR file in primary multi-sprite format at index 6");
            case 2: return std::string("Read single sprite SPR file in primary multi-sprite format at index 0");
            default: return std::string("Read single sprite short SPR file in secondary format");
        }
    });
    return sprites;
}

}  // namespace

// --- size readers -----------------------------------------------------------

std::int32_t uInt32SizeReader(ByteStreamReaderEx& cursor) {
    // Through uint32 to int32: values of 2^31 or more turn negative, and readSprFragmentRaw's
    // unsigned compare against MAX_SIDE refuses them; e.g. 0x80000000 compares as 2147483648.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(cursor.uInt32()));
}

std::int32_t uInt16SizeReader(ByteStreamReaderEx& cursor) { return cursor.uInt16(); }

// --- SimpleSpriteFile ---------------------------------------------------------

SimpleSpriteFile::SimpleSpriteFile(util::SpriteType spriteType, std::optional<util::PaletteTransform> paletteTransform,
                                   std::optional<std::int32_t> progressInterval, ProgressCallback progress,
                                   std::vector<SpriteFrameAsync> frameList, CloseAction closeAction)
    : SpriteFile(spriteType, std::move(paletteTransform), progressInterval, std::move(progress)),
      frameList_(std::move(frameList)),
      closeAction_(std::move(closeAction)),
      frameCount_(static_cast<std::int32_t>(frameList_.size())) {}

bool SimpleSpriteFile::close() {
    // The action is taken out and cleared under the lock, so it runs at most once even when two
    // threads close together, and later calls return true; it then runs outside the lock.
    CloseAction action;
    {
        std::lock_guard<std::mutex> guard(closeMutex_);
        action = std::move(closeAction_);
        closeAction_ = nullptr;
    }
    return action ? action() : true;
}

// --- SprSetDecompiler ---------------------------------------------------------

std::optional<SpriteList> SprSetDecompiler::decompileSets(const std::shared_ptr<ByteStreamReader>& stream,
                                                          bool keepBlack, std::optional<std::int32_t> progressInterval,
                                                          ProgressCallback3 progress) {
    return decompileSets(stream, keepBlack ? util::ColorPalette::C1OpaqueBlack() : util::ColorPalette::C1TransparentBlack(),
                         progressInterval, std::move(progress));
}

std::optional<SpriteList> SprSetDecompiler::decompileSets(const std::shared_ptr<ByteStreamReader>& stream,
                                                          util::ColorPalettePtr palette,
                                                          std::optional<std::int32_t> progressInterval,
                                                          ProgressCallback3 progress) {
    const std::int32_t interval = progressInterval.value_or(1);
    try {
        // Thrown inside the try, so a missing stream ends in the logged failure and an empty
        // result like any other failure.
        if (!stream) throw SpriteParserException("Cannot read SPR set without a byte stream");
        const std::int64_t size = stream->size();
        log::iIf(VERBOSE, [size] { return "Reading applet format file; Bytes: " + std::to_string(size); });

        std::array<std::exception_ptr, LAYOUTS.size()> failures{};
        // Each layout gets a fresh read from its own start; the first to finish without a
        // ziredoro::Exception is returned. Exceptions of other types are caught neither here nor
        // below and leave the function.
        for (std::size_t layout = 0; layout < LAYOUTS.size(); ++layout) {
            if (layout == 3) log::iIf(VERBOSE, [] { return std::string("Trying to read SPR short single sprite file."); });
            try {
                return stream->readAtPositionReturning(LAYOUTS[layout].start, [&](ByteStreamReaderEx& cursor) {
                    return readLayout(static_cast<int>(layout), cursor, stream, palette, interval, progress);
                });
            } catch (const ::ziredoro::Exception&) {
                // Kept so all four failures can be logged after every layout has failed.
                failures[layout] = std::current_exception();
            }
        }
        for (std::size_t layout = 0; layout < LAYOUTS.size(); ++layout) {
            log::iIf(VERBOSE, [&] {
                try {
                    // Rethrown to reach the stored failure as its type; every slot is filled,
                    // since getting here means no layout returned.
                    std::rethrow_exception(failures[layout]);
                } catch (const ::ziredoro::Exception& e) {
                    return LAYOUTS[layout].failureLead +
                           failureLine(e, failures[layout], "An unknown exception occurred");
                } catch (...) {
                }
                return std::string(LAYOUTS[layout].failureLead);
            });
        }
        // The multi-sprite layout's failure is the one reported: caught just below, logged, and
        // turned into an empty result.
        std::rethrow_exception(failures[0]);
    } catch (const ::ziredoro::Exception& e) {
        const std::exception_ptr failure = std::current_exception();
        log::eIf(VERBOSE, [&] {
            return "Failed to decompile sprite set. " + failureLine(e, failure, "Unknown error occurred");
        });
        return std::nullopt;
    }
}

std::shared_ptr<SimpleSpriteFile> SprSetDecompiler::readSprShort(
    std::int32_t spriteIndex, ByteStreamReaderEx& cursor, const std::shared_ptr<ByteStreamReader>& stream,
    const util::ColorPalettePtr& palette, bool hasTrueWidth, bool bottomUp, SizeReader sizeReader,
    std::int32_t progressInterval, CloseCounter closeCounter, ProgressCallback progress) {
    const std::int32_t frameCount = cursor.uInt16();
    // frameCount comes from a u16; above 1000 the record is refused as not fitting this layout,
    // and the message points at the secondary format.
    if (frameCount > MAX_FRAMES) {
        throw SpriteParserException("Image count is too great for Sprite[" + std::to_string(spriteIndex) +
                                    "] as multi-sprite short SPR primary format. Might be secondary format");
    }
    cursor.skip(4);
    const auto frameText = [spriteIndex, frameCount](std::int32_t j) {
        return "Sprite[" + std::to_string(spriteIndex) + "].Frame[" + std::to_string(j) + "/" +
               std::to_string(frameCount) + "]";
    };
    std::vector<SpriteFrameAsync> frames;
    frames.reserve(static_cast<std::size_t>(frameCount));
    for (std::int32_t j = 0; j < frameCount; ++j) {
        log::iIf(VERBOSE, [&] { return "Reading at index " + frameText(j); });
        // Leaves the cursor at the start of the frame's pixel block; length is storedWidth*height,
        // the bytes to step over before the next record.
        auto [frame, length] =
            readSprFragmentRaw(spriteIndex, j, cursor, stream, palette, hasTrueWidth, bottomUp, sizeReader);
        // readSprFragmentRaw has made sure the block lies inside the data, so
        // the cursor always steps over it, also over a block that ends exactly
        // at the end: the next frame record must never be read from pixels.
        if (cursor.position() + std::int64_t{length} <= cursor.size()) {
            log::iIf(VERBOSE, [&] {
                return "Skipping " + std::to_string(length) + " bytes for spr fragment " + frameText(j);
            });
            cursor.skip(length);
        }
        log::iIf(VERBOSE, [&] { return "Read image " + frameText(j); });
        frames.push_back(std::move(frame));
    }

    // With a counter, each close lowers the shared count by one, wrapping in 32 bits (an absent
    // count gives -1), and the stream closes only when the value update returns is 0; e.g. a set
    // of 3 moves the count 3, 2, 1, 0.
    SimpleSpriteFile::CloseAction closeAction = [stream, closeCounter]() -> bool {
        if (closeCounter) {
            const std::optional<std::int32_t> left =
                closeCounter->update([](const std::optional<std::int32_t>& v) -> std::optional<std::int32_t> {
                    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v.value_or(0)) - 1u);
                });
            if (left.value_or(0) != 0) return true;
        }
        // A null stream has nothing to close and counts as success.
        return stream ? stream->close() : true;
    };
    // No palette transform is passed; frame colours come only from the palette the frames decode
    // through.
    return std::make_shared<SimpleSpriteFile>(util::SpriteType::SPR_SET, std::nullopt, progressInterval,
                                              std::move(progress), std::move(frames), std::move(closeAction));
}

std::pair<SpriteFrameAsync, std::int32_t> readSprFragmentRaw(
    std::optional<std::int32_t> spriteIndex, std::optional<std::int32_t> frameIndex, ByteStreamReaderEx& cursor,
    const std::shared_ptr<ByteStreamReader>& stream, const util::ColorPalettePtr& palette, bool hasTrueWidth,
    bool bottomUp, SizeReader sizeReader) {
    const std::int32_t storedWidth = sizeReader(cursor);
    // Unsigned compare, so a negative value from uInt32SizeReader is refused too; 1600 itself is
    // allowed. Height below is checked the same way.
    if (static_cast<std::uint32_t>(storedWidth) > MAX_SIDE) {
        throw SpriteParserException("Invalid sprite[" + num(frameIndex) + "] fragment width <" +
                                    std::to_string(storedWidth) + ">");
    }
    const std::int32_t height = sizeReader(cursor);
    if (static_cast<std::uint32_t>(height) > MAX_SIDE) {
        throw SpriteParserException("Invalid sprite[" + num(frameIndex) + "] height <" + std::to_string(height) + ">");
    }
    std::int32_t trueWidth = storedWidth;
    if (hasTrueWidth) {
        trueWidth = cursor.uInt16();
        // trueWidth comes from a u16 so it is never negative; equal to storedWidth means no
        // dropped columns.
        if (trueWidth > storedWidth) {
            throw SpriteParserException("Invalid true image[" + num(frameIndex) + "] width <" +
                                        std::to_string(trueWidth) + ">. Should have been 0.." +
                                        std::to_string(storedWidth));
        }
    }
    // Both sides are at most 1600, so length is at most 2,560,000 and fits 32 bits; e.g. stored
    // width 10, height 4 gives 40 bytes.
    const std::int32_t length = storedWidth * height;  // at most 1600 * 1600
    const std::int64_t dataOffset = cursor.position();
    const std::int64_t size = cursor.size();
    // Checked against the data now so readSprShort can always skip the block; e.g. 40 bytes at
    // offset 20 with size 59 fails with Expected 40, Remaining 39.
    if (dataOffset + length > size) {
        throw SpriteParserException("Not enough bytes for sprite[" + num(frameIndex) + "]. Expected " +
                                    std::to_string(length) + ". Remaining " + std::to_string(size - dataOffset));
    }
    log::iIf(VERBOSE, [&] {
        return "Sprite[" + num(spriteIndex) + "].Frame[" + num(frameIndex) +
               "]->WidthWithBuffer: " + std::to_string(storedWidth) + "; TrueWidth:" + std::to_string(trueWidth) +
               "; Height: " + std::to_string(height) + "; Offset: " + std::to_string(dataOffset) +
               "; To: " + std::to_string(dataOffset + length);
    });
    // Absent indices become 0 for decoding; the log line above still prints them as null.
    const std::int32_t sprite = spriteIndex.value_or(0);
    const std::int32_t frame = frameIndex.value_or(0);
    // The frame reports trueWidth x height; its decoder captures the stream and every value it
    // needs, so it can run any time after this read, from the stored offset.
    SpriteFrameAsync result(trueWidth, height, [stream, sprite, frame, dataOffset, palette, trueWidth, storedWidth,
                                                height, bottomUp, length]() -> Bitmap {
        if (stream->closed()) {
            // The set's cursor was closed (by the last sprite of the set to
            // close): a frame with pixel bytes fails as reading them from the
            // closed cursor does; one without any reads nothing.
            if (length > 0) throw ::ziredoro::common::exceptions::IOException("Byte stream already closed");
            // A frame with no pixel bytes (a side of 0) is returned as an empty-content bitmap of
            // its reported size without touching the cursor.
            return Bitmap(trueWidth, height, false);
        }
        // Decodes within the stream's lockedBlock on the stream's cursor, which readShortSprFrame
        // moves to the block and back.
        return stream->lockedBlock([&](ByteStreamReaderEx& c) {
            return readShortSprFrame(c, sprite, frame, dataOffset, palette, trueWidth, storedWidth, height, bottomUp);
        });
    });
    return {std::move(result), length};
}

Bitmap readShortSprFrame(ByteStreamReaderEx& cursor, std::int32_t spriteIndex, std::int32_t frameIndex,
                         std::int64_t dataOffset, const util::ColorPalettePtr& palette, std::int32_t trueWidth,
                         std::int32_t storedWidth, std::int32_t height, bool bottomUp) {
    // The position is restored after a successful read so other readers of the shared cursor find
    // it where it was.
    const std::int64_t saved = cursor.position();
    cursor.setPosition(dataOffset);
    Bitmap bitmap =
        readSprMultiSpriteFrame(cursor, spriteIndex, frameIndex, palette, trueWidth, storedWidth, height, bottomUp);
    cursor.setPosition(saved);
    return bitmap;
}

Bitmap readSprMultiSpriteFrame(ByteStreamReaderEx& cursor, std::int32_t /*spriteIndex*/, std::int32_t frameIndex,
                               const util::ColorPalettePtr& palette, std::int32_t trueWidth, std::int32_t storedWidth,
                               std::int32_t height, bool bottomUp) {
    // This function takes its sizes as arguments, so a negative trueWidth or one above storedWidth
    // is refused here before anything is read.
    if (trueWidth < 0 || storedWidth < trueWidth) {
        throw SpriteParserException("Invalid true image[" + std::to_string(frameIndex) + "] width <" +
                                    std::to_string(trueWidth) + ">. Should have been 0.." +
                                    std::to_string(storedWidth));
    }
    // platform::checkBitmapSize is applied to storedWidth x height, the size of the whole block,
    // before any byte is read.
    platform::checkBitmapSize(storedWidth, height);
    const std::int64_t length = std::int64_t{storedWidth} * height;
    const std::span<const std::uint8_t> block = readBytes(cursor, length);
    // Every row is read, and every column up to the true width.
    Bitmap bitmap = Bitmap::unset(trueWidth, height, false);
    // A frame with no pixels is returned as allocated; the block was still read, and no palette
    // table is built.
    if (trueWidth == 0 || height == 0) return bitmap;
    // A 256-entry view of the palette, one entry per byte value; flat() may be null, and then
    // colorOf is asked per pixel.
    const FramePalette colors(palette, 256);
    const util::Rgba* const table = colors.flat();
    for (std::int32_t row = 0; row < height; ++row) {
        // With bottomUp the file's first row lands at the bottom: for height 4, rows 0..3 go to y
        // 3..0.
        const std::int32_t y = bottomUp ? height - 1 - row : row;
        // The input advances storedWidth bytes per row while only trueWidth are copied: stored 10,
        // true 8 drops bytes 8 and 9 of each row.
        const std::uint8_t* in = block.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(storedWidth);
        util::Rgba* out = bitmap.pixels().data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(trueWidth);
        if (table) {
            for (std::int32_t x = 0; x < trueWidth; ++x) out[x] = table[in[x]];
        } else {
            for (std::int32_t x = 0; x < trueWidth; ++x) out[x] = colors.colorOf(in[x]);
        }
    }
    return bitmap;
}

}  // namespace ziredoro::dededidid::sprite::parsers
