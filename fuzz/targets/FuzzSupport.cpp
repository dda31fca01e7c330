/*
 * Helpers the fuzz targets share, and their registry. A broken rule is printed to standard error
 * and ends the process with abort, which libFuzzer and the replaying tests both take as a finding.
 * The other helpers check bitmap sizes, gate decoding on a declared picture size, cut the input
 * into owned strings, and name each target after its corpus folder.
 */
#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>

#include "FuzzTargets.h"
#include "common/util/StringUtil.h"

namespace ziredoro::fuzz {

void fuzzFailure(const std::string& what) {
    std::fprintf(stderr, "FUZZ FINDING: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

void checkFrame(const char* what, const platform::Bitmap& frame) {
    // Widening to 64 bits before multiplying keeps a huge width times height from overflowing int
    // before the bound is checked.
    if (frame.width() < 0 || frame.height() < 0 ||
        std::int64_t{frame.width()} * frame.height() > platform::MAX_BITMAP_PIXELS ||
        frame.size() != static_cast<std::size_t>(frame.width()) * static_cast<std::size_t>(frame.height())) {
        fuzzFailure(std::string(what) + ": frame of " + std::to_string(frame.width()) + "x" +
                    std::to_string(frame.height()) + " holds " + std::to_string(frame.size()) + " pixels");
    }
}

void checkFrames(const char* what, const std::vector<platform::Bitmap>& frames) {
    for (const platform::Bitmap& frame : frames) checkFrame(what, frame);
}

bool tooLargeToFuzz(const std::optional<std::pair<std::int64_t, std::int64_t>>& declared) {
    if (!declared) return false;
    const auto [width, height] = *declared;
    // Missing, non-positive or over-limit sizes are left for the loader to refuse, not skipped;
    // dividing MAX_BITMAP_PIXELS by height tests the bound without overflowing width * height.
    if (width <= 0 || height <= 0 || width > platform::MAX_BITMAP_PIXELS / height) return false;
    return width * height > LARGEST_FUZZED_PICTURE;
}

std::vector<std::string> splitInput(const std::uint8_t* data, std::size_t size, char separator) {
    const std::vector<std::string_view> pieces =
        common::util::split(std::string_view(reinterpret_cast<const char*>(data), size), separator);
    return {pieces.begin(), pieces.end()};
}

const std::vector<NamedTarget>& fuzzTargets() {
    // Built once, on the first call.
    static const std::vector<NamedTarget> targets = {
        {"spr", fuzzSpr},
        {"s16", fuzzS16},
        {"c16", fuzzC16},
        {"blk", fuzzBlk},
        {"spr_set", fuzzSprSet},
        {"photo_album", fuzzPhotoAlbum},
        {"reader_selection", fuzzReaderSelection},
        {"world_map", fuzzWorldMap},
        {"image_loader", fuzzImageLoader},
        {"png_reference", fuzzPngAgainstLibpng},
        {"round_trip", fuzzRoundTrip},
        {"arg_parser", fuzzArgParser},
        {"glob", fuzzGlob},
        {"path_sort", fuzzPathSort},
    };
    return targets;
}

}  // namespace ziredoro::fuzz
