#pragma once

#include <cstddef>

#include "dededidid/sprite/util/ColorEncoding.h"
#include "dededidid/sprite/util/FramePalette.h"
#include "dededidid/sprite/util/PaletteTransform.h"
#include "dededidid/sprite/util/RecentCache.h"

namespace ziredoro::dededidid::sprite::util {

// The recoloured palettes the 16-bit readers (S16 and C16) decode through,
// kept for the whole process. A recoloured palette computes each colour on
// demand (a recolouring to the C1 colours searches the palette for every
// value), so the frame palette of each (transform, encoding, keepBlack) is
// built once and shared by every reader that asks for the same one: a run
// over many files computes each colour once, not once per file. The palette
// is a pure function of those three, so sharing it changes no pixel. The
// writers keep their recoloured tables the same way (PixelRule16).
class RecolouredFramePalettes {
public:
    // The one the readers share.
    static RecolouredFramePalettes& shared();

    // An empty set of its own (tests use one to watch what gets built).
    RecolouredFramePalettes() = default;
    RecolouredFramePalettes(const RecolouredFramePalettes&) = delete;
    RecolouredFramePalettes& operator=(const RecolouredFramePalettes&) = delete;

    // transform.transform(encoding, keepBlack) over all 65,536 values; the
    // same object for the same three while it is among the recent ones.
    FramePalettePtr get(const PaletteTransform& transform, ColorEncoding encoding, bool keepBlack);

    // The test seam: how many palettes are kept now, and forgetting them all
    // (readers holding one keep it).
    std::size_t size() const { return cache_.size(); }
    void clear() { cache_.clear(); }

private:
    RecentCache<RecolouringKey, FramePalette> cache_;
};

}  // namespace ziredoro::dededidid::sprite::util
