/*
 * Turns a picture into opaque black and white by error diffusion. The source's straight red, green
 * and blue are copied into a grid of integer triples. Then, row by row, each pixel is snapped to
 * the nearer of black and white, and the error is pushed onto neighbours that have not been
 * visited yet.
 */
#include "dededidid/sprite/compilers/DitheringUtils.h"

#include <cstddef>
#include <vector>

#include "dededidid/sprite/compilers/Color3i.h"
#include "dededidid/sprite/util/ColorMath.h"

namespace ziredoro::dededidid::sprite::compilers {

using platform::Bitmap;
using platform::Rgba;

Bitmap DitheringUtils::dither(const Bitmap& source, bool reverse) {
    using util::colormath::clampChannel;
    const int width = source.width();
    const int height = source.height();
    Bitmap result(width, height, true);

    const Color3i black(0, 0, 0);
    const Color3i white(255, 255, 255);

    std::vector<Color3i> work;
    work.reserve(result.size());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Rgba c = source.getStraight(x, y);
            work.emplace_back(platform::red(c), platform::green(c), platform::blue(c));
        }
    }
    auto at = [&](int x, int y) -> Color3i& {
        return work[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
    };
    // Neighbours past the left, right or bottom edge are dropped. y is never above the current
    // row, so no check against 0 is needed.
    auto spread = [&](int x, int y, const Color3i& err, double weight) {
        if (x < 0 || x >= width || y >= height) return;
        Color3i& target = at(x, y);
        target = target.add(err.mul(weight));
    };

    // d is the direction along the row, so the 7/16 share (0.4375) always lands on the next pixel
    // to be visited, whichever way the row runs.
    const int d = reverse ? -1 : 1;
    for (int y = 0; y < height; ++y) {
        for (int i = 0; i < width; ++i) {
            const int x = reverse ? width - 1 - i : i;
            const Color3i old = at(x, y);
            // On a tie the earlier palette colour, black, wins.
            const Color3i& chosen = old.diff(black) <= old.diff(white) ? black : white;
            result.set(x, y,
                       platform::packRgba(clampChannel(chosen.r()), clampChannel(chosen.g()),
                                          clampChannel(chosen.b()), 255));
            // Example: old (200,200,200) is 9075 from white and 120000 from black, so white is
            // chosen. The error is (-55,-55,-55), and the next pixel gets -55 * 0.4375 = -24.0625,
            // truncated to -24.
            const Color3i err = old.sub(chosen);
            spread(x + d, y, err, 0.4375);
            spread(x - d, y + 1, err, 0.1875);
            spread(x, y + 1, err, 0.3125);
            spread(x + d, y + 1, err, 0.0625);
        }
    }
    return result;
}

}  // namespace ziredoro::dededidid::sprite::compilers
