#pragma once

// The knobs of the PNG encoder: the deflate level and the rule that picks a
// row filter. encodePng() (ImageCodec.h) always uses DEFAULT_PNG_ENCODING;
// the other settings exist so the benchmark can show why it was chosen and
// the tests can check every filter against independent decoders.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "platform/image/ImageCodec.h"

namespace ziredoro::platform::image {

// How each row is filtered before compression.
enum class PngRowFilter {
    None,
    Sub,
    Up,
    Average,
    Paeth,
    // Per row, whichever of None, Sub, Up and Paeth gives the smallest sum of
    // the filtered bytes read as signed values.
    Adaptive,
};

// Above this many bits per byte (order-0 entropy of the filtered rows, every
// fourth row counted) a picture counts as noisy: painted texture, dithering.
inline constexpr double NOISY_BITS_PER_BYTE = 3.0;

// Pictures of more bytes of pixels than this (four bytes a pixel: 32 MiB is
// a little over 2896 x 2896) are compressed in strips. Every frame of a
// sprite is far below it; stitched backgrounds and world maps are above.
inline constexpr std::size_t STRIP_THRESHOLD_BYTES = std::size_t{32} << 20;

struct PngEncoding {
    PngRowFilter filter;
    int level;  // deflate level, 0 (stored) to 12
    // The level for a noisy picture. There a deeper match search finds only
    // short matches that cost more than the bytes they replace, so a faster
    // level gives the same size or less.
    int noisyLevel;
    // A picture of at most this many bytes of pixels is filtered whole into a
    // second buffer and compressed in one libdeflate call: the fastest way,
    // at the price of memory as large as the picture. A larger one is cut
    // into strips, each filtered and compressed through zlib's streaming
    // deflate on its own, several at once, so that the encoder holds no more
    // than a quarter of the picture besides the picture and the compressed
    // bytes. There a level means zlib's next level up (its deepest is 9),
    // and a noisy picture is coded by runs and Huffman codes alone.
    std::size_t stripsAbove = STRIP_THRESHOLD_BYTES;
};

// Measured on smooth shaded frames and on frames with painted texture (see
// bench/png_bench.cpp and the README's "Performance" section): Sub beat the
// other filters and the per-row choice on both; level 4 was the smallest of
// the levels at least 3.5 times as fast as the former encoder on smooth
// frames, and level 1 both the fastest and the smallest on textured ones.
inline constexpr PngEncoding DEFAULT_PNG_ENCODING{PngRowFilter::Sub, 4, 1};

// encodePng() with other settings. A level outside 0..12 is refused with
// ImageEncodeException.
void encodePng(const Bitmap& bitmap, PngSink& sink, const PngEncoding& encoding);
std::vector<std::uint8_t> encodePng(const Bitmap& bitmap, const PngEncoding& encoding);

#ifdef RODODIRU_TEST_SEAMS
// Test seam, only in the test build: learns, for every strip a picture is
// cut into, where the strip starts in the filtered byte stream and the
// filtered bytes its deflate is primed with (those just before it, up to
// deflate's window). Called from the threads that compress the strips, at
// once. Those bytes are never checked by the output itself: deflate may
// leave the start of its dictionary unused, and a wrong byte there changes
// nothing it writes. An empty function removes the observer; never set while
// an encode runs.
using StripDictionaryObserver = std::function<void(std::size_t stripStart, std::span<const std::uint8_t> dictionary)>;
void setStripDictionaryObserverForTesting(StripDictionaryObserver observer);
#endif

}  // namespace ziredoro::platform::image
